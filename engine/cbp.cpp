// InitCBP / CBP / TermCBP, the engine's C-style facade: one engine per process
// over the values of engine.h. InitCBP makes the plan, one workspace, one centre
// and the runner (share 0 on the calling thread, K - 1 threads per slice); CBP moves the
// angles and the centre when its arguments change (compared bit for bit, so a run
// computes them once) and reconstructs the workspace's sinogram; TermCBP releases
// everything.
#include <bit>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "common/error.h"
#include "common/numbers.h"
#include "engine/cbp.h"
#include "engine/cbp_internal.h"
#include "engine/engine.h"

namespace {

struct DefaultEngine {
  std::unique_ptr<ShareRunner> runner;
  std::unique_ptr<Plan> plan;
  std::unique_ptr<Workspace> ws;
  std::unique_ptr<Centre> centre;
  PhaseClock* clock = nullptr;  // a benchmark's (TimeCBP), else none
};

// Trivially destructible on purpose: Error may end the process from a worker
// while others still run, and exit must not tear down live buffers.
DefaultEngine* engine = nullptr;

bool SameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

}  // namespace

int CheckThreadCount(const char* text, int m) {
  int k = 2;
  if (text) {
    if (!ReadIntPrefix(text, &k) || k < 1) Error("bad number of CBP_THREADS.");
  }
  if (m < k) Error("bad number of CBP_THREADS.");
  return k;
}

float** InitCBP(int n, int m, int k) {
  std::unique_ptr<DefaultEngine> e;
  try {
    e = std::make_unique<DefaultEngine>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  e->runner = ShareRunner::Make(k);
  if (!e->runner) return nullptr;
  // Angles for t0 = 0 and an empty centre until the first CBP says otherwise.
  e->plan = MakePlan(n, m, k, 1.0, 0.0, DefaultKernels());
  if (!e->plan) return nullptr;
  e->ws = MakeWorkspace(*e->plan);
  if (!e->ws) return nullptr;
  e->centre = MakeCentre(*e->plan, 1.0);
  if (!e->centre) return nullptr;
  engine = e.release();
  return engine->ws->P.rows();
}

float** CBP(double dr, double r0, double t0) {
  DefaultEngine& e = *engine;
  e.plan->dr = dr;
  if (!SameBits(t0, e.plan->t0)) SetStartAngle(e.plan.get(), t0);
  if (!SameBits(r0, e.centre->r0)) SetCentre(*e.plan, r0, e.centre.get());
  return ReconstructSlice(*e.plan, *e.centre, *e.ws, *e.runner, e.clock);
}

void TermCBP() { std::unique_ptr<DefaultEngine> owner(std::exchange(engine, nullptr)); }

void UseKernels(const KernelTable& kernels) { engine->plan->kernels = &kernels; }

const KernelTable& CBPKernels() { return *engine->plan->kernels; }

void TimeCBP(PhaseClock* clock) { engine->clock = clock; }

EngineState InspectCBP() {
  const Plan& p = *engine->plan;
  const Centre& c = *engine->centre;
  return EngineState{p.N,  p.M,  p.K,  p.N1,          p.Lh,          p.L,         c.v1,
                     c.v2, p.dt, p.t0, c.r0,          p.dr,          p.E.get(),   p.G.get(),
                     c.H0.get(), c.dH.get(), engine->ws->Q.rows()};
}
