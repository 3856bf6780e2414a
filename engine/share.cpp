// The phases of one share. The share filters its views (one at a time by the
// scalar FFT, or several side by side in SIMD lanes: filter.h), quantises each
// filtered row against the share's largest magnitude, adds the views into its
// image in 32-bit fixed point (one at a time, row by row through the row kernel,
// or in groups through the tiled kernel: backproject_row.h, backproject_views.h)
// and scales the image to floats. Integer sums do not depend on their order, so
// both walks leave the same integers; the kernel table of the plan picks them.
#include "engine/share.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <new>

#include "common/checked_size.h"
#include "engine/backproject_row.h"
#include "engine/backproject_views.h"
#include "engine/filter.h"
#include "engine/full_turn.h"
#include "engine/geometry.h"

namespace {

// Largest finite magnitude a filtered value can have (it is a 32-bit float).
constexpr double kLargestFinite = 3.4028234663852886e38;
constexpr std::size_t kAlign = 64;
// Scratch pieces of at least kHugePiece bytes start on a boundary of kHugePage
// and fill whole multiples of it (the workspace asks for huge pages there): a
// share's transforms then run on physically contiguous memory of its own, with
// no page shared with another share, the same cache colouring for every share
// and one TLB entry per 2 MiB. Smaller pieces start on a cache line.
constexpr std::size_t kHugePage = std::size_t{1} << 21;
constexpr std::size_t kHugePiece = std::size_t{1} << 18;

// Where the tiled walk keeps its pieces in a share's scratch: the tables of one
// group (words per table: the kernel's), its chords, then the quantised row of
// the view being packed.
struct TiledLayout {
  std::size_t tables, chords, quantised, bytes;
  TiledLayout(int n, int group, int tableWords) {
    const std::size_t words = static_cast<std::size_t>(tableWords);
    tables = 0;
    chords = CheckedProduct(static_cast<std::size_t>(group), words, sizeof(std::uint32_t));
    quantised = chords + CheckedProduct(static_cast<std::size_t>(group), sizeof(ViewChord));
    bytes = quantised + CheckedProduct(static_cast<std::size_t>(n), sizeof(std::int32_t));
  }
};

// Views of share k of m views in K shares.
std::int64_t ShareViews(const Plan& plan, int k) {
  return (static_cast<std::int64_t>(plan.M) - k + plan.K - 1) / plan.K;
}

// Rows of the region a group of views sweeps between two looks at a stop request.
constexpr int kStopRows = 64;

// Moves the 32-bit sums of one block of views into the 64-bit accumulators.
void FlushIntoWide(float* image, std::int64_t* wide, std::size_t cells) {
  for (std::size_t c = 0; c < cells; ++c) {
    wide[c] += std::bit_cast<std::int32_t>(image[c]);
    image[c] = 0.0f;
  }
}

// View after view, row by row, through the row kernel.
void BackprojectViewByView(const Plan& plan, const Centre& centre, const Share& share, double A) {
  const int N = plan.N, M = plan.M, K = plan.K, k = share.k();
  const std::size_t cells = static_cast<std::size_t>(N) * static_cast<std::size_t>(N);
  float* const* const image = share.Image();
  std::int64_t* const wide = share.Wide();
  const BackprojectRowFn row = plan.kernels->row;
  Entry* table = ::new (static_cast<void*>(share.Scratch())) Entry[N + 2] + 1;  // entries -1 .. N
  table[N] = Entry{0, 0};
  table[-1].value = 0;
  int inBlock = 0;
  for (std::int64_t v = k; v < M && !share.Stopped(); v += K) {
    const float* q = share.FilteredRow(v);
    for (int j = N - 1; j >= 0; --j) {
      const std::int32_t a = Quantise(q[j], A);
      table[j] = Entry{a, table[j + 1].value - a};
    }
    table[-1].slope = table[0].value;
    const std::int32_t sin18 = plan.S18[v];
    const std::int32_t cos18 = plan.C18[v];
    std::int64_t base = RowBase18(sin18, cos18, plan.N1, centre.v1, centre.rc18);
    for (int i = centre.v1; i <= centre.v2; ++i, base -= sin18) {
      if (centre.dH[i] < 0) continue;
      BackprojectChord(image[i] + centre.H0[i], centre.dH[i] + 1,
                       base + static_cast<std::int64_t>(cos18) * centre.H0[i], cos18, table, row);
    }
    if (wide != nullptr && ++inBlock == kViewsPer32BitBlock) {
      FlushIntoWide(image[0], wide, cells);
      inBlock = 0;
    }
  }
  if (wide != nullptr) FlushIntoWide(image[0], wide, cells);
}

// Groups of views, each view's packed table built once, every chord receiving
// the whole group block by block. A group never spans two blocks of 4095 views,
// so the 32-bit cells are flushed exactly where the view-by-view walk flushes them.
void BackprojectTiled(const Plan& plan, const Centre& centre, const Share& share, double A) {
  const int N = plan.N, K = plan.K, k = share.k();
  const std::size_t cells = static_cast<std::size_t>(N) * static_cast<std::size_t>(N);
  const std::size_t words = static_cast<std::size_t>(plan.kernels->tableWords(N));
  const BackprojectViewsFn add = plan.kernels->addViews;
  float* const* const image = share.Image();
  std::int64_t* const wide = share.Wide();
  const std::int64_t views = ShareViews(plan, k);
  const int group = plan.group;
  const TiledLayout layout(N, group, plan.kernels->tableWords(N));
  std::byte* const scratch = share.Scratch();
  std::uint32_t* const tables = ::new (static_cast<void*>(scratch + layout.tables)) std::uint32_t[group * words];
  ViewChord* const chords = ::new (static_cast<void*>(scratch + layout.chords)) ViewChord[group];
  std::int32_t* const a = ::new (static_cast<void*>(scratch + layout.quantised)) std::int32_t[N];
  std::int64_t base[kGroupViews];
  std::int32_t sin18[kGroupViews];
  for (std::int64_t first = 0; first < views && !share.Stopped();) {
    const std::int64_t blockEnd = std::min(views, (first / kViewsPer32BitBlock + 1) * kViewsPer32BitBlock);
    const int count = static_cast<int>(std::min<std::int64_t>(group, blockEnd - first));
    for (int g = 0; g < count; ++g) {
      const std::int64_t v = k + (first + g) * K;
      const float* q = share.FilteredRow(v);
      for (int j = 0; j < N; ++j) a[j] = Quantise(q[j], A);
      plan.kernels->packTable(a, N, tables + g * words);
      sin18[g] = plan.S18[v];
      base[g] = RowBase18(plan.S18[v], plan.C18[v], plan.N1, centre.v1, centre.rc18);
      chords[g].table = tables + g * words;
      chords[g].step = plan.C18[v];
    }
    for (int i = centre.v1; i <= centre.v2; ++i) {
      if (centre.dH[i] < 0) continue;
      // A group sweeps the whole region: a stop is looked for every kStopRows rows.
      if ((i - centre.v1) % kStopRows == 0 && share.Stopped()) return;
      for (int g = 0; g < count; ++g)
        chords[g].y = base[g] - static_cast<std::int64_t>(i - centre.v1) * sin18[g] +
                      static_cast<std::int64_t>(chords[g].step) * centre.H0[i];
      add(image[i] + centre.H0[i], centre.dH[i] + 1, chords, count);
    }
    first += count;
    if (wide != nullptr && first == blockEnd) FlushIntoWide(image[0], wide, cells);
  }
}

}  // namespace

