// The rows form of quelmo_centre, for a tilted axis:
//   quelmo_centre HiPic/ first last TG/
// finds the centre of kRowsSlices image rows spread evenly from first to last
// (all of them when fewer), prints "slice<TAB>centre<TAB>score" for each, then
// "slope<TAB>s" and "centre<TAB>c0" of the least-squares line RC(slice) = c0 +
// s slice, and writes TG/centres.tif with one page per slice at its centre.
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

// The whole run of the rows form (5 words); returns the exit status.
int RunCentreRows(int argc, char** argv);
