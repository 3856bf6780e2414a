// The geometry of a slice and its fixed-point steps: the transform size, the
// region of reconstruction as a table of chords, sines and cosines in 18
// fractional bits, the detector coordinate of a row's first column, the
// quantisation of filtered values and the rebasing of long chords. Pure
// functions on caller-supplied memory.
#pragma once

#include <cstdint>

#include "engine/backproject_row.h"

// A 32-bit cell sums at most this many views of 2^19 each without overflow; a
// share with more views adds blocks of this size into 64-bit accumulators.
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
