// Ring removal on one -ln sinogram: the sorting, large and dead steps (see
// ring_removal.h for what each does and why the results are exact).
//
// Layout. The sinogram P is row-major (row = view), but every step works on
// columns (channels). Columns are taken kBlock at a time, so that each view's part
// of a block is one cache line and a block of the sinogram (m lines) stays in the
// second-level cache while its columns are sorted and put back:
//   gather  the block's keys, column by column in view order;
//   order   column c's views by rank (column-major, n x m);
//   sorted  the sorted keys row-major (m x n), rank r of every column in row r, so
//           that the median across channels walks memory in order.
// Keys are the floats as unsigned integers that order as the floats do, so the
// sort is a radix sort and the median compares integers.
#include "store/ring_removal.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

#include "common/checked_size.h"

namespace {

constexpr int kBlock = 16;         // columns per block: 64 bytes of each view
constexpr int kMaxWidth = 201;     // widest median across channels
constexpr int kDoubleTail = 512;   // doubles past the 6 n of per-channel measures
constexpr int kMaskRows = 3;       // per-channel marks: n bytes each

using ring_removal_detail::FromKey;
using ring_removal_detail::Key;

// Index j (any integer) mirrored into 0 .. n-1 about the end samples, which are
// not repeated: ... 2 1 | 0 1 .. n-1 | n-2 n-3 ...
int Mirror(long j, int n) {
  if (n == 1) return 0;
  const long period = 2L * n - 2;
  long k = j % period;
  if (k < 0) k += period;
  return static_cast<int>(k < n ? k : period - k);
}

// The running median of w values over a mirrored line; the window stays sorted,
// each step replaces the value that leaves by the value that comes. Values must
// be totally ordered by < (no NaN).
template <typename T>
void SlidingMedian(const T* in, int n, int w, T* out, T* line, T* window) {
  const int h = w / 2;
  for (int j = 0; j < n + w - 1; ++j) line[j] = in[Mirror(static_cast<long>(j) - h, n)];
  std::copy(line, line + w, window);
  std::sort(window, window + w);
  out[0] = window[h];
  for (int c = 1; c < n; ++c) {
    const T gone = line[c - 1], come = line[c - 1 + w];
    if (come > gone) {
      int k = static_cast<int>(std::lower_bound(window, window + w, gone) - window) + 1;
      for (; k < w && window[k] < come; ++k) window[k - 1] = window[k];
      window[k - 1] = come;
    } else if (come < gone) {
      int k = static_cast<int>(std::lower_bound(window, window + w, gone) - window);
      for (; k > 0 && window[k - 1] > come; --k) window[k] = window[k - 1];
      window[k] = come;
    }
    out[c] = window[h];
  }
}

// Marks the neighbours of every marked channel too.
void Dilate(unsigned char* mask, int n) {
  unsigned char before = 0;
  for (int c = 0; c < n; ++c) {
    const unsigned char here = mask[c], after = c + 1 < n ? mask[c + 1] : 0;
    mask[c] = before | here | after;
    before = here;
  }
}

// Sorts every column of P: keys by rank into s.sorted (row-major), views by rank
// into s.order.
void SortColumns(float* const* P, int n, int m, RingScratch& s) {
  const std::size_t um = static_cast<std::size_t>(m), un = static_cast<std::size_t>(n);
  std::uint32_t* g = s.gather.get();
  for (int c0 = 0; c0 < n; c0 += kBlock) {
    const int width = std::min(kBlock, n - c0);
    for (int v = 0; v < m; ++v) {
      const float* row = P[v] + c0;
      for (int b = 0; b < width; ++b) g[b * um + v] = Key(row[b]);
    }
    for (int b = 0; b < width; ++b)
      ring_removal_detail::SortColumn(g + b * um, m, g + b * um, s.order.get() + (c0 + b) * um, s.radix.get());
    for (int r = 0; r < m; ++r) {
      std::uint32_t* to = s.sorted.get() + r * un + c0;
      for (int b = 0; b < width; ++b) to[b] = g[b * um + r];
    }
  }
}

// Each row of s.sorted replaced by its median of w channels.
void MedianRows(int n, int m, int w, RingScratch& s) {
  std::uint32_t* line = s.line.get();
  std::uint32_t* window = line + n + kMaxWidth - 1;
  for (int r = 0; r < m; ++r) {
    std::uint32_t* row = s.sorted.get() + static_cast<std::size_t>(r) * n;
    ring_removal_detail::MedianAcross(row, n, w, row, line, window);
  }
}

// The values of s.sorted back into P, rank r of column c to the view of that rank;
// only the marked columns when mask is given. A block of columns at a time, rank
// by rank: each rank's keys of the block are one cache line, and the block of P
// the views scatter into stays in cache.
void PutBack(float* const* P, int n, int m, const unsigned char* mask, RingScratch& s) {
  const std::size_t um = static_cast<std::size_t>(m), un = static_cast<std::size_t>(n);
  for (int c0 = 0; c0 < n; c0 += kBlock) {
    int columns[kBlock];
    int width = 0;
    for (int c = c0; c < std::min(n, c0 + kBlock); ++c)
      if (mask == nullptr || mask[c] != 0) columns[width++] = c;
    for (int r = 0; r < m; ++r) {
      const std::uint32_t* from = s.sorted.get() + r * un;
      for (int b = 0; b < width; ++b) {
        const int c = columns[b];
        P[s.order[c * um + r]][c] = FromKey(from[c]);
      }
    }
  }
}

// The sum over ranks lo .. hi-1 of every column of s.sorted, as doubles in rank order.
void SumRanks(int n, int lo, int hi, const RingScratch& s, double* sum) {
  std::fill(sum, sum + n, 0.0);
  for (int r = lo; r < hi; ++r) {
    const std::uint32_t* row = s.sorted.get() + static_cast<std::size_t>(r) * n;
    for (int c = 0; c < n; ++c) sum[c] += static_cast<double>(FromKey(row[c]));
  }
}

// The median of the k values at v (reordered; k >= 1): the lower middle one, so
// one of the values, picked exactly.
double MedianOf(double* v, int k) {
  std::nth_element(v, v + (k - 1) / 2, v + k);
  return v[(k - 1) / 2];
}

// v, or 0 for infinities and NaN (nothing to learn from them; the medians and
// orders below need numbers).
double Finite(double v) { return v <= DBL_MAX && v >= -DBL_MAX ? v : 0.0; }

// The mean of every column over the views, summed in view order (Finite).
void ColumnMeans(const float* const* P, int n, int m, double* level) {
  std::fill(level, level + n, 0.0);
  for (int v = 0; v < m; ++v) {
    const float* row = P[v];
    for (int c = 0; c < n; ++c) level[c] += static_cast<double>(row[c]);
  }
  for (int c = 0; c < n; ++c) level[c] = Finite(level[c] / m);
}

// The guard: the columns that carry a stripe, so that a step leaves every other
// column as it came. On -ln values a stripe is a column (or a few neighbouring
// columns) whose level steps away from its neighbours' and back; object structure
// curves the level profile, and where it is sharp it kinks or steps at one side.
// So a group of k columns carries a stripe when its mean level departs from the
// straight lines through the nearest levels on its left, carried across it (the
// least departure from the lines through two of the three nearest), and likewise
// from those on its right, both the same way and
// both by more than kGuardSnr times their noise. The noise is the local spread of
// the single columns' departures (1.4826 times the median absolute departure over
// kRingLargeWidth columns: the normal distribution's standard deviation), scaled
// to a group of k by the variance of a line carried k columns on. Single columns
// are tested first; the later passes (single columns again, then groups of 2 ..
// kGuardMaxGroup) draw their lines through the nearest columns not yet marked, so
// that a stripe does not bend the line its neighbours are judged by. Levels beyond
// the ends are mirrored. Where the object curves, a line from either side misses
// a column alike, and so it misses the columns around it: both departures are
// taken less the curvature the group shares with its kCurveColumns neighbours on
// either side (the lower middle of their single departures). Returns how many
// columns are marked. scores, when given,
// receives each column's departure in units of its threshold in the first pass
// (the smaller of the two when both go the same way, else 0).
constexpr int kGuardMaxGroup = 4;
constexpr double kGuardSnr = 3.0;
constexpr double kMadToSigma = 1.4826;
constexpr int kGuardReach = 2 * kGuardMaxGroup;  // how far a line's columns are looked for
constexpr int kCurveColumns = 3;

int MarkStripeColumns(const double* level, int n, unsigned char* mask, double* work, double* scores = nullptr,
                      double snr = kGuardSnr) {
  std::fill(mask, mask + n, 0);
  if (scores != nullptr) std::fill(scores, scores + n, 0.0);
  if (n < 5) {  // too few columns to tell a stripe from the object: every column may be one
    std::fill(mask, mask + n, 1);
    return n;
  }
  unsigned char* before = mask + n;  // the marks of the passes before this one
  std::fill(before, before + n, 0);
  // The nearest column from j on (step -1 or 1) not marked before this pass, as an
  // unmirrored index; false when none lies within reach.
  auto kept = [&](long j, int step, long* at) {
    for (int k = 0; k < kGuardReach; ++k, j += step)
      if (before[Mirror(j, n)] == 0) {
        *at = j;
        return true;
      }
    return false;
  };
  // Departure of columns c .. c+k-1 from a line through two of the three nearest
  // kept columns from `from` on, going `step`: of the three lines, the one the
  // columns depart from least (a stripe among those three bends one or two of
  // them, not all; the first of equals).
  auto departure = [&](int c, int k, long from, int step, double* d, int lines = 3) {
    long at[3];
    if (!kept(from, step, &at[0]) || !kept(at[0] + step, step, &at[1]) || !kept(at[1] + step, step, &at[2]))
      return false;
    const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    double best = 0, size = DBL_MAX;
    for (int p = 0; p < lines; ++p) {
      const auto& pair = pairs[p];
      const long a1 = at[pair[0]], a2 = at[pair[1]];
      const double l1 = level[Mirror(a1, n)], l2 = level[Mirror(a2, n)];
      const double slope = (l1 - l2) / static_cast<double>(a1 - a2);
      double sum = 0;
      for (int x = c; x < c + k; ++x) sum += level[x] - (l1 + slope * static_cast<double>(x - a1));
      const double mean = sum / k, magnitude = mean < 0 ? -mean : mean;
      if (magnitude < size) {
        best = mean;
        size = magnitude;
      }
    }
    *d = best;
    return true;
  };
  double* spread = work;
  double* noise = work + n;
  double* line = noise + n;  // n + kRingLargeWidth - 1
  double* window = line + n + kRingLargeWidth - 1;
  for (int c = 0; c < n; ++c) {
    double d = 0;
    departure(c, 1, c - 1L, -1, &d, 1);  // the line through the two nearest
    spread[c] = d < 0 ? -d : d;
  }
  SlidingMedian(spread, n, kRingLargeWidth, noise, line, window);
  // Each single column's departure where both sides agree (the smaller), else 0:
  // where the object curves, neighbouring columns depart alike.
  double* single = spread;
  for (int c = 0; c < n; ++c) {
    double left = 0, right = 0;
    departure(c, 1, c - 1L, -1, &left);
    departure(c, 1, c + 1L, 1, &right);
    single[c] = left > 0 && right > 0 ? std::min(left, right) : left < 0 && right < 0 ? std::max(left, right) : 0.0;
  }
  // The curvature a group of columns c .. c+k-1 shares with its surroundings: the
  // lower middle of the single departures of the kCurveColumns columns on each side.
  auto curvature = [&](int c, int k) {
    double around[2 * kCurveColumns];
    for (int j = 0; j < kCurveColumns; ++j) {
      around[j] = single[Mirror(c - 1L - j, n)];
      around[kCurveColumns + j] = single[Mirror(static_cast<long>(c) + k + j, n)];
    }
    return MedianOf(around, 2 * kCurveColumns);
  };
  int marked = 0;
  const int passes[] = {1, 1, 2, 3, 4};
  for (int k : passes) {
    std::copy(mask, mask + n, before);
    const double a = (k + 1) / 2.0;
    const double scale = snr * kMadToSigma * std::sqrt(((1 + a) * (1 + a) + a * a + 1.0 / k) / 6.0);
    for (int c = 0; c + k <= n; ++c) {
      bool fresh = true;  // a group of columns none of which is marked yet
      for (int x = c; x < c + k; ++x) fresh = fresh && before[x] == 0;
      double left = 0, right = 0;
      if (!fresh || !departure(c, k, c - 1L, -1, &left) || !departure(c, k, c + static_cast<long>(k), 1, &right))
        continue;
      const double bend = curvature(c, k);
      left -= bend;
      right -= bend;
      const double threshold = scale * noise[c + k / 2];
      const bool up = left > 0 && right > 0, down = left < 0 && right < 0;
      if (scores != nullptr && k == 1 && (up || down) && threshold > 0) {  // the first pass's scores
        if (scores[c] == 0) scores[c] = (up ? std::min(left, right) : std::max(left, right)) / threshold;
      }
      if (!((left > threshold && right > threshold) || (left < -threshold && right < -threshold))) continue;
      for (int x = c; x < c + k; ++x) {
        marked += mask[x] == 0 ? 1 : 0;
        mask[x] = 1;
      }
    }
  }
  return marked;
}

// The sorting step on the marked columns: each is given, rank by rank, the median
// of w channels of its rank (the same value the median across the whole row gives
// there). Few marked columns take their medians one at a time; many, the running
// median along each rank's row.
void SortMarked(float* const* P, int n, int m, int w, int marked, RingScratch& s) {
  SortColumns(P, n, m, s);
  if (marked * 8 >= n) {
    MedianRows(n, m, w, s);
  } else {
    std::uint32_t* window = s.line.get();
    const int h = w / 2;
    const unsigned char* mask = s.mask.get();
    std::uint32_t* at = window + kMaxWidth;  // the medians of one rank, in the marked columns' order
    for (int r = 0; r < m; ++r) {
      std::uint32_t* row = s.sorted.get() + static_cast<std::size_t>(r) * n;
      int k = 0;
      for (int c = 0; c < n; ++c) {
        if (mask[c] == 0) continue;
        for (int j = 0; j < w; ++j) window[j] = row[Mirror(static_cast<long>(c) + j - h, n)];
        std::nth_element(window, window + h, window + w);
        at[k++] = window[h];
      }
      k = 0;
      for (int c = 0; c < n; ++c)
        if (mask[c] != 0) row[c] = at[k++];
    }
  }
  PutBack(P, n, m, s.mask.get(), s);
}

// Drops the marks of runs of marked columns whose departure is not there in most
// of the views (see SortingStep).
void KeepStripesOfEveryView(const float* const* P, int n, int m, const double* level, unsigned char* mask,
                            RingScratch& s);

// Sorting guarded: only the columns that carry a stripe are sorted and smoothed.
// The guard runs on the columns' mean levels; structure that lingers in a column
// over part of the turn (a sharp edge where its track turns) can pass it there,
// but a stripe is there in every view. So each run of marked columns is kept only
// where, over the blocks of views (see the run step), the median of its departure
// in each block goes the way of its departure over the whole scan by at least half
// as much (departures from the mean of the lines through the two columns on
// either side of the run, carried across it).
void SortingStep(float* const* P, int n, int m, int w, RingScratch& s) {
  double* level = s.values.get();
  unsigned char* mask = s.mask.get();
  ColumnMeans(P, n, m, level);
  MarkStripeColumns(level, n, mask, level + n);
  KeepStripesOfEveryView(P, n, m, level, mask, s);
  int marked = 0;
  for (int c = 0; c < n; ++c) marked += mask[c];
  if (marked > 0) SortMarked(P, n, m, w, marked, s);
}

// Large stripes: a run of channels whose level stands apart from the channels on
// both sides, moved back to them. On -ln values a gain error is an offset of the
// whole column, so the run's columns are shifted, not replaced; their order over
// the views is kept and the sorting step that follows evens out what remains.
//
// A column's level is the mean of its sorted values, the highest and lowest 5 %
// dropped. Object structure makes the level profile curve and bend, but it does
// not step: a stripe does, one way at one end of its run and back at the other.
// So each step between neighbouring levels is set against the local slope (the
// median of the kLargeSlopeWidth steps around it); a departure counts when it
// exceeds snr times the local noise (kLargeNoise times the median absolute
// departure over kRingLargeWidth edges) and its neighbouring edges do not depart
// the same way by half as much (a bend departs over several edges, a stripe's end
// at one). A departure followed within kLargeMaxRun channels by one of the other
// sign, of a size within a factor of two, encloses a run; each column of the run
// is shifted by its level's distance from the line between the levels of the kept
// columns on either side. When more than 1/kLargeMaxShareDivisor of the channels
// would be shifted, the steps are taken for structure and nothing is shifted.
constexpr int kLargeSlopeWidth = 7;
constexpr double kLargeNoise = 3.0;  // the departures' tails are heavier than Gaussian noise's
constexpr int kLargeMaxRun = 20;
constexpr int kLargeMinChannels = 16;
constexpr int kLargeMaxShareDivisor = 10;

void LargeStep(float* const* P, int n, int m, RingScratch& s) {
  if (n < kLargeMinChannels) return;
  SortColumns(P, n, m, s);
  const int drop = static_cast<int>(static_cast<long long>(m) * kRingDropPercent / 200);  // at each end
  double* level = s.values.get();
  double* step = level + n;     // step[c]: level[c + 1] - level[c] less the local slope, c < n - 1
  double* slope = step + n;
  double* spare = slope + n;
  double* line = spare + n;     // n + kRingLargeWidth - 1
  double* window = line + n + kRingLargeWidth - 1;
  SumRanks(n, drop, m - drop, s, level);
  const double count = m - 2 * drop;
  for (int c = 0; c < n; ++c) level[c] /= count;
  const int edges = n - 1;
  for (int c = 0; c < edges; ++c) {
    const double d = level[c + 1] - level[c];
    step[c] = d <= DBL_MAX && d >= -DBL_MAX ? d : 0.0;  // nothing to learn from infinities
  }
  SlidingMedian(step, edges, kLargeSlopeWidth, slope, line, window);
  for (int c = 0; c < edges; ++c) step[c] -= slope[c];
  std::copy(step, step + edges, spare);
  const double centre = MedianOf(spare, edges);
  for (int c = 0; c < edges; ++c) spare[c] = step[c] < centre ? centre - step[c] : step[c] - centre;
  SlidingMedian(spare, edges, kRingLargeWidth, slope, line, window);  // the local noise, in slope's place
  for (int c = 0; c < edges; ++c) slope[c] *= kRingSnr * kLargeNoise;
  const double* threshold = slope;

  // Runs: channel a .. b-1 between a step at edge a-1 and one at edge b-1.
  unsigned char* mask = s.mask.get();
  std::fill(mask, mask + n, 0);
  int marked = 0;
  int up = -1;  // the last unpaired step's edge
  for (int e = 0; e < edges; ++e) {
    const double d = step[e];
    if (!(d > threshold[e] || d < -threshold[e])) continue;
    // A bend of the profile departs from the slope over several edges one way; a
    // stripe's step does at one edge.
    const double half = d > 0 ? d / 2 : -d / 2;
    if ((e > 0 && (step[e - 1] > 0) == (d > 0) && (step[e - 1] > half || step[e - 1] < -half)) ||
        (e + 1 < edges && (step[e + 1] > 0) == (d > 0) && (step[e + 1] > half || step[e + 1] < -half))) {
      up = -1;
      continue;
    }
    // An edge whose outer neighbour goes back the other way by half as much is a
    // side of a one-channel stripe (whose other side may have stayed under the
    // threshold), not an end of a run.
    auto spike = [&](int edge, int outer) {
      if (outer < 0 || outer >= edges || (step[outer] > 0) == (step[edge] > 0)) return false;
      const double o = step[outer] < 0 ? -step[outer] : step[outer], x = step[edge] < 0 ? -step[edge] : step[edge];
      return o * 2 > x;
    };
    if (up >= 0 && e - up <= kLargeMaxRun && (d > 0) != (step[up] > 0) && !spike(up, up - 1) && !spike(e, e + 1)) {
      const double a = d < 0 ? -d : d, b = step[up] < 0 ? -step[up] : step[up];
      if (a <= 2 * b && b <= 2 * a) {
        for (int c = up + 1; c <= e; ++c) mask[c] = 1;
              marked += e - up;
        up = -1;
        continue;
      }
    }
    up = e;
  }
  if (marked == 0 || marked > n / kLargeMaxShareDivisor) return;
  for (int c = 0; c < n;) {
    if (mask[c] == 0) {
      ++c;
      continue;
    }
    const int left = c - 1;  // a run never touches either end: it lies between two edges
    int right = c;
    while (mask[right] != 0) ++right;
    for (int k = c; k < right; ++k) {
      const double t = static_cast<double>(k - left) / static_cast<double>(right - left);
      const double shift = level[k] - (level[left] + (level[right] - level[left]) * t);
      if (!(shift <= DBL_MAX && shift >= -DBL_MAX)) continue;
      for (int v = 0; v < m; ++v) P[v][k] = static_cast<float>(static_cast<double>(P[v][k]) - shift);
    }
    c = right;
  }
}

// Runs: a channel off or dead over a run of views only (a pixel that fails and
// recovers, a gain that jumps), found in blocks of views and corrected only there.
//
// The views are cut into blocks of at least kRunMinViews views (at most
// kRunBlocks). In each block the guard's test is run on the columns' mean levels
// over the block, giving every column a score: how far its level departs from
// both its neighbours' lines alike, in units of the block's threshold. A column's
// blocks are off where the score differs from the column's own reference by 1 or
// more: the reference is 0 when at least a quarter of its blocks are quiet (score
// under 1: the column is sound over part of the scan), else the median of its
// scores (the column is off over the whole scan, which the other steps handle; a
// run of blocks off from that is still corrected here). Runs of off blocks are
// joined across one sound block; runs shorter than kRunMinBlocks blocks, and a run
// over every block, are left. Each end of a run inside the scan is placed at the
// view where the column's difference from the mean of its two neighbours changes
// most (the split of the two blocks around the end that maximises the squared sum
// of the differences' departures from their mean over k (L - k), the first of
// equals), and the column's values over the run are interpolated linearly across
// from the nearest columns that are not off in the view's block.
constexpr int kRunBlocks = 32;
constexpr int kRunMinViews = 8;
constexpr int kRunMinBlocks = 2;

int RunBlocks(int m) { return std::min(kRunBlocks, m / kRunMinViews); }

// The first view of block b of nb (b = nb: the end).
int BlockStart(int b, int nb, int m) {
  return static_cast<int>(static_cast<long long>(b) * m / nb);
}

// The mean of every column over the views of block b of nb (Finite).
void BlockMeans(const float* const* P, int n, int m, int b, int nb, double* level) {
  const int first = BlockStart(b, nb, m), end = BlockStart(b + 1, nb, m);
  std::fill(level, level + n, 0.0);
  for (int v = first; v < end; ++v)
    for (int c = 0; c < n; ++c) level[c] += static_cast<double>(P[v][c]);
  for (int c = 0; c < n; ++c) level[c] = Finite(level[c] / (end - first));
}

// The departure of columns g0 .. g1-1 of the levels from the mean of the lines
// through the two columns on either side (mirrored at the ends), carried across.
double RunDeparture(const double* level, int n, int g0, int g1) {
  const double l1 = level[Mirror(g0 - 1L, n)], l2 = level[Mirror(g0 - 2L, n)];
  const double r1 = level[Mirror(static_cast<long>(g1), n)], r2 = level[Mirror(g1 + 1L, n)];
  double sum = 0;
  for (int x = g0; x < g1; ++x) {
    const double left = l1 + (l1 - l2) * static_cast<double>(x - g0 + 1);
    const double right = r1 + (r1 - r2) * static_cast<double>(g1 - x);
    sum += level[x] - (left + right) / 2;
  }
  return sum / (g1 - g0);
}

void KeepStripesOfEveryView(const float* const* P, int n, int m, const double* level, unsigned char* mask,
                            RingScratch& s) {
  const int nb = RunBlocks(m);
  if (nb < 4) return;
  double* means = s.blocks.get();  // nb x n
  for (int b = 0; b < nb; ++b) BlockMeans(P, n, m, b, nb, means + static_cast<std::size_t>(b) * n);
  double blocks[kRunBlocks];
  for (int g0 = 0; g0 < n;) {
    if (mask[g0] == 0) {
      ++g0;
      continue;
    }
    int g1 = g0;
    while (g1 < n && mask[g1] != 0) ++g1;
    if (g1 - g0 < n - 2) {  // lines to carry across
      const double whole = RunDeparture(level, n, g0, g1);
      for (int b = 0; b < nb; ++b) blocks[b] = RunDeparture(means + static_cast<std::size_t>(b) * n, n, g0, g1);
      const double typical = MedianOf(blocks, nb);
      const bool kept = whole > 0 ? typical * 2 >= whole : typical * 2 <= whole;
      if (!kept) std::fill(mask + g0, mask + g1, 0);
    }
    g0 = g1;
  }
}

// The view in first+1 .. end-1 where the column's differences d[first .. end-1]
// change level most (see above).
int ChangeView(const double* d, int first, int end) {
  const int L = end - first;
  double mean = 0;
  for (int v = first; v < end; ++v) mean += d[v];
  mean /= L;
  double sum = 0, best = -1;
  int at = first + L / 2;
  for (int k = 1; k < L; ++k) {
    sum += d[first + k - 1] - mean;
    const double score = sum * sum / (static_cast<double>(k) * static_cast<double>(L - k));
    if (score > best) {
      best = score;
      at = first + k;
    }
  }
  return at;
}

// Calls run(b, e) for each run of marked blocks b .. e-1 of column c (off is nb x n),
// in block order; run may clear the marks of its own run.
template <typename Run>
void ForEachMarkedRun(const unsigned char* off, int nb, int n, int c, Run run) {
  for (int b = 0; b < nb;) {
    if (off[static_cast<std::size_t>(b) * n + c] == 0) {
      ++b;
      continue;
    }
    int e = b;
    while (e < nb && off[static_cast<std::size_t>(e) * n + c] != 0) ++e;
    run(b, e);
    b = e;
  }
}

void RunStep(float* const* P, int n, int m, RingScratch& s) {
  const int nb = RunBlocks(m);
  if (nb < 4 || n < 5) return;
  double* level = s.values.get();
  double* scores = s.blocks.get();  // nb x n
  unsigned char* off = s.off.get();  // nb x n
  for (int b = 0; b < nb; ++b) {
    BlockMeans(P, n, m, b, nb, level);
    MarkStripeColumns(level, n, s.mask.get(), level + n, scores + static_cast<std::size_t>(b) * n);
  }
  double* column = level;  // nb scores of one column (the levels are done with)
  std::fill(off, off + static_cast<std::size_t>(nb) * n, 0);
  bool any = false;
  for (int c = 0; c < n; ++c) {
    int quiet = 0;
    for (int b = 0; b < nb; ++b) {
      column[b] = scores[static_cast<std::size_t>(b) * n + c];
      quiet += column[b] < 1 && column[b] > -1 ? 1 : 0;
    }
    const double reference = quiet * 4 >= nb ? 0.0 : MedianOf(column, nb);
    for (int b = 0; b < nb; ++b) {
      const double d = scores[static_cast<std::size_t>(b) * n + c] - reference;
      off[static_cast<std::size_t>(b) * n + c] = d >= 1 || d <= -1 ? 1 : 0;
    }
    // Join across one sound block; drop short runs and a run over every block.
    for (int b = 1; b + 1 < nb; ++b) {
      unsigned char& here = off[static_cast<std::size_t>(b) * n + c];
      if (here == 0 && off[static_cast<std::size_t>(b - 1) * n + c] != 0 && off[static_cast<std::size_t>(b + 1) * n + c] != 0)
        here = 2;  // joined (counts as off)
    }
    ForEachMarkedRun(off, nb, n, c, [&](int b, int e) {
      if (e - b < kRunMinBlocks || e - b == nb)
        for (int k = b; k < e; ++k) off[static_cast<std::size_t>(k) * n + c] = 0;
      else
        any = true;
    });
  }
  if (!any) return;
  double* d = s.along.get();  // the column's differences from its neighbours' mean, by view
  for (int c = 0; c < n; ++c) {
    ForEachMarkedRun(off, nb, n, c, [&](int b, int e) {
      // Views first .. end-1, the ends placed inside the blocks around them.
      const int lo = b > 0 ? BlockStart(b - 1, nb, m) : 0, hi = e < nb ? BlockStart(e + 1, nb, m) : m;
      for (int v = lo; v < hi; ++v)
        d[v] = static_cast<double>(P[v][c]) -
               (static_cast<double>(P[v][Mirror(c - 1L, n)]) + static_cast<double>(P[v][Mirror(c + 1L, n)])) / 2;
      const int first = b > 0 ? ChangeView(d, lo, BlockStart(b + 1, nb, m)) : 0;
      const int end = e < nb ? ChangeView(d, BlockStart(e - 1, nb, m), hi) : m;
      for (int v = first; v < end; ++v) {
        const std::size_t row = static_cast<std::size_t>(std::min(nb - 1, static_cast<int>(static_cast<long long>(v) * nb / m))) * n;
        int left = c - 1, right = c + 1;
        while (left >= 0 && off[row + left] != 0) --left;
        while (right < n && off[row + right] != 0) ++right;
        if (left < 0 && right >= n) break;
        double value;
        if (left < 0) {
          value = P[v][right];
        } else if (right >= n) {
          value = P[v][left];
        } else {
          const double a = P[v][left], z = P[v][right], t = static_cast<double>(c - left) / static_cast<double>(right - left);
          value = a + (z - a) * t;
        }
        P[v][c] = static_cast<float>(value);
      }
    });
  }
}

// Columns far too still or far too busy along the views, interpolated across from
// the nearest kept channels. Besides standing out from the other channels' ratios,
// a column's fluctuation must be under 1/kDeadFactor or over kDeadFactor times its
// neighbours'.
constexpr double kDeadFactor = 4.0;
void DeadStep(float* const* P, int n, int m, RingScratch& s) {
  double* sum = s.values.get();
  double* busy = sum + n;
  double* around = busy + n;
  double* ratio = around + n;
  double* sorted = ratio + n;
  double* line = sorted + n;
  double* window = line + n + kRingLargeWidth - 1;
  std::fill(busy, busy + n, 0.0);
  const int h = kRingMeanViews / 2;
  for (int v = 0; v < m; ++v) {
    std::fill(sum, sum + n, 0.0);
    for (int u = v - h; u <= v + h; ++u) {
      const float* row = P[Mirror(u, m)];
      for (int c = 0; c < n; ++c) sum[c] += static_cast<double>(row[c]);
    }
    const float* row = P[v];
    for (int c = 0; c < n; ++c) {
      const double d = static_cast<double>(row[c]) - sum[c] / kRingMeanViews;
      busy[c] += d < 0 ? -d : d;
    }
  }
  for (int c = 0; c < n; ++c)
    if (!(busy[c] <= DBL_MAX)) busy[c] = DBL_MAX;  // infinities and NaN: as busy as can be
  SlidingMedian(busy, n, kRingLargeWidth, around, line, window);
  for (int c = 0; c < n; ++c) ratio[c] = around[c] > 0 ? std::min(busy[c] / around[c], DBL_MAX) : 1.0;
  unsigned char* mask = s.mask.get();
  ring_removal_detail::FindStripes(ratio, n, kRingSnr, mask, sorted);
  // On data with little noise the ratios crowd so closely that stretches of
  // quieter object stand out; a dead or fluctuating channel differs by far more.
  for (int c = 0; c < n; ++c)
    if (ratio[c] * kDeadFactor > 1 && ratio[c] < kDeadFactor) mask[c] = 0;
  Dilate(mask, n);
  if (n < 4) return;
  mask[0] = mask[1] = mask[n - 2] = mask[n - 1] = 0;  // kept ends to interpolate from
  for (int c = 2; c < n - 2; ++c) {
    if (mask[c] == 0) continue;
    int left = c - 1, right = c + 1;
    while (mask[left] != 0) --left;
    while (mask[right] != 0) ++right;
    const double t = static_cast<double>(c - left) / static_cast<double>(right - left);
    for (int v = 0; v < m; ++v) {
      const double a = P[v][left], b = P[v][right];
      P[v][c] = static_cast<float>(a + (b - a) * t);
    }
  }
}

}  // namespace

