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

#include "centre/centre_metrics.h"
#include "centre/slice_at_centres.h"
#include "common/error.h"
#include "driver/projection_store.h"
#include "driver/slice_loop.h"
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
    std::stable_sort(order.begin(), order.begin() + count,
                     [&](int a, int b) { return entries[a].rc < entries[b].rc; });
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
// kAutoReach steps or the end of the row).
void SearchAutomatically(double estimate, int n, ScoreAndStore& sink, CandidateTable& table) {
  const double middle = (n - 1) * 0.5;
  AutoGrid grid{std::round((std::isfinite(estimate) ? estimate : middle) / kAutoStep) * kAutoStep, n};
  grid.g0 = std::clamp(grid.g0, kAutoStep, std::max(kAutoStep, (n - 1) - kAutoStep));
  if (!grid.Valid(0)) Error(kBadCentre);  // a row too short for any grid centre

  // Every candidate the walk may reach is scored on the disc they all share.
  int reach_lo = 0, reach_hi = 0;
  while (grid.Valid(reach_lo - 1)) --reach_lo;
  while (grid.Valid(reach_hi + 1)) ++reach_hi;
  sink.SetRadius(std::min(RegionRadius(n, grid.At(reach_lo).rc), RegionRadius(n, grid.At(reach_hi).rc)));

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
}

}  // namespace

double ChooseCentre(const CentroidFit& fit, double best, double step, int n) {
  if (!EstimateTrusted(fit)) return best;
  char text[kCentreTextSize];
  std::snprintf(text, sizeof text, "%.2f", fit.centre);
  if (std::fabs(fit.centre - best) <= std::max(kAutoStep, step) && CentreInRow(CentreValue(text), n))
    return fit.centre;
  return best;
}

bool EstimateTrusted(const CentroidFit& fit) {
  return std::isfinite(fit.centre) && fit.mass_spread <= kMaxMassSpread && fit.residual <= kMaxResidual;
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
  HiPicScan scan;
  InitReadHiPic(argv[1], &scan);
  const CentreArgs args = CheckCentreArguments(argc, argv, scan.width, scan.height, scan.nviews);
  const int n = scan.width, m = scan.nviews;

  float** P = InitSliceAtCentres(n, m);
  if (!P) Error("memory allocation error.");
  const KeptRows kept = WorkOutKeptRows(args.slice, args.slice, 0.0, scan.height);
  const int capacity = args.scan ? args.count : 2 * kAutoReach + 1;
  std::optional<DriverBuffers> buffers;
  std::optional<CandidateTable> table;
  try {
    buffers.emplace(kept, m, n);
    table.emplace(capacity);
  } catch (const std::bad_alloc&) {
    Error("memory allocation error.");
  }
  // Opened before the views are read, so that an output directory that cannot
  // take the stack is reported at once.
  std::optional<FloatStack> stack(std::in_place, args.stack_path, n, n, capacity);
  FillProjectionStore(&scan, kept, &*buffers);
  TermReadHiPic(&scan);
  GatherSinogram(args.slice, 0.0, kept, *buffers, P, m, n);
  buffers.reset();
  const CentroidFit fit = FitCentroids(P, n, m);
  const double estimate = fit.centre;

  ScoreAndStore sink(n, &*stack);
  double step = kAutoStep;
  if (args.scan) {
    step = args.step;
    for (int k = 0; k < args.count; ++k) table->entries[table->count++] = MakeCandidate(args.rc1 + k * args.step);
    sink.SetRadius(std::min(RegionRadius(n, table->entries[0].rc),
                            RegionRadius(n, table->entries[args.count - 1].rc)));
    table->Examine(0, sink);
  } else {
    SearchAutomatically(estimate, n, sink, *table);
  }
  table->Sort();
  const std::span<const Candidate> sorted(table->sorted.data(), static_cast<std::size_t>(table->count));
  std::vector<int> pages;
  for (const Candidate& c : sorted) pages.push_back(c.page);
  stack->Finish(pages);
  stack.reset();

  for (const Candidate& c : sorted) std::printf("%s\t%.8f\n", c.text, c.score);
  std::printf("centre\t%.2f\n", ChooseCentre(fit, BestCentre(sorted, step), step, n));
  TermSliceAtCentres();
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) Error("standard output write error.");
  return 0;
}