Share::Share(const Plan& plan, Workspace& ws, int k, PhaseClock* clock)
    : k_(k),
      P_(ws.P.rows()),
      Q_(ws.Q.rows()),
      image_(ws.F.rows() + static_cast<std::size_t>(k) * static_cast<std::size_t>(plan.N)),
      wide_(ws.W && ShareViews(plan, k) > kViewsPer32BitBlock
                ? ws.W.get() + static_cast<std::size_t>(k) * plan.N * plan.N
                : nullptr),
      scratch_(ScratchPiece(plan, ws, k)),
      largest_(&ws.largest[k]),
      clock_(clock),
      filterSeconds_(clock ? &clock->filterSeconds[static_cast<std::size_t>(k)] : nullptr),
      times_(clock && k == 0 ? &clock->times : nullptr),
      stop_(ws.stop) {}

std::size_t ScratchPieceAlign(std::size_t bytes) { return bytes >= kHugePiece ? kHugePage : kAlign; }

std::byte* ScratchPiece(const Plan& plan, const Workspace& ws, int k) {
  const std::size_t align = ScratchPieceAlign(plan.scratchBytes);
  std::byte* const block = ws.scratch.get();
  return block + (align - reinterpret_cast<std::uintptr_t>(block) % align) % align +
         static_cast<std::size_t>(k) * plan.scratchBytes;
}