namespace ring_removal_detail {

std::uint32_t Key(float v) {
  std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
  if (bits == 0x80000000u) bits = 0;  // -0 orders as +0
  const std::uint32_t negative = static_cast<std::uint32_t>(static_cast<std::int32_t>(bits) >> 31);
  return bits ^ (negative | 0x80000000u);
}

float FromKey(std::uint32_t k) {
  const std::uint32_t negative = (k & 0x80000000u) != 0 ? 0u : 0xFFFFFFFFu;
  return std::bit_cast<float>(k ^ (negative | 0x80000000u));
}

// Least significant byte first; each pass is stable, so equal keys keep the view
// order they started in. A byte that every key shares is skipped.
void SortColumn(const std::uint32_t* keys, int m, std::uint32_t* sortedKeys, std::uint32_t* views,
                std::uint32_t* tmp) {
  std::uint32_t count[4][256] = {};
  for (int i = 0; i < m; ++i) {
    const std::uint32_t k = keys[i];
    ++count[0][k & 255];
    ++count[1][(k >> 8) & 255];
    ++count[2][(k >> 16) & 255];
    ++count[3][k >> 24];
  }
  const std::uint32_t* fromKeys = keys;
  const std::uint32_t* fromViews = nullptr;  // null: views 0 .. m-1
  std::uint32_t* buffers[2] = {tmp, tmp + 2 * static_cast<std::size_t>(m)};
  int next = 0;
  for (int d = 0; d < 4; ++d) {
    const int shift = 8 * d;
    if (m == 0 || count[d][(keys[0] >> shift) & 255] == static_cast<std::uint32_t>(m)) continue;
    std::uint32_t at[256];
    std::uint32_t total = 0;
    for (int b = 0; b < 256; ++b) {
      at[b] = total;
      total += count[d][b];
    }
    std::uint32_t* toKeys = buffers[next];
    std::uint32_t* toViews = toKeys + m;
    for (int i = 0; i < m; ++i) {
      const std::uint32_t k = fromKeys[i];
      const std::uint32_t p = at[(k >> shift) & 255]++;
      toKeys[p] = k;
      toViews[p] = fromViews != nullptr ? fromViews[i] : static_cast<std::uint32_t>(i);
    }
    fromKeys = toKeys;
    fromViews = toViews;
    next ^= 1;
  }
  if (fromKeys != sortedKeys) std::memmove(sortedKeys, fromKeys, static_cast<std::size_t>(m) * sizeof(std::uint32_t));
  if (fromViews != nullptr)
    std::memcpy(views, fromViews, static_cast<std::size_t>(m) * sizeof(std::uint32_t));
  else
    for (int i = 0; i < m; ++i) views[i] = static_cast<std::uint32_t>(i);
}

void MedianAcross(const std::uint32_t* in, int n, int w, std::uint32_t* out, std::uint32_t* line,
                  std::uint32_t* window) {
  SlidingMedian(in, n, w, out, line, window);
}

// Sorted, a line fitted by least squares to the middle half (x = rank), and the
// extremes compared with the line's ends in units of the fitted span.
void FindStripes(const double* list, int n, double snr, unsigned char* mask, double* sorted) {
  std::fill(mask, mask + n, 0);
  if (n < 8) return;
  std::copy(list, list + n, sorted);
  std::sort(sorted, sorted + n);
  const int first = n / 4, end = n - n / 4 - 1;
  const double count = end - first;
  const double xm = (first + end - 1) / 2.0;
  double ym = 0;
  for (int i = first; i < end; ++i) ym += sorted[i];
  ym /= count;
  double sxx = 0, sxy = 0;
  for (int i = first; i < end; ++i) {
    const double dx = i - xm;
    sxx += dx * dx;
    sxy += dx * (sorted[i] - ym);
  }
  const double slope = sxy / sxx;
  const double start = ym - slope * xm;
  const double stop = start + slope * (n - 1);
  double span = stop - start;
  if (span < 0) span = -span;
  if (!(span >= 1e-6)) span = 1e-6;
  double above = sorted[n - 1] - stop, below = start - sorted[0];
  if (above < 0) above = -above;
  if (below < 0) below = -below;
  if (above / span >= snr) {
    const double upper = stop + span * snr * 0.5;
    for (int c = 0; c < n; ++c) mask[c] |= list[c] > upper ? 1 : 0;
  }
  if (below / span >= snr) {
    const double lower = start - span * snr * 0.5;
    for (int c = 0; c < n; ++c) mask[c] |= list[c] <= lower ? 1 : 0;
  }
}

}  // namespace ring_removal_detail

