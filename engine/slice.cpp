// One slice from a plan, a centre and a workspace: the K shares, then the
// reduction in share order, image 0 += image 1, then += image 2, ... in 32-bit
// floats, which is what makes a slice's bits independent of who ran the shares.
#include <algorithm>
#include <cstddef>

#include "engine/engine.h"
#include "engine/share.h"

namespace {

// Picks which halves of each share run: kFilter skips backprojection and the reduction,
// kBackproject skips filtering, and kAll does both.
enum class Phases { kAll, kFilter, kBackproject };

// Holds only references and pointers to the caller's plan, centre, workspace and clock, so it must
// not outlive the call that builds it; the runner drives it through RunShare and ShareDone.
class SliceWork final : public SliceShares {
 public:
  SliceWork(const Plan& plan, const Centre* centre, Workspace& ws, Phases phases, PhaseClock* clock)
      : plan_(plan), centre_(centre), ws_(ws), phases_(phases), clock_(clock) {}

  void RunShare(int k) override {
    const Share share(plan_, ws_, k, clock_);
    // Filtering comes before backprojection within a share. With kFilter the centre pointer is
    // null, and this guard keeps it from being dereferenced.
    if (phases_ != Phases::kBackproject) FilterShare(plan_, share);
    if (phases_ != Phases::kFilter) BackprojectShare(plan_, *centre_, share);
  }

  void ShareDone(int k) override {
    if (phases_ == Phases::kFilter) return;
    const Stopwatch watch(clock_);
    const std::size_t n = static_cast<std::size_t>(plan_.N);
    float* const image0 = ws_.F.rows()[0];
    // Image k starts at row k times N of the workspace, so with N = 512 and k = 2 the image begins
    // at row 1024.
    const float* const image = ws_.F.rows()[static_cast<std::size_t>(k) * n];
    ForEachMadeRun(plan_.N, *centre_, [&](std::size_t first, std::size_t end) {
      for (std::size_t c = first; c < end; ++c) image0[c] += image[c];
    });
    // The reduce time accumulates across shares, which is why the callers reset it to zero before
    // running.
    if (clock_ != nullptr) clock_->times.reduce += watch.Seconds();
  }

 private:
  const Plan& plan_;
  const Centre* centre_;
  Workspace& ws_;
  Phases phases_;
  PhaseClock* clock_;
};

// Records the longest of the first K per-share filter times as the slowest filter.
void TakeSlowestFilter(const Plan& plan, PhaseClock* clock) {
  if (clock != nullptr)
    clock->times.filterSlowest = *std::max_element(clock->filterSeconds.begin(), clock->filterSeconds.begin() + plan.K);
}

}  // namespace

float** ReconstructSlice(const Plan& plan, const Centre& centre, Workspace& ws, ShareRunner& runner,
                         PhaseClock* clock) {
  SliceWork work(plan, &centre, ws, Phases::kAll, clock);
  if (clock != nullptr) clock->times.reduce = 0.0;
  runner.Run(plan.K, work);
  // This is taken after Run returns, once every share has recorded its filter time.
  TakeSlowestFilter(plan, clock);
  return ws.Slice();
}

void FilterSlice(const Plan& plan, Workspace& ws, ShareRunner& runner, PhaseClock* clock) {
  SliceWork work(plan, nullptr, ws, Phases::kFilter, clock);
  runner.Run(plan.K, work);
  TakeSlowestFilter(plan, clock);
}

float** BackprojectSlice(const Plan& plan, const Centre& centre, Workspace& ws, ShareRunner& runner,
                         PhaseClock* clock) {
  // There is no TakeSlowestFilter here, because this phase does no filtering.
  SliceWork work(plan, &centre, ws, Phases::kBackproject, clock);
  if (clock != nullptr) clock->times.reduce = 0.0;
  runner.Run(plan.K, work);
  return ws.Slice();
}
