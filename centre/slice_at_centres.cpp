// One plan, one workspace, one centre moved from candidate to candidate: the
// sinogram is filtered once, on the first call, and each candidate costs only its
// back projection. The slice for a centre is the one quelmo writes for RC = that
// centre, Dr = 1 and RA0 = 0 with the same CBP_THREADS: the plan has the same
// shares and kernels as the default engine's, and filtering once then back
// projecting gives exactly what a whole reconstruction gives.
#include "centre/slice_at_centres.h"

#include <memory>
#include <new>

#include "engine/cbp.h"
#include "engine/engine.h"

namespace {

struct CentreEngine {  // members in the order they are obtained
  std::unique_ptr<ThreadPerShareRunner> runner;
  std::unique_ptr<Plan> plan;
  std::unique_ptr<Workspace> ws;
  std::unique_ptr<Centre> centre;
  bool filtered = false;
};
CentreEngine* engine = nullptr;  // trivially destructible on purpose: Error may end the run anywhere

}  // namespace

float** InitSliceAtCentres(int n, int m) {
  const int k = ReadThreadCount(m);
  std::unique_ptr<CentreEngine> e;
  try {
    e = std::make_unique<CentreEngine>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // RA0 = 0: t0 = (0 pi) / 180 = 0.
  if (!(e->runner = ThreadPerShareRunner::Make(k)) || !(e->plan = MakePlan(n, m, k, 1.0, 0.0, DefaultKernels())) ||
      !(e->ws = MakeWorkspace(*e->plan)) || !(e->centre = MakeCentre(*e->plan, -(n - 1) * 0.5)))
    return nullptr;
  engine = e.release();
  return engine->ws->P.rows();
}

void ReconstructAtCentres(std::span<const double> rcs, CentreSink& sink) {
  if (!engine->filtered) {
    FilterSlice(*engine->plan, *engine->ws, *engine->runner);
    engine->filtered = true;
  }
  for (std::size_t i = 0; i < rcs.size(); ++i) {
    SetCentre(*engine->plan, -rcs[i], engine->centre.get());
    sink.Take(static_cast<int>(i), BackprojectSlice(*engine->plan, *engine->centre, *engine->ws, *engine->runner));
  }
}

void NewSinogram() { engine->filtered = false; }

void TermSliceAtCentres() {
  std::unique_ptr<CentreEngine> owner(engine);
  engine = nullptr;
}
