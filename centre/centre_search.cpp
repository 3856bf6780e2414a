// The run of quelmo_centre. Everything happens on the main thread apart from the
// engine's workers and the reading threads: scan and checks, the row's sinogram,
// then candidate after candidate reconstructed, scored and written as a page, then
// the stack completed and the lines printed.
#include "centre/centre_search.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <numeric>
#include <optional>
#include <vector>

#include "centre/centre_lead.h"
#include "centre/centre_metrics.h"
#include "centre/centre_rows.h"
#include "centre/mirror_fit.h"
#include "centre/slice_at_centres.h"
#include "common/error.h"
#include "common/pending_file.h"
#include "driver/projection_store.h"
#include "engine/cbp.h"
#include "input/rhp.h"
#include "output/float_stack.h"

namespace {

// Scores the slices it is given and writes each as the next page of the stack.
class ScoreAndStore final : public CentreSink {
 public:
  ScoreAndStore(int n, FloatStack* stack) : n_(n), stack_(stack) {}
  void SetRadius(double radius) { radius_ = radius; }
  void Batch(Candidate* first) { batch_ = first; }
  void Take(int i, const float* const* slice) override {
    Candidate& c = batch_[i];
    c.score = ScoreSlice(slice, n_, radius_);
    char description[512];  // the stack keeps the first kDescriptionSize bytes
    std::snprintf(description, sizeof description, "RC=%s\tscore=%.8f", c.text, c.score);
    c.page = stack_->AddPage(slice, description);
  }

 private:
  int n_;
  double radius_ = 0;
  FloatStack* stack_;
  Candidate* batch_ = nullptr;
};

Candidate MakeCandidate(double rc) {
  Candidate c;
  CentreText(rc, c.text);
  c.rc = CentreValue(c.text);
  return c;
}

// Room for the candidates and the centres handed to the engine, obtained once.
struct CandidateTable {
  explicit CandidateTable(int capacity)
      : entries(static_cast<std::size_t>(capacity)), rcs(static_cast<std::size_t>(capacity)),
        order(static_cast<std::size_t>(capacity)), sorted(static_cast<std::size_t>(capacity)) {}
  std::vector<Candidate> entries;  // in the order examined
  std::vector<double> rcs;
  std::vector<int> order;          // entries by ascending rc
  std::vector<Candidate> sorted;
  int count = 0;

