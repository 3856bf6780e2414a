// The rows form's line through the centres of a few image rows: which rows, and
// the least-squares line RC(slice) = c0 + s slice through those it is sure of.
#pragma once

#include <span>

// Slices the rows form examines.
inline constexpr int kRowsSlices = 5;

// The slices from first to last (first < last) it examines: min(kRowsSlices,
// last - first + 1) of them, first and last included, spread evenly (rounded
// down to whole rows). Returns how many were written to out (room for
// kRowsSlices).
int RowsSlices(int first, int last, int* out);

// The least-squares line through (z[i], c[i]): *slope and *c0 of c = c0 + slope z.
// Needs two distinct z.
void FitLine(std::span<const int> z, std::span<const double> c, double* slope, double* c0);

// The line through the rows whose centre is sure (sure[i]): the least-squares line
// through two or more; with one, the level line through it; with none, the level
// line through the middle of an n-channel row.
void FitSureRows(std::span<const int> z, std::span<const double> c, std::span<const bool> sure, int n,
                 double* slope, double* c0);
