// One slice from a plan, a centre and a workspace: the K shares, then the
// reduction in share order, image 0 += image 1, then += image 2, ... in 32-bit
// floats, which is what makes a slice's bits independent of who ran the shares.
#include <chrono>
#include <cstddef>

#include "engine/engine.h"
#include "engine/share.h"

namespace {

enum class Phases { kAll, kFilter, kBackproject };

class SliceWork final : public SliceShares {
 public:
  SliceWork(const Plan& plan, const Centre* centre, Workspace& ws, Phases phases)
      : plan_(plan), centre_(centre), ws_(ws), phases_(phases) {}

  void RunShare(int k) override {
    const Share share(plan_, ws_, k);
    if (phases_ != Phases::kBackproject) FilterShare(plan_, share);
    if (phases_ != Phases::kFilter) BackprojectShare(plan_, *centre_, share);
  }

  void ShareDone(int k) override {
    if (phases_ == Phases::kFilter) return;
    const auto clock = std::chrono::steady_clock::now();
    const std::size_t n = static_cast<std::size_t>(plan_.N);
    const std::size_t cells = n * n;
    float* const image0 = ws_.F.rows()[0];
    const float* const image = ws_.F.rows()[static_cast<std::size_t>(k) * n];
    for (std::size_t c = 0; c < cells; ++c) image0[c] += image[c];
    ws_.times.reduce += std::chrono::duration<double>(std::chrono::steady_clock::now() - clock).count();
  }

 private:
  const Plan& plan_;
  const Centre* centre_;
  Workspace& ws_;
  Phases phases_;
};

}  // namespace

float** ReconstructSlice(const Plan& plan, const Centre& centre, Workspace& ws, ShareRunner& runner) {
  SliceWork work(plan, &centre, ws, Phases::kAll);
  ws.times.reduce = 0.0;
  runner.Run(plan.K, work);
  return ws.Slice();
}

void FilterSlice(const Plan& plan, Workspace& ws, ShareRunner& runner) {
  SliceWork work(plan, nullptr, ws, Phases::kFilter);
  runner.Run(plan.K, work);
}

float** BackprojectSlice(const Plan& plan, const Centre& centre, Workspace& ws, ShareRunner& runner) {
  SliceWork work(plan, &centre, ws, Phases::kBackproject);
  ws.times.reduce = 0.0;
  runner.Run(plan.K, work);
  return ws.Slice();
}
