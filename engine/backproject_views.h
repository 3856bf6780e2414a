// The tiled back projection: one chord of an image row receives a group of views
// at once, a block of cells at a time, so each block is loaded and stored once per
// group instead of once per view, and the cells of a block are computed side by
// side in SIMD lanes. Integer sums are exact in any order, so the cells end with
// the very integers the row kernels of backproject_row.h give view by view.
//
// Packed table. Entry e of a view is the 32-bit word
//     value | slope << 16          (value = a_e, slope = a_{e+1} - a_e, each signed 16 bits)
// since a lies in -1024 .. 1024 and the slope in -2048 .. 2048. Pairing the weight
// the same way, 512 | w << 16 with w in 0 .. 511, one multiply-add of signed
// 16-bit pairs into 32 bits (vpmaddwd) gives
//     value * 512 + slope * w
// exactly: both products and their sum stay far inside 32 bits, and nothing is
// rounded. Entry e sits at word kTableLead + e of the view's table, which is
// 64-byte aligned; words 0 .. kTableLead-2 and everything after entry N are 0.
//
// Window. Cells c .. c+B-1 of a chord have coordinates Y, Y + step, ... with
// |step| <= 2^18 (cos theta in 18 fractional bits), so their entries e lie within
// B + 1 consecutive ones, the lowest being that of the first cell (step >= 0) or of
// the last (step < 0). The block therefore needs no gather: rounding the word of the
// lowest entry down to a multiple of B gives a window of 2B aligned words (two
// vector loads) that holds all of them at offsets 0 .. 2B-1, and a two-source
// permute by those offsets fetches each cell's entry into its lane.
//
// Offsets in the coordinate. Y = q 2^18 + r with 0 <= r < 2^18 (q = Y >> 18 in 64
// bits). Subtracting a multiple of 2^18 from Y leaves w = (Y >> 9) & 511 alone and
// moves e by a whole number, so each lane works with the small 32-bit
//     Y' = r + s 2^18 + lane * step,   s = (kTableLead - 1 + q) - window start,
// whose Y' >> 18 is the lane's offset in the window. Any 64-bit Y works this way,
// so wide detectors need no further rebasing.
#pragma once

#include <cstdint>

// Word of entry 0 in a packed table (a multiple of 16 keeps windows aligned).
constexpr int kTableLead = 16;

// Words per packed table for n channels: entries -1 .. n plus room for the last
// window (two 16-word loads from an aligned word not above kTableLead + n).
constexpr int PackedTableWords(int n) { return (n + kTableLead + 32 + 15) / 16 * 16; }

// Builds the packed table of one view from its quantised row a_0 .. a_{n-1}
// (a_{-1} = a_n = 0 beyond the row): entry -1 = (0, a_0), entry j = (a_j, a_{j+1}
// - a_j), entry n = (0, 0), all other words 0.
void PackTable(const std::int32_t* a, int n, std::uint32_t* table);

// One view's walk along a chord: y is the coordinate of the chord's first cell
// (any 64-bit value whose every cell's entry lies in the table, -1 .. n) and step
// its increase per cell, |step| <= 2^18. table is the whole packed table.
struct ViewChord {
  const std::uint32_t* table;
  std::int64_t y;
  std::int32_t step;
};

// Adds views[0 .. nviews-1] into count cells (32-bit integers stored as floats),
// exactly as BackprojectRowRef would view by view. The SIMD twins exist only on
// x86-64 and must be called only where the processor has their instructions
// (the kernel table of kernels.h makes that choice).
void BackprojectViewsScalar(float* cells, int count, const ViewChord* views, int nviews);
#if defined(__x86_64__)
void BackprojectViewsAvx2(float* cells, int count, const ViewChord* views, int nviews);
void BackprojectViewsAvx512(float* cells, int count, const ViewChord* views, int nviews);
#endif

using BackprojectViewsFn = void (*)(float*, int, const ViewChord*, int);
