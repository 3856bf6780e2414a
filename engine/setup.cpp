// Set-up of the engine's values: the plan (twiddles, transformed kernel, angles),
// centres (region and chords) and workspaces. Everything is obtained here, once;
// a failure returns null and releases what was already obtained.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "common/checked_size.h"
#include "common/huge_pages.h"
#include "engine/correct_sincos.h"
#include "engine/engine.h"
#include "engine/fft.h"
#include "engine/geometry.h"
#include "engine/share.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;  // 2 pi, exactly twice kPi
// Widest detector the engine sizes for; beyond it one image alone would need
// more than 2^60 bytes, so the set-up reports it as memory it cannot obtain.
constexpr int kMaxWidth = 1 << 28;

template <typename T>
std::unique_ptr<T[]> Obtain(std::size_t count) {
  return std::make_unique_for_overwrite<T[]>(count);
}

std::unique_ptr<Plan> MakeTurnPlan(int n, int m, int k, double dr, double t0, const KernelTable& kernels,
                                   double turn);

}  // namespace

std::unique_ptr<Plan> MakePlan(int n, int m, int k, double dr, double t0, const KernelTable& kernels) {
  return MakeTurnPlan(n, m, k, dr, t0, kernels, kPi);
}

std::unique_ptr<Plan> MakeFullTurnPlan(int n, double rc, int m, int k, double dr, double t0,
                                       const KernelTable& kernels) {
  if (n < 2 || n > kMaxWidth || !(rc > 0.0 && rc < n - 1)) return nullptr;
  const TurnLayout layout = FullTurnLayout(n, rc, kMaxWidth);
  if (layout.width == 0) return nullptr;
  std::unique_ptr<Plan> plan = MakeTurnPlan(layout.width, m, k, dr, t0, kernels, kTwoPi);
  if (!plan) return nullptr;
  try {
    plan->weights = Obtain<double>(static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  for (int j = 0; j < n; ++j) plan->weights[j] = OverlapWeight(n, rc, j - rc);
  plan->turn = Turn::kFull;
  plan->detector = n;
  plan->pad = layout.pad;
  return plan;
}

namespace {

// The plan of n channels whose views span `turn` radians.
std::unique_ptr<Plan> MakeTurnPlan(int n, int m, int k, double dr, double t0, const KernelTable& kernels,
                                   double turn) {
  if (n < 1 || n > kMaxWidth || m < 1 || k < 1 || k > m) return nullptr;
  try {
    auto plan = std::make_unique<Plan>();
    const std::size_t um = static_cast<std::size_t>(m);
    plan->N = n;
    plan->M = m;
    plan->K = k;
    plan->N1 = n - 1;
    plan->Lh = TransformHalf(n);
    plan->L = 2 * plan->Lh;
    plan->dt = turn / static_cast<double>(m);
    plan->detector = n;
    plan->dr = dr;
    plan->kernels = &kernels;
    const int l = plan->L, lh = plan->Lh;
    plan->wide = (static_cast<std::int64_t>(m) + k - 1) / k > kViewsPer32BitBlock;
    plan->group = static_cast<int>(std::min<std::int64_t>(kGroupViews, (static_cast<std::int64_t>(m) + k - 1) / k));
    plan->scratchBytes = ShareScratchBytes(n, l, plan->group);
    plan->E = Obtain<Complex>(static_cast<std::size_t>(l));
    plan->G = Obtain<Complex>(static_cast<std::size_t>(l));
    plan->S18 = Obtain<std::int32_t>(um);
    plan->C18 = Obtain<std::int32_t>(um);
    // Twiddles and the kernel in one pass; offset i = k - lh sits at index k, so
    // offset 0 is in the middle and offset -lh at index 0.
    const double step = kPi / l;
    for (int i = 0; i < l; ++i) {
      const SinCos twiddle = CorrectSinCos(i * step);
      plan->E[i] = Complex{twiddle.cos, twiddle.sin};
      plan->G[i] = Complex{Chesler(i - lh), 0.0};
    }
    FFT(l, plan->E.get(), plan->G.get());
    SetStartAngle(plan.get(), t0);
    return plan;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

void SetStartAngle(Plan* plan, double t0) {
  plan->t0 = t0;
  for (int v = 0; v < plan->M; ++v) {
    const SinCos angle = CorrectSinCos(static_cast<double>(v) * plan->dt + t0);
    plan->S18[v] = Fixed18(angle.sin);
    plan->C18[v] = Fixed18(angle.cos);
  }
}

std::unique_ptr<Centre> MakeCentre(const Plan& plan, double r0) {
  try {
    auto centre = std::make_unique<Centre>();
    centre->H0 = Obtain<std::int32_t>(static_cast<std::size_t>(plan.N));
    centre->dH = Obtain<std::int32_t>(static_cast<std::size_t>(plan.N));
    SetCentre(plan, r0, centre.get());
    return centre;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void SetCentre(const Plan& plan, double r0, Centre* centre) {
  // On the row the engine works on: a full turn's virtual row, the detector's own
  // for a half turn (pad 0, the same bits).
  const double rv = r0 - plan.pad;
  const Region region = ComputeRegion(plan.N, rv, centre->H0.get(), centre->dH.get());
  centre->r0 = r0;
  centre->row_stride = 1;
  centre->v1 = region.v1;
  centre->v2 = region.v2;
  // Used only inside a non-empty region, where -(N-1) <= r0 <= 0 keeps the
  // conversion in range.
  centre->rc18 = region.v1 <= region.v2 ? static_cast<std::int64_t>(std::floor(std::ldexp(rv - 1.0, 18) + 0.5)) : 0;
}

void KeepEveryRow(Centre* centre, int stride) {
  for (int i = centre->v1; i <= centre->v2; ++i)
    if (i % stride != 0) centre->dH[i] = -1;
  centre->row_stride = stride;
}

std::uint64_t WorkspaceBytes(const Plan& plan) {
  // Sizes a plan exists for (n < 2^28, m < 2^31, k <= m) keep these in 64 bits.
  const std::uint64_t n = static_cast<std::uint64_t>(plan.N), m = static_cast<std::uint64_t>(plan.M),
                      k = static_cast<std::uint64_t>(plan.K);
  std::uint64_t bytes = sizeof(Workspace);
  bytes += 2 * m * (n * sizeof(float) + sizeof(float*));  // P and Q with their row tables
  bytes += k * n * (n * sizeof(float) + sizeof(float*));  // F, the share images
  if (plan.wide) bytes += k * n * n * sizeof(std::int64_t);
  bytes += k * plan.scratchBytes + ScratchPieceAlign(plan.scratchBytes);
  bytes += k * sizeof(double);  // largest
  return bytes;
}

std::unique_ptr<Workspace> MakeWorkspace(const Plan& plan) {
  try {
    auto ws = std::make_unique<Workspace>();
    const std::size_t n = static_cast<std::size_t>(plan.N), m = static_cast<std::size_t>(plan.M),
                      k = static_cast<std::size_t>(plan.K);
    ws->P = RowTable<float>(m, n);
    ws->Q = RowTable<float>(m, n);
    ws->F = RowTable<float>(CheckedProduct(k, n), n);
    if (plan.wide) ws->W = Obtain<std::int64_t>(CheckedProduct(k, n, n));
    const std::size_t align = ScratchPieceAlign(plan.scratchBytes);
    ws->scratch = Obtain<std::byte>(CheckedProduct(k, plan.scratchBytes) + align);
    if (align > 64) PreferHugePages(ScratchPiece(plan, *ws, 0), k * plan.scratchBytes);
    ws->largest = Obtain<double>(k);
    return ws;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
