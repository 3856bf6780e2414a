// The rows form: for each chosen slice, the row's sinogram is read on its own (the
// store of that one row, every view read again: a whole range of rows would not
// fit memory on large detectors), its centre is the sinogram estimate that leads
// (the centroid fit where both agree or it alone is usable, else the seam of the
// half turn), and its page is the slice reconstructed at the printed centre.
#include "centre/centre_rows.h"

#include <cstdio>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "centre/centre_args.h"
#include "centre/centre_lead.h"
#include "centre/centre_metrics.h"
#include "centre/centre_search.h"
#include "centre/mirror_fit.h"
#include "centre/slice_at_centres.h"
#include "common/error.h"
#include "common/numbers.h"
#include "common/name_size.h"
#include "common/pending_file.h"
#include "common/progress.h"
#include "input/open_scan.h"
#include "input/scan.h"
#include "output/float_stack.h"
#include "output/tiff_directory.h"
#include "settings/environment.h"
#include "settings/memory_budget.h"
#include "settings/run_settings.h"
#include "store/projection_store.h"
#include "store/slab_plan.h"

int RowsSlices(int first, int last, int* out) {
  const long long span = static_cast<long long>(last) - first;
  const int count = static_cast<int>(std::min<long long>(kRowsSlices, span + 1));
  for (int k = 0; k < count; ++k) out[k] = static_cast<int>(first + k * span / (count - 1));
  return count;
}

void FitLine(std::span<const int> z, std::span<const double> c, double* slope, double* c0) {
  const std::size_t k = z.size();
  double zm = 0, cm = 0;
  for (std::size_t i = 0; i < k; ++i) {
    zm += z[i];
    cm += c[i];
  }
  zm /= static_cast<double>(k);
  cm /= static_cast<double>(k);
  double zz = 0, zc = 0;
  for (std::size_t i = 0; i < k; ++i) {
    zz += (z[i] - zm) * (z[i] - zm);
    zc += (z[i] - zm) * (c[i] - cm);
  }
  *slope = zc / zz;
  *c0 = cm - *slope * zm;
}

namespace {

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
  double centre = 0;  // the estimate, for the line
  char text[kCentreTextSize] = {};  // as printed and reconstructed (0.01 channel)
  double score = 0;
  int page = -1;
  bool unsure = false;
};

}  // namespace

int RunCentreRows(int argc, char** argv) {
  SetUpSignalsForOutput();
  const Environment environment = ReadEnvironment();
  std::unique_ptr<ViewSource> source = OpenScan(argv[1], SourceSettingsOf(environment));
  if (source->Views() < 2) Error("too few views.");
  int first = 0, last = 0;
  if (!ReadIntPrefix(argv[2], &first) || first < 0 || !ReadIntPrefix(argv[3], &last) || last >= source->Height() ||
      last - first < 2)
    Error("bad slice range.");
  if (source->Width() < 2) Error(kBadCentre);
  const std::string stack_path = std::string(argv[argc - 1]) + "/centres.tif";
  if (std::string(argv[argc - 1]).size() + 1 + kPendingNameLength >= kNameSize)
    Error("too long output directory name.");
  const RunSettings settings = ReadRunSettings(environment, source->Views(), source->RecordedAngles());
  // The line through the rows' centres is measured on half turns only.
  if (settings.turn != Turn::kHalf) Error("bad QUELMO_TURN.");
  auto scan = std::make_unique<Scan>(std::move(source), settings.angles.views);
  const int n = scan->width(), m = scan->views();

  int slices[kRowsSlices];
  const int count = RowsSlices(first, last, slices);
  const std::unique_ptr<SliceAtCentres> engine =
      SliceAtCentres::Make(n, m, settings.shares, std::max(1, std::min(settings.shares, settings.cores)),
                           *settings.kernels);
  if (!engine) Error("memory allocation error.");
  float* const* P = engine->Sinogram();
  if (!FloatStack::Addressable(n, n, count) || NameTakenByFolder(stack_path)) NotStored(stack_path.c_str());
  std::optional<FloatStack> stack;
  stack.emplace(stack_path, n, n, count);
  Progress progress(settings.progress);
  std::vector<RowResult> rows(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    RowResult& r = rows[k];
    r.slice = slices[k];
    {
      // Each row on its own, within the memory budget as the other forms' row.
      SlabPlan plan;
      if (!PlanSlabs(r.slice, r.slice, 0.0, scan->height(), n, m, settings.shares, scan->ScratchBytesPerRow(),
                     MemoryBudget(settings.memory, settings.job_memory, CentreFixedBytes(settings, *engine, n, m)), &plan))
        Error("memory allocation error.");
      ProjectionStore store = ObtainProjectionStore(plan.slabs[0].kept, 0.0, m, n);
      store.RepairPixels(settings.rings.on());
      store.Fill(*scan, settings.shares, settings.kernels->minusLnRow, &progress);
      store.Gather(r.slice, P);
      RemoveCentreRings(settings.rings, P, n, m);
    }
    const CentroidFit fit = FitCentroids(P, n, m);
    const MirrorFit mirror = FitMirror(P, n, m);
    const Lead lead = ChooseLead(fit, mirror, n);
    r.centre = lead.kind == LeadKind::kMirror ? mirror.centre : lead.start;
    r.unsure = lead.kind == LeadKind::kScores || lead.disagree;
    std::snprintf(r.text, sizeof r.text, "%.2f", r.centre);
    double rc = CentreValue(r.text);
    if (!CentreInRow(rc, n)) {  // no estimate inside the row: the middle, flagged
      r.unsure = true;
      std::snprintf(r.text, sizeof r.text, "%.2f", (n - 1) * 0.5);
      rc = CentreValue(r.text);
      r.centre = rc;
    }
    ScoreOnePage sink(n, RegionRadius(n, rc), &*stack, r.slice, r.text);
    engine->NewSinogram();
    engine->Reconstruct(std::span<const double>(&rc, 1), sink);
    r.score = sink.score;
    r.page = sink.page;
  }
  scan.reset();
  std::vector<int> z, pages;
  std::vector<double> c;
  int unsure = -1, more = 0;
  for (const RowResult& r : rows) {
    z.push_back(r.slice);
    c.push_back(r.centre);
    pages.push_back(r.page);
    if (!r.unsure) continue;
    if (unsure < 0)
      unsure = r.slice;
    else
      ++more;
  }
  double slope, c0;
  FitLine(z, c, &slope, &c0);
  // Completed on the disk before the lines, renamed after them (as the other forms).
  stack->Complete(pages);
  if (NameTakenByFolder(stack_path)) NotStored(stack_path.c_str());

  for (const RowResult& r : rows) std::printf("%d\t%s\t%.8f\n", r.slice, r.text, r.score);
  char text[kCentreTextSize];
  CentreText(slope, text);
  std::printf("slope\t%s\n", text);
  std::printf("centre\t%.2f\n", c0);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) Error("standard output write error.");
  // Said once the lines are out, so that a failed run still ends with its one line.
  if (unsure >= 0)
    std::fprintf(stderr,
                 "unsure of the centre of slice %d (and %d more): the sinogram estimates disagree or there is none; "
                 "try the automatic form on it: quelmo_centre HiPic/ %d TG/\n",
                 unsure, more, unsure);
  stack->Commit();
  stack.reset();
  return 0;
}
