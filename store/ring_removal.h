// Ring removal: stripes in one slice's -ln sinogram (a channel whose response
// drifted away from what the I0 images recorded, a dead or saturated channel) are
// evened out before filtering, so they do not become rings about the axis.
//
// Four steps, each on one sinogram alone (no neighbouring slices):
//   sorting  the columns that carry a stripe (the guard, below) are sorted over
//            the views; in that sorted space each rank is smoothed across channels
//            by a median of W channels; the smoothed values go back to the views
//            they came from. Every other column is left bit for bit.
//   runs     a channel off or dead over a run of views only: in blocks of views
//            (up to 32, at least 8 views each) the guard's test scores each
//            column's level against its neighbours'; the blocks that stand off
//            from the column's own reference (0 when it is sound over a quarter of
//            the blocks, else its median score) form runs, whose ends are placed at
//            the view where the column's difference from its neighbours changes
//            most, and the column is interpolated across from its neighbours there.
//   large    the level of each column (mean of its sorted values, the highest and
//            lowest 5 % dropped); where the level profile steps away at one
//            channel and back within 20 channels, the steps standing out from the
//            local slope against the local noise, the run between is a stripe and
//            each of its columns is shifted back to the line between its kept
//            neighbours' levels (on -ln values a gain error is an offset). Nothing
//            is shifted when the runs would cover more than 10 % of the channels.
//   dead     the fluctuation of each column along the views (sum of absolute
//            differences from a mean over 11 views) against the median of 61
//            neighbours' fluctuations; columns that stand out either way (dead:
//            far too still; fluctuating: far too busy) by more than a factor of 4
//            from their neighbours' median, and their neighbours, are
//            interpolated linearly across from the nearest kept channels.
// The guard: a column (or up to 4 neighbouring ones) carries a stripe when its
// mean level departs from the lines through its neighbours' levels on both sides,
// the same way, by more than 3 times the local noise, less the curvature it shares
// with its surroundings, and the departure is there in most blocks of views.
// The dead step finds the columns that stand out by sorting its measure, fitting
// a line to the middle half and keeping what lies beyond the fitted ends by more
// than 3/2 of the fitted span (when the extreme lies 3 spans beyond). "all" runs
// runs, dead, large, then a sorting step of 9 channels: the large step has taken
// the wide stripes, and a wider median smooths the object near sharp features more.
//
// Unusable pixels (zero or saturated counts) are repaired before -ln, when the
// rows are read (store/pixel_repair.h), under any mode but off.
//
// Every result is determined bit for bit by the sinogram: the sort is a total
// order (value, then view index; -0 counts as +0), medians select one of the
// values, and the few sums and quotients are IEEE double operations in a fixed
// order. No library maths, no instruction-set dependent path.
//
// Threads: a RingScratch belongs to one slice in flight; RemoveRings touches only
// its sinogram and its scratch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

struct RingRemoval {
  enum class Kind { kOff, kSort, kAll };
  Kind kind = Kind::kOff;
  int width = 21;  // channels of the sorting step's median (odd, 3 .. 201)
  bool on() const { return kind != Kind::kOff; }
};

// The chain of "all": runs, dead, large, then sorting with these settings.
constexpr int kRingSortWidth = 21;    // "sort"'s median, channels
constexpr int kRingAllSortWidth = 9;  // the sorting step of "all" (large stripes are the large step's)
constexpr int kRingLargeWidth = 61;   // dead step's median and large step's noise, channels
constexpr double kRingSnr = 3.0;      // how far a stripe stands out, in units of the noise
constexpr int kRingMeanViews = 11;    // dead step's mean along the views
constexpr int kRingDropPercent = 10;  // large step's trimmed share of each column (half at each end)

// QUELMO_RINGS: null (unset) or "off"; "sort" or "sort:W" (W odd, 3 .. 201,
// decimal digits only); "all". Anything else: nullopt (the caller says
// "bad QUELMO_RINGS.").
std::optional<RingRemoval> ParseRingsMode(const char* value);

// Bytes of a RingScratch for n channels and m views (any mode but off; off needs
// none). Throws std::bad_alloc when the size does not fit std::size_t.
std::size_t RingScratchBytes(int n, int m);

class RingScratch {
 public:
  // Scratch for sinograms of n channels and m views; null when memory cannot be
  // obtained or a size is out of range.
  static std::unique_ptr<RingScratch> Make(int n, int m);
  RingScratch() = default;  // empty; Make gives one its blocks
  int n() const { return n_; }
  int m() const { return m_; }

  // Blocks, in the order they are obtained (see ring_removal.cpp for their use).
  std::unique_ptr<std::uint32_t[]> sorted;  // m x n keys, row r: rank r of every column
  std::unique_ptr<std::uint32_t[]> order;   // n x m views, column c's views by rank
  std::unique_ptr<std::uint32_t[]> gather;  // block columns x m keys, in view order
  std::unique_ptr<std::uint32_t[]> radix;   // 4 m: keys and views, twice
  std::unique_ptr<std::uint32_t[]> line;    // n + 402 keys: one row mirrored at both ends, the window
  std::unique_ptr<double[]> values;         // 6 n + 512: per-channel measures, a mirrored list
  std::unique_ptr<unsigned char[]> mask;    // 3 n: per-channel marks
  std::unique_ptr<double[]> blocks;         // 32 n: per-block scores of every channel
  std::unique_ptr<unsigned char[]> off;     // 32 n: per-block marks of every channel
  std::unique_ptr<double[]> along;          // m: one channel's measure by view

 private:
  int n_ = 0, m_ = 0;
};

// Removes stripes from the sinogram P (m rows of n floats, row j = view j), in
// place, as the mode says; nothing for off. The scratch must be made for these n
// and m; its contents on entry do not matter.
void RemoveRings(const RingRemoval& mode, float* const* P, int n, int m, RingScratch& scratch);

namespace ring_removal_detail {
// The order-preserving key of a float (-0 maps to +0's key) and back.
std::uint32_t Key(float v);
float FromKey(std::uint32_t k);

// Sorts the m keys (key, view = 0 .. m-1) by key, ties by view: writes the sorted
// keys and the views. tmp: 4 m words.
void SortColumn(const std::uint32_t* keys, int m, std::uint32_t* sortedKeys, std::uint32_t* views,
                std::uint32_t* tmp);

// out[c] = median of in[c - w/2 .. c + w/2], indices mirrored at both ends
// (... in[2] in[1] | in[0] .. in[n-1] | in[n-2] in[n-3] ...). w odd; line: n + w - 1
// words; window: w words. out may be in.
void MedianAcross(const std::uint32_t* in, int n, int w, std::uint32_t* out, std::uint32_t* line,
                  std::uint32_t* window);

// The stripe finder of the dead step: mask[c] = 1 where list[c]
// stands out, else 0 (all 0 for fewer than 8 entries). sorted: n doubles.
void FindStripes(const double* list, int n, double snr, unsigned char* mask, double* sorted);
}  // namespace ring_removal_detail