std::optional<RingRemoval> ParseRingsMode(const char* value) {
  using Kind = RingRemoval::Kind;
  if (value == nullptr || std::strcmp(value, "off") == 0) return RingRemoval{};
  if (std::strcmp(value, "all") == 0) return RingRemoval{Kind::kAll, kRingSortWidth};
  if (std::strncmp(value, "sort", 4) != 0) return std::nullopt;
  const char* p = value + 4;
  if (*p == '\0') return RingRemoval{Kind::kSort, kRingSortWidth};
  if (*p++ != ':' || *p == '\0') return std::nullopt;
  int w = 0;
  for (; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    w = w * 10 + (*p - '0');
    if (w > kMaxWidth) return std::nullopt;  // also ends long strings of digits
  }
  if (w < 3 || w % 2 == 0) return std::nullopt;
  return RingRemoval{Kind::kSort, w};
}

std::size_t RingScratchBytes(int n, int m) {
  const std::size_t un = static_cast<std::size_t>(n), um = static_cast<std::size_t>(m);
  const std::size_t words[] = {CheckedProduct(un, um), CheckedProduct(un, um), CheckedProduct(kBlock, um),
                               CheckedProduct(4, um), un + 2 * kMaxWidth};
  std::size_t total = 0;
  for (std::size_t w : words) {
    const std::size_t bytes = CheckedProduct(w, sizeof(std::uint32_t));
    if (total > SIZE_MAX - bytes) throw std::bad_alloc();
    total += bytes;
  }
  const std::size_t doubles = CheckedProduct(6, un) + kDoubleTail + CheckedProduct(kRunBlocks, un) + um;
  const std::size_t tail = CheckedProduct(doubles, sizeof(double)) + CheckedProduct(kMaskRows + kRunBlocks, un);
  if (total > SIZE_MAX - tail) throw std::bad_alloc();
  return total + tail;
}

