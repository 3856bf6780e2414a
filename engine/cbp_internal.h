// Internal view of the facade's engine (cbp.h) for its tests and benchmarks: the
// kernels it runs, its state after the last CBP and a clock for its phases. The
// programs do without it. Everything here is computed by the engine itself;
// tests call these pieces to check them against independent arithmetic.
#pragma once

#include <cstdint>

#include "engine/backproject_row.h"
#include "engine/cbp.h"
#include "engine/engine.h"
#include "engine/fft.h"
#include "engine/geometry.h"
#include "engine/kernels.h"

// The kernels CBP runs (after InitCBP; only between CBP calls; TermCBP forgets
// the choice). Every table gives the same bits. The default is DefaultKernels().
void UseKernels(const KernelTable& kernels);
const KernelTable& CBPKernels();

// The engine's state after InitCBP and the last CBP, read-only.
struct EngineState {
  int N, M, K, N1, Lh, L, v1, v2;
  double dt, t0, r0, dr;
  const Complex* E;             // twiddles, L entries
  const Complex* G;             // transformed kernel, L entries
  const std::int32_t* H0;       // chord table, rows v1 .. v2
  const std::int32_t* dH;
  const float* const* Q;        // filtered projections, M rows of N
};
EngineState InspectCBP();

// Has the phases of every later CBP timed into clock (K shares or more), null for
// none (InitCBP's choice): filtering, back projection and scaling as share 0 saw
// them, the adding of the other shares' images into image 0 (after each join,
// waiting excluded) and the slowest share's filtering. Only between CBP calls.
void TimeCBP(PhaseClock* clock);
