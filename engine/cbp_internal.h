// Internal view of the reconstruction engine for its tests and benchmarks. The
// driver needs only cbp.h. Everything here is computed by the engine itself;
// tests call these pieces to check them against independent arithmetic.
#pragma once

#include <cstdint>

#include "engine/backproject_row.h"
#include "engine/cbp.h"
#include "engine/fft.h"
#include "engine/isa.h"

// A 32-bit cell sums at most this many views of 2^19 each without overflow; a
// worker with more views adds blocks of this size into 64-bit accumulators.
constexpr int kViewsPer32BitBlock = 4095;

// Lh: 2 raised to ceil(ln n / ln 2), the smallest power of two not below n (for
// the widths the engine can hold). n >= 1 and n <= 2^29.
int TransformHalf(int n);

// Region of reconstruction for n channels and rotation centre -r0: the rows
// v1 .. v2 of the disc, and for each row i in them the first column H0[i] and the
// last column minus the first dH[i]. An empty region has v1 > v2.
struct Region {
  int v1, v2;
};
Region ComputeRegion(int n, double r0, std::int32_t* H0, std::int32_t* dH);

// floor(2^18 x + 0.5) as a 32-bit integer, for |x| <= 1. Not-a-number gives 0.
std::int32_t Fixed18(double x);

// Fixed-point detector coordinate Y of column 0 in row v1:
// ((sin18 - cos18) n1 + 1) / 2 - v1 sin18 - rc18, in 64 bits.
std::int64_t RowBase18(std::int32_t sin18, std::int32_t cos18, int n1, int v1,
                       std::int64_t rc18);

// a = floor(q A + 0.5) for a filtered value q and scale A, within -1024 .. 1024.
// Not-a-number gives 0 and an infinity gives +-1024.
std::int32_t Quantise(float q, double A);

// Adds one chord of count cells whose first cell has the coordinate y (any
// 64-bit value), advancing by step per cell, through row: the chord is cut into
// pieces whose coordinates fit 32 bits, each rebased onto the table.
void BackprojectChord(float* cells, int count, std::int64_t y, std::int32_t step,
                      const Entry* table, BackprojectRowFn row);

// Which code CBP runs; only between CBP calls. Both give the same bits.
// UseBackprojectRow: the plain path, one view at a time through the scalar FFT and
// the given row kernel. UseFastPath: views filtered side by side and added in
// groups by the tiled kernels of the given instruction set (lowered to what the
// processor supports), or of the one QUELMO_ISA allows (ReadIsaLimit); the default.
void UseBackprojectRow(BackprojectRowFn row);
void UseFastPath(Isa isa);
void UseFastPath();
// The instruction set the fast path uses in this run (after InitCBP).
Isa FastPathIsa();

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

// Wall-clock seconds of the phases of the last CBP: filtering, back projection
// and scaling as worker 0 saw them on the calling thread, and the adding of the
// other workers' images into image 0 (after each join, waiting excluded); and
// the longest filtering of any worker, each timed on its own thread.
struct CBPTimes {
  double filter, backproject, scale, reduce, filterSlowest;
};
CBPTimes LastCBPTimes();
