// The search on one sinogram: the estimates, then the scan form's candidates or
// the automatic form's previews, then the centre line's text and its pages.
#include "centre/centre_search.h"

#include <cmath>

#include "centre/full_turn_mirror.h"

int CandidateCapacity(const CentreArgs& args) { return args.scan ? args.count : kAutoPages; }

namespace {

// The scan form: exactly the candidates asked for, scored; the centre is the
// vertex of the parabola through the lowest score and its neighbours (a full
// turn's usable overlap estimate inside RC1 RC2 aside: its scores are a weak guide).
// The estimate that would lead the automatic form is only compared with it.
double SearchScan(const CentreArgs& args, int n, Turn turn, SliceAtCentres& engine, ScoreAndStore& sink,
                  CandidateTable& table, CentreFound* found) {
  for (int k = 0; k < args.count; ++k) table.entries[table.count++] = MakeCandidate(args.rc1 + k * args.step);
  sink.SetRadius(SharedRadius(n, table.entries[0].rc, table.entries[args.count - 1].rc, turn));
  table.Examine(0, engine, sink);
  table.Sort();
  const double best = BestCentre(table.Sorted(), args.step);
  const MirrorFit& mirror = *found->mirror;
  if (turn == Turn::kFull)
    return MirrorUsable(mirror) && mirror.centre >= args.rc1 && mirror.centre <= args.rc2 ? mirror.centre : best;
  found->estimate = LeadEstimate(*found->lead);
  found->note = ScanNoteFor(found->estimate, best, args.rc1, args.rc2, args.step);
  return best;
}

}  // namespace

CentreFound SearchCentre(const CentreArgs& args, int n, int m, SliceAtCentres& engine,
                         const float* const* estimated_from, SearchTables& tables, CandidatePages& pages,
                         Turn turn) {
  const float* const* P = estimated_from;
  CentreFound found;
  // The centroids' sinusoid is fitted over a half turn's angles: a full turn's
  // sinogram leaves the fit empty (never trusted) and the overlap estimate leads.
  if (turn == Turn::kHalf) found.fit = FitCentroids(P, n, m);
  found.mirror = turn == Turn::kHalf ? FitMirror(P, n, m) : FitFullTurnMirror(P, n, m);
  found.lead = ChooseLead(found.fit, *found.mirror, n);
  ScoreAndStore sink(&pages);
  if (args.scan) {
    double centre = SearchScan(args, n, turn, engine, sink, tables.pages, &found);
    if (!std::isfinite(centre)) centre = tables.pages.sorted[0].rc;  // never met: scores give a finite vertex
    CentreLineText(centre, n, args.rc1, args.rc2, found.text);
    found.centre = centre;
  } else {
    // Without a centroid fit, a full turn's walk starts at the overlap estimate
    // even where it is not usable, rather than at the middle of the row.
    if (turn == Turn::kFull && found.lead->kind == LeadKind::kScores && CentreInRow(found.mirror->centre, n))
      found.lead->start = found.mirror->centre;
    double centre =
        SearchAutomatically(found.fit, *found.lead, n, turn, engine, tables.previews, &found.doubt);
    if (!std::isfinite(centre)) centre = tables.previews.sorted[0].rc;  // never met, as above
    CentreLineText(centre, n, -HUGE_VAL, HUGE_VAL, found.text);
    found.centre = centre;
    if (pages.Kept())
      ExamineAutomaticPages(CentreValue(found.text), Unsure(*found.lead, found.doubt), n, turn, engine, sink,
                            tables.pages);
  }
  found.sorted = tables.pages.Sorted();
  return found;
}
