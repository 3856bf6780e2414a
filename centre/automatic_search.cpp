// The automatic form's walk over candidates and its choice.
#include "centre/automatic_search.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/error.h"

namespace {

// The grid of the automatic form: g0 + k kAutoStep for |k| <= kAutoReach, where
// the centre is inside the row.
struct AutoGrid {
  double g0;
  int n;
  Candidate At(int k) const { return MakeCandidate(g0 + k * kAutoStep); }
  bool Valid(int k) const { return k >= -kAutoReach && k <= kAutoReach && CentreInRow(At(k).rc, n); }
};

// The fine grid around the coarse best, inside the walk's reach [first_rc,
// last_rc]; points the coarse grid already holds are not reconstructed again.
// Returns the vertex of the fine candidates' scores.
double RefineOnFineGrid(double coarse, double first_rc, double last_rc, SliceAtCentres& engine, ScoreAndStore& sink,
                        CandidateTable& table) {
  const double f0 = std::round(coarse / kFineStep) * kFineStep;
  Candidate fine[kFineCount];
  int count = 0;
  const int fresh = table.count;
  for (int k = -kFineCount / 2; k <= kFineCount / 2; ++k) {
    const Candidate c = MakeCandidate(f0 + k * kFineStep);
    if (c.rc < first_rc || c.rc > last_rc) continue;
    const Candidate* held = nullptr;
    for (int i = 0; i < fresh; ++i)
      if (table.entries[i].rc == c.rc) held = &table.entries[i];
    if (held) {
      fine[count++] = *held;
    } else {
      table.entries[table.count++] = c;
      fine[count++] = c;
    }
  }
  table.Examine(fresh, engine, sink);
  for (int i = 0, j = fresh; i < count; ++i)  // the new scores, in the same order
    if (j < table.count && table.entries[j].rc == fine[i].rc) fine[i] = table.entries[j++];
  table.Sort();
  return BestCentre(std::span<const Candidate>(fine, count), kFineStep);
}

}  // namespace

double ChooseCentre(const CentroidFit& fit, double best, int n) {
  if (!EstimateTrusted(fit)) return best;
  char text[kCentreTextSize];
  std::snprintf(text, sizeof text, "%.2f", fit.centre);
  if (std::fabs(fit.centre - best) <= kAutoStep && CentreInRow(CentreValue(text), n)) return fit.centre;
  return best;
}

double SearchAutomatically(const CentroidFit& fit, const Lead& lead, int n, Turn turn,
                           SliceAtCentres& engine, CandidateTable& table, Doubt* doubt) {
  if (lead.kind == LeadKind::kBoth || lead.kind == LeadKind::kMirror) return lead.start;
  ScoreAndStore sink(nullptr, PreviewStride(n));
  AutoGrid grid{std::round(lead.start / kAutoStep) * kAutoStep, n};
  grid.g0 = std::clamp(grid.g0, kAutoStep, std::max(kAutoStep, (n - 1) - kAutoStep));
  if (!grid.Valid(0)) Error(kBadCentre);  // a row too short for any grid centre

  int reach_lo = 0, reach_hi = 0;
  while (grid.Valid(reach_lo - 1)) --reach_lo;
  while (grid.Valid(reach_hi + 1)) ++reach_hi;
  // Scored on the disc shared by the candidates within kScoredReach steps of the
  // estimate, where the lowest score normally lies: a smaller disc would cut more of
  // a large object, whose part inside then changes with the candidate. Candidates
  // further out lose a thin ring of their slice to it.
  const int disc_lo = std::max(reach_lo, -kScoredReach), disc_hi = std::min(reach_hi, kScoredReach);
  sink.SetRadius(SharedRadius(n, grid.At(disc_lo).rc, grid.At(disc_hi).rc, turn));

  int lo = std::max(-kAutoFirst / 2, reach_lo), hi = std::min(kAutoFirst / 2, reach_hi);
  for (int k = lo; k <= hi; ++k) table.entries[table.count++] = grid.At(k);
  table.Examine(0, engine, sink);
  for (;;) {
    table.Sort();
    int best = 0;
    for (int i = 1; i < table.count; ++i)
      if (table.sorted[i].score < table.sorted[best].score) best = i;
    int next;
    if (best == 0 && lo > reach_lo) {
      next = --lo;
    } else if (best == table.count - 1 && hi < reach_hi) {
      next = ++hi;
    } else {
      break;
    }
    table.entries[table.count++] = grid.At(next);
    table.Examine(table.count - 1, engine, sink);
  }
  const double coarse = BestCentre(table.Sorted(), kAutoStep);
  const double chosen = ChooseCentre(fit, coarse, n);
  if (chosen != coarse) return chosen;
  if (!ScoresClear(table.Sorted()))
    *doubt = Doubt::kNoClearMinimum;
  else if (lead.kind == LeadKind::kCentroid)
    *doubt = Doubt::kOverruled;
  return RefineOnFineGrid(coarse, grid.At(lo).rc, grid.At(hi).rc, engine, sink, table);
}

void ExamineAutomaticPages(double centre, bool unsure, int n, Turn turn, SliceAtCentres& engine, ScoreAndStore& sink,
                           CandidateTable& table) {
  if (unsure) {
    const double g0 = std::round(centre / kAutoStep) * kAutoStep;
    for (int k = -kAutoFirst / 2; k <= kAutoFirst / 2; ++k) {
      const Candidate c = MakeCandidate(g0 + k * kAutoStep);
      if (CentreInRow(c.rc, n)) table.entries[table.count++] = c;
    }
  }
  const Candidate at = MakeCandidate(centre);
  bool held = false;
  double first_rc = at.rc, last_rc = at.rc;
  for (int i = 0; i < table.count; ++i) {
    held = held || table.entries[i].rc == at.rc;
    first_rc = std::min(first_rc, table.entries[i].rc);
    last_rc = std::max(last_rc, table.entries[i].rc);
  }
  if (!held) table.entries[table.count++] = at;
  sink.SetRadius(SharedRadius(n, first_rc, last_rc, turn));
  table.Examine(0, engine, sink);
  table.Sort();
}