  // Reconstructs, scores and stores the candidates from `first` to the end.
  void Examine(int first, ScoreAndStore& sink) {
    for (int i = first; i < count; ++i) rcs[i] = entries[i].rc;
    sink.Batch(entries.data() + first);
    ReconstructAtCentres(std::span<const double>(rcs.data() + first, static_cast<std::size_t>(count - first)), sink);
  }
  // Fills order and sorted.
  void Sort() {
    std::iota(order.begin(), order.begin() + count, 0);
    // Ties (never met: candidates differ) keep the order examined; std::sort
    // obtains no memory.
    std::sort(order.begin(), order.begin() + count, [&](int a, int b) {
      return entries[a].rc < entries[b].rc || (entries[a].rc == entries[b].rc && a < b);
    });
    for (int i = 0; i < count; ++i) sorted[i] = entries[order[i]];
  }
};

// The grid of the automatic form: g0 + k kAutoStep for |k| <= kAutoReach, where
// the centre is inside the row.
struct AutoGrid {
  double g0;
  int n;
  Candidate At(int k) const { return MakeCandidate(g0 + k * kAutoStep); }
  bool Valid(int k) const { return k >= -kAutoReach && k <= kAutoReach && CentreInRow(At(k).rc, n); }
};

// The automatic form: candidates on a grid of kAutoStep around the sinogram
// estimate, five at first, then one more beyond whichever end holds the lowest
// score, until the lowest score has a neighbour on both sides (or the walk reaches
// kAutoReach steps or the end of the row). Where that confirms a trusted estimate,
// the estimate is the centre; otherwise up to kFineCount candidates kFineStep
// apart around the scores' best centre refine it, and their best is the centre.
//
// The lead (see centre_lead.h) decides where the grid lies and who has the last
// word: the agreeing estimates and the seam estimate are the centre whatever the
// scores; the centroid fit alone needs their confirmation; without an estimate
// the scores decide. *doubt tells why the finder is unsure of the scores' word.
double SearchAutomatically(const CentroidFit& fit, const Lead& lead, const MirrorFit& mirror, int n,
                           ScoreAndStore& sink, CandidateTable& table, Doubt* doubt) {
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
  sink.SetRadius(std::min(RegionRadius(n, grid.At(disc_lo).rc), RegionRadius(n, grid.At(disc_hi).rc)));

  int lo = std::max(-2, reach_lo), hi = std::min(2, reach_hi);
  for (int k = lo; k <= hi; ++k) table.entries[table.count++] = grid.At(k);
  table.Examine(0, sink);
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
    table.Examine(table.count - 1, sink);
  }
  const double coarse = BestCentre(std::span<const Candidate>(table.sorted.data(), table.count), kAutoStep);
  if (lead.kind == LeadKind::kBoth) return fit.centre;
  if (lead.kind == LeadKind::kMirror) return mirror.centre;
  const double chosen = ChooseCentre(fit, coarse, kAutoStep, n);
  if (chosen != coarse) return chosen;
  {
    const std::span<const Candidate> walked(table.sorted.data(), static_cast<std::size_t>(table.count));
    if (!ScoresClear(walked))
      *doubt = Doubt::kNoClearMinimum;
    else if (lead.kind == LeadKind::kCentroid)
      *doubt = Doubt::kOverruled;
  }

  // The fine grid around the coarse best, inside the walk's reach; points the
  // coarse grid already holds are not reconstructed again.
  const double f0 = std::round(coarse / kFineStep) * kFineStep;
  const double first_rc = grid.At(lo).rc, last_rc = grid.At(hi).rc;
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
  table.Examine(fresh, sink);
  for (int i = 0, j = fresh; i < count; ++i)  // the new scores, in the same order
    if (j < table.count && table.entries[j].rc == fine[i].rc) fine[i] = table.entries[j++];
  table.Sort();
  return BestCentre(std::span<const Candidate>(fine, count), kFineStep);
}

}  // namespace

bool ScoresClear(std::span<const Candidate> sorted) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < sorted.size(); ++i)
    if (sorted[i].score < sorted[best].score) best = i;
  if (best == 0 || best + 1 == sorted.size()) return false;
  const double at = sorted[best].score, rise = std::min(sorted[best - 1].score, sorted[best + 1].score) - at;
  // Written so that NaN and infinite scores fail.
  return at > 0 && at <= kMaxClearScore && rise >= kMinScoreRise * at;
}

void WarnIfUnsure(const CentroidFit& fit, const Lead& lead, const MirrorFit& mirror, Doubt doubt, double centre,
                  int n) {
  char why[160];
  double lo = centre - 2, hi = centre + 2;
  if (lead.disagree) {
    std::snprintf(why, sizeof why, "the sinogram estimates disagree (%.2f, %.2f)", mirror.centre, fit.centre);
    lo = std::min(mirror.centre, fit.centre) - 1;
    hi = std::max(mirror.centre, fit.centre) + 1;
  } else if (doubt == Doubt::kNoClearMinimum) {
    std::snprintf(why, sizeof why, "the scores have no clear minimum");
  } else if (doubt == Doubt::kOverruled) {
    std::snprintf(why, sizeof why, "the scores set the sinogram estimate (%.2f) aside", fit.centre);
  } else {
    return;
  }
  lo = std::max(lo, 0.5);
  hi = std::min(hi, n - 1.5);
  std::fprintf(stderr,
               "unsure of the centre: %s; look at the stack, or try the scan form around it: "
               "quelmo_centre HiPic/ slice %.1f %.1f 0.1 TG/\n",
               why, std::floor(lo * 10) / 10, std::ceil(hi * 10) / 10);
}