std::size_t ShareScratchBytes(int n, int l, int group) {
  // The scalar filtering's padded row, or the lanes of the side-by-side one.
  const std::size_t filter = CheckedProduct(static_cast<std::size_t>(l), 2 * kMaxFilterLanes, sizeof(double));
  // The view-by-view walk's table, entries -1 .. n.
  const std::size_t table = CheckedProduct(static_cast<std::size_t>(n) + 2, sizeof(Entry));
  const std::size_t tiled = TiledLayout(n, group, LargestTableWords(n)).bytes;
  const std::size_t bytes = std::max({filter, table, tiled});
  const std::size_t align = ScratchPieceAlign(bytes);
  return (bytes + align - 1) / align * align;
}

// Q[v] = L * (P[v] convolved with the kernel) for the share's views, by padded
// transforms. The largest magnitude leaves out infinities and not-a-number values
// (Quantise maps them to +-1024 and 0).
void FilterShare(const Plan& plan, const Share& share) {
  const Stopwatch watch(share.Clock());
  const int N = plan.N, L = plan.L, M = plan.M, K = plan.K, k = share.k();
  const KernelTable& kernels = *plan.kernels;
  if (plan.turn == Turn::kFull) {
    const TurnLayout layout{plan.N, plan.pad};
    for (std::int64_t v = k; v < M; v += K)
      WeighRow(share.SinogramRowToWeigh(v), plan.detector, layout, plan.weights.get());
  }
  if (kernels.filterViews != nullptr) {
    const int lanes = kernels.filterLanes;
    double* const x = ::new (static_cast<void*>(share.Scratch())) double[FilterScratchDoubles(L, lanes)];
    const float* p[kMaxFilterLanes];
    float* q[kMaxFilterLanes];
    for (std::int64_t v = k; v < M && !share.Stopped();) {
      int count = 0;
      for (; count < lanes && v < M; ++count, v += K) {
        p[count] = share.SinogramRow(v);
        q[count] = share.FilteredRow(v);
      }
      kernels.filterViews(N, L, plan.E.get(), plan.G.get(), p, q, count, x);
    }
  } else {
    Complex* z = ::new (static_cast<void*>(share.Scratch())) Complex[L];
    for (std::int64_t v = k; v < M && !share.Stopped(); v += K)
      FilterView(N, L, plan.E.get(), plan.G.get(), share.SinogramRow(v), share.FilteredRow(v), z);
  }
  double largest = 0.0;
  for (std::int64_t v = k; v < M; v += K) {
    const float* q = share.FilteredRow(v);
    for (int j = 0; j < N; ++j) {
      const double magnitude = std::fabs(static_cast<double>(q[j]));
      if (magnitude > largest && magnitude <= kLargestFinite) largest = magnitude;
    }
  }
  share.Largest() = largest;
  if (share.FilterSeconds() != nullptr) *share.FilterSeconds() = watch.Seconds();
  if (share.Times() != nullptr) share.Times()->filter = *share.FilterSeconds();
}

void BackprojectShare(const Plan& plan, const Centre& centre, const Share& share) {
  const Stopwatch backproject(share.Clock());
  const int N = plan.N;
  const std::size_t cells = static_cast<std::size_t>(N) * static_cast<std::size_t>(N);
  float* const image = share.Image()[0];
  std::int64_t* const wide = share.Wide();
  ForEachMadeRun(N, centre, [&](std::size_t first, std::size_t end) { std::fill(image + first, image + end, 0.0f); });
  if (wide != nullptr) std::fill_n(wide, cells, std::int64_t{0});
  const double largest = share.Largest();
  if (largest != 0.0) {
    const double A = (1.0 / largest) * 1024.0;
    if (plan.kernels->addViews != nullptr) {
      BackprojectTiled(plan, centre, share, A);
    } else {
      BackprojectViewByView(plan, centre, share, A);
    }
  }
  if (share.Times() != nullptr) share.Times()->backproject = backproject.Seconds();
  const Stopwatch scale(share.Clock());

  // Undoes L, the quantisation 1024 / largest and the weight scale 512.
  const double D = std::ldexp((largest * plan.dt) / (static_cast<double>(plan.L) * plan.dr), -19);
  ForEachMadeRun(N, centre, [&](std::size_t first, std::size_t end) {
    if (wide != nullptr) {
      for (std::size_t c = first; c < end; ++c) image[c] = static_cast<float>(static_cast<double>(wide[c]) * D);
    } else {
      for (std::size_t c = first; c < end; ++c)
        image[c] = static_cast<float>(static_cast<double>(std::bit_cast<std::int32_t>(image[c])) * D);
    }
  });
  if (share.Times() != nullptr) share.Times()->scale = scale.Seconds();
}
