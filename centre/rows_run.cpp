// The run of the rows form.
#include "centre/rows_run.h"

#include <cstdio>
#include <memory>
#include <new>
#include <optional>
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

// The centre of a row from its sinogram alone: the mean of the rows around it, as
// the automatic form takes it, would weigh the rows by their mass and move a tilted
// axis's centre towards where the sample is (by up to two rows' tilt). One measure
// along the rows wherever it can, so that the line does not take the step between
// two measures for a tilt: the seam of the half turn wherever it is usable, else the
// trusted centroid fit. Where neither is, or they disagree, the row is unsure: it is
// given the middle of the row and left out of the line.
void EstimateRow(const float* const* P, int n, int m, RowResult* r) {
  const CentroidFit fit = FitCentroids(P, n, m);
  const MirrorFit mirror = FitMirror(P, n, m);
  const Lead lead = ChooseLead(fit, mirror, n);
  r->sure = lead.kind != LeadKind::kScores && !lead.disagree;
  r->centre = lead.kind == LeadKind::kCentroid ? fit.centre : mirror.centre;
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
      const EstimateRows own{r.slice, r.slice};
      ProjectionStore store = RowStore(scan, own, run, fixed);
      EstimateRow(ReadSliceRows(scan, r.slice, own, run, store, *rings, nullptr, P, &progress), n, m, &r);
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
