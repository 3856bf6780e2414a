// The run of the rows form.
#include "centre/rows_run.h"

#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "centre/centre_estimates.h"
#include "centre/centre_messages.h"
#include "centre/centre_metrics.h"
#include "centre/centre_stack.h"
#include "centre/estimate_rows.h"
#include "centre/mirror_fit.h"
#include "centre/row_sinogram.h"
#include "centre/rows_fit.h"
#include "centre/slice_at_centres.h"
#include "common/error.h"
#include "common/progress.h"

namespace {

// Scores the one slice of a row and writes its page.
class ScoreOnePage final : public CentreSink {
 public:
  ScoreOnePage(int n, double radius, FloatStack* stack, int slice, const char* text)
      : n_(n), radius_(radius), stack_(stack), slice_(slice), text_(text) {}
  void Take(int, const float* const* s, int) override {
    score = ScoreSlice(s, n_, radius_);
    char description[512];  // the stack keeps the first kDescriptionSize bytes
    std::snprintf(description, sizeof description, "slice=%d\tRC=%s\tscore=%.8f", slice_, text_, score);
    page = stack_->AddPage(s, description);
  }
  double score = 0;
  int page = -1;

 private:
  int n_;
  double radius_;
  FloatStack* stack_;
  int slice_;
  const char* text_;
};

struct RowResult {
  int slice = 0;
  double centre = 0;                // the estimate, for the line
  char text[kCentreTextSize] = {};  // as printed and reconstructed (0.01 channel)
  double score = 0;
  int page = -1;
  bool sure = false;
};

// One row's own estimate. One measure along the rows wherever it can, so that the
// line does not take the step between two measures for a tilt: the seam of the half
// turn wherever it is usable, else the trusted centroid fit. Where neither is, or
// they disagree, the row is unsure.
struct RowEstimate {
  double centre = 0;
  bool sure = false;
  bool seam = false;  // the measure taken
};
RowEstimate EstimateRow(const float* const* P, int n, int m) {
  const CentroidFit fit = FitCentroids(P, n, m);
  const MirrorFit mirror = FitMirror(P, n, m);
  const Lead lead = ChooseLead(fit, mirror, n);
  RowEstimate e;
  e.sure = lead.kind != LeadKind::kScores && !lead.disagree;
  e.seam = lead.kind != LeadKind::kCentroid;
  e.centre = e.seam ? mirror.centre : fit.centre;
  return e;
}

// The centre of a measured row: its own estimate, averaged with those of the pairs
// of rows around it (up to kEstimateReach on each side, as the automatic form's
// estimates take them) where both rows of a pair are sure by the same measure as
// it. A pair lies as far on each side, so a linear tilt averages to the row's own
// centre whatever the rows hold; the mean of their sinograms, as the automatic form
// takes it, would weigh them by their mass and move a tilted axis's centre towards
// where the sample is (a channel at 0.5 channel per row where it ends). An unsure
// row is given the middle of the row and left out of the line.
void CentreOfRow(std::span<const RowEstimate> window, int middle, int n, RowResult* r) {
  const RowEstimate& own = window[middle];
  r->sure = own.sure;
  double sum = own.centre;
  int taken = 1;
  for (int j = 1; middle - j >= 0 && middle + j < static_cast<int>(window.size()); ++j) {
    const RowEstimate &below = window[middle - j], &above = window[middle + j];
    if (!below.sure || !above.sure || below.seam != own.seam || above.seam != own.seam) continue;
    sum += below.centre + above.centre;
    taken += 2;
  }
  r->centre = sum / taken;
  std::snprintf(r->text, sizeof r->text, "%.2f", r->centre);
  if (!r->sure || !CentreInRow(CentreValue(r->text), n)) {
    r->sure = false;
    CentreLineText((n - 1) * 0.5, n, 0, n - 1, r->text);
    r->centre = CentreValue(r->text);
  }
}

}  // namespace

int RunRowsForm(const CentreArgs& args, const CentreSettings& settings, const Scan& scan) {
  const RunSettings& run = settings.run;
  const int n = scan.width(), m = scan.views();
  int slices[kRowsSlices];
  const int count = RowsSlices(args.slice, args.last, slices);
  const std::unique_ptr<SliceAtCentres> engine = SliceAtCentres::Make(n, m, run.shares, settings.threads, *run.kernels);
  if (!engine) Error("memory allocation error.");
  std::optional<RingStep> rings;
  try {
    rings.emplace(run.rings, n, m);
  } catch (const std::bad_alloc&) {
    Error("memory allocation error.");
  }
  const std::uint64_t fixed = CentreFixedBytes(run, *engine, n, m);
  float* const* P = engine->Sinogram();
  std::optional<FloatStack> stack;
  OpenCentreStack(args.stack_path, n, n, count, count, &stack);
  Progress progress(run.progress);
  std::vector<RowResult> rows(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    RowResult& r = rows[k];
    r.slice = slices[k];
    {
      const EstimateRows window = EstimateRowsOf(r.slice, scan.height());
      ProjectionStore store = RowStore(scan, window, run, fixed);
      std::vector<RowEstimate> estimates;
      ReadEachRow(scan, r.slice, window, run, store, *rings, P, &progress,
                  [&](int, const float* const* row) { estimates.push_back(EstimateRow(row, n, m)); });
      CentreOfRow(estimates, r.slice - window.first, n, &r);
    }
    const double rc = CentreValue(r.text);
    ScoreOnePage sink(n, RegionRadius(n, rc), &*stack, r.slice, r.text);
    engine->NewSinogram();
    engine->Reconstruct(std::span<const double>(&rc, 1), sink);
    r.score = sink.score;
    r.page = sink.page;
  }
  std::vector<int> z, pages;
  std::vector<double> c;
  bool sure[kRowsSlices];
  int unsure = -1, more = 0;
  for (const RowResult& r : rows) {
    sure[z.size()] = r.sure;
    z.push_back(r.slice);
    c.push_back(r.centre);
    pages.push_back(r.page);
    if (r.sure) continue;
    if (unsure < 0)
      unsure = r.slice;
    else
      ++more;
  }
  double slope, c0;
  FitSureRows(z, c, std::span<const bool>(sure, z.size()), n, &slope, &c0);
  CompleteCentreStack(*stack, pages, args.stack_path);

  for (const RowResult& r : rows) std::printf("%d\t%s\t%.8f\n", r.slice, r.text, r.score);
  char text[kCentreTextSize];
  CentreText(slope, text);
  std::printf("slope\t%s\n", text);
  // A centre quelmo accepts for the row, whatever the line's value at slice 0.
  CentreLineText(c0, n, 0, n - 1, text);
  std::printf("centre\t%s\n", text);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) Error("standard output write error.");
  if (unsure >= 0) SayRowsUnsure(unsure, more);
  stack->Commit();
  stack.reset();
  return 0;
}
