// quelmo / quelmo_ii: reconstructs slices of a parallel-beam CT acquisition.
//   quelmo HiPic/ Dr RC {Dz} {layer1 layer2} RA0 TG/
// The two programs differ only in how the projection input fetches pixels.
#include <csignal>
#include <cstdio>
#include <new>
#include <optional>

#include "common/error.h"
#include "driver/core_count.h"
#include "driver/memory_budget.h"
#include "driver/progress.h"
#include "driver/run_params.h"
#include "driver/slab_plan.h"
#include "driver/slab_source.h"
#include "driver/volume_loop.h"
#include "engine/cbp.h"
#include "input/rhp.h"

namespace {

// The process's one engine as the one slice in flight.
class EngineSlot final : public SliceSlot {
 public:
  EngineSlot(float** P, const RunParams& params) : P_(P), params_(params) {}
  float** Sinogram() override { return P_; }
  float** Reconstruct() override { return CBP(params_.Dr, -params_.RC, params_.t0); }

 private:
  float** P_;
  const RunParams& params_;
};

}  // namespace

int main(int argc, char** argv) {
  if (!WordCountOk(argc)) Error(kUsage);
  // A file-size limit makes a slice write fail with a message instead of a signal.
  std::signal(SIGXFSZ, SIG_IGN);
  HiPicScan scan;
  InitReadHiPic(argv[1], &scan);
  const RunParams params = CheckRunParameters(argc, argv, scan.width, scan.height, scan.nviews);

  float** P = InitCBP(scan.width, scan.nviews);
  if (!P) Error("memory allocation error.");
  const int shares = ReadThreadCount(scan.nviews);
  ReadCoreCount(shares);
  const std::uint64_t n = static_cast<std::uint64_t>(scan.width);
  const std::uint64_t fixed = 4 * n * (static_cast<std::uint64_t>(scan.nviews) + (shares + 2) * n);
  const std::uint64_t budget = ReadMemoryBudget(fixed);
  Progress progress(Progress::ModeFromEnvironment());

  SlabPlan plan;
  if (!PlanSlabs(params.layer1, params.layer2, params.Dz, scan.height, scan.width, scan.nviews, shares, budget,
                 &plan))
    Error("memory allocation error.");
  std::optional<SlabSource> source;
  try {
    source.emplace(&scan, plan, params.Dz, shares);
  } catch (const std::bad_alloc&) {
    Error("memory allocation error.");
  }
  source->ReportTo(&progress);
  EngineSlot slot(P, params);
  SliceSlot* const slots[] = {&slot};
  const int failed = RunVolume(params, scan.width, *source, slots, progress);
  if (failed >= 0) ReportViewError(&scan, failed);

  source.reset();
  TermReadHiPic(&scan);
  TermCBP();
  // The slice lines are part of the result: a failed standard output is a failed run.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) Error("standard output write error.");
  return 0;
}