double ChooseCentre(const CentroidFit& fit, double best, double step, int n) {
  if (!EstimateTrusted(fit)) return best;
  char text[kCentreTextSize];
  std::snprintf(text, sizeof text, "%.2f", fit.centre);
  if (std::fabs(fit.centre - best) <= std::max(kAutoStep, step) && CentreInRow(CentreValue(text), n))
    return fit.centre;
  return best;
}

bool EstimateTrusted(const CentroidFit& fit) {
  return std::isfinite(fit.centre) && fit.mass_spread <= kMaxMassSpread && fit.residual <= kMaxResidual &&
         fit.edge <= kMaxEdge;
}

double BestCentre(std::span<const Candidate> sorted, double step) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < sorted.size(); ++i)
    if (sorted[i].score < sorted[best].score) best = i;
  if (best == 0 || best + 1 == sorted.size()) return sorted[best].rc;
  return sorted[best].rc +
         step * ParabolaVertex(sorted[best - 1].score, sorted[best].score, sorted[best + 1].score);
}

int RunCentre(int argc, char** argv) {
  if (!CentreWordCountOk(argc)) Error(kCentreUsage);
  if (argc == 5) return RunCentreRows(argc, argv);  // the rows form
  SetUpSignalsForOutput();
  HiPicScan scan;
  InitReadHiPic(argv[1], &scan);
  const CentreArgs args = CheckCentreArguments(argc, argv, scan.width, scan.height, scan.nviews);
  const int n = scan.width, m = scan.nviews;

  float** P = InitSliceAtCentres(n, m);
  if (!P) Error("memory allocation error.");
  std::optional<FloatStack> stack;
  const int capacity = args.scan ? args.count : 2 * kAutoReach + 1 + kFineCount;
  std::optional<CandidateTable> table;
  try {
    table.emplace(capacity);
  } catch (const std::bad_alloc&) {
    Error("memory allocation error.");
  }
  {
    // The one image row, kept from every view as quelmo keeps it (no drift).
    const KeptRows kept = WorkOutKeptRows(args.slice, args.slice, 0.0, scan.height);
    ProjectionStore store = ObtainProjectionStore(kept, 0.0, m, n);
    // Opened before the views are read, so that an output directory that cannot
    // take the stack is reported at once.
    stack.emplace(args.stack_path, n, n, capacity);
    store.Fill(&scan, ReadThreadCount(m));
    TermReadHiPic(&scan);
    store.Gather(args.slice, P);
  }
  const CentroidFit fit = FitCentroids(P, n, m);

  ScoreAndStore sink(n, &*stack);
  double centre;
  if (args.scan) {
    for (int k = 0; k < args.count; ++k) table->entries[table->count++] = MakeCandidate(args.rc1 + k * args.step);
    sink.SetRadius(std::min(RegionRadius(n, table->entries[0].rc),
                            RegionRadius(n, table->entries[args.count - 1].rc)));
    table->Examine(0, sink);
    table->Sort();
    centre = ChooseCentre(fit, BestCentre(std::span<const Candidate>(table->sorted.data(), table->count), args.step),
                          args.step, n);
  } else {
    const MirrorFit mirror = FitMirror(P, n, m);
    const Lead lead = ChooseLead(fit, mirror, n);
    Doubt doubt = Doubt::kNone;
    centre = SearchAutomatically(fit, lead, mirror, n, sink, *table, &doubt);
    WarnIfUnsure(fit, lead, mirror, doubt, centre, n);
  }
  const std::span<const Candidate> sorted(table->sorted.data(), static_cast<std::size_t>(table->count));
  std::vector<int> pages;
  for (const Candidate& c : sorted) pages.push_back(c.page);
  stack->Finish(pages);
  stack.reset();

  for (const Candidate& c : sorted) std::printf("%s\t%.8f\n", c.text, c.score);
  std::printf("centre\t%.2f\n", centre);
  TermSliceAtCentres();
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) Error("standard output write error.");
  return 0;
}