std::unique_ptr<RingScratch> RingScratch::Make(int n, int m) {
  if (n < 1 || m < 1) return nullptr;
  try {
    RingScratchBytes(n, m);  // every product below fits
    const std::size_t un = static_cast<std::size_t>(n), um = static_cast<std::size_t>(m);
    auto s = std::make_unique<RingScratch>();
    s->sorted = std::make_unique_for_overwrite<std::uint32_t[]>(un * um);
    s->order = std::make_unique_for_overwrite<std::uint32_t[]>(un * um);
    s->gather = std::make_unique_for_overwrite<std::uint32_t[]>(kBlock * um);
    s->radix = std::make_unique_for_overwrite<std::uint32_t[]>(4 * um);
    s->line = std::make_unique_for_overwrite<std::uint32_t[]>(un + 2 * kMaxWidth);
    s->values = std::make_unique_for_overwrite<double[]>(6 * un + kDoubleTail);
    s->mask = std::make_unique_for_overwrite<unsigned char[]>(kMaskRows * un);
    s->blocks = std::make_unique_for_overwrite<double[]>(kRunBlocks * un);
    s->off = std::make_unique_for_overwrite<unsigned char[]>(kRunBlocks * un);
    s->along = std::make_unique_for_overwrite<double[]>(um);
    s->n_ = n;
    s->m_ = m;
    return s;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void RemoveRings(const RingRemoval& mode, float* const* P, int n, int m, RingScratch& scratch) {
  switch (mode.kind) {
    case RingRemoval::Kind::kOff:
      return;
    case RingRemoval::Kind::kSort:
      SortingStep(P, n, m, mode.width, scratch);
      return;
    case RingRemoval::Kind::kAll:
      RunStep(P, n, m, scratch);
      DeadStep(P, n, m, scratch);
      LargeStep(P, n, m, scratch);
      SortingStep(P, n, m, kRingAllSortWidth, scratch);
      return;
  }
}
