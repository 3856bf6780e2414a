// Reconstruction engine: set-up and release, slice reconstruction, and the
// filtering and back-projection worker.
//
// Owns every buffer of the engine in one Buffers record, obtained by InitCBP and
// released by TermCBP, plus the per-slice scalars. CBP runs on the driver's thread:
// it writes the scalars and the chord table, starts workers 1 .. K-1, does worker
// 0's share itself, then joins the workers in order and adds their images into
// image 0. Worker k writes only its scratch row Z[k], its image, its wide
// accumulators and the Q rows of its own views (v = k mod K); everything else it
// reads is written only while no worker runs, and thread creation and joining
// order every hand-over. No locks, no atomics.
//
// Two paths give the same bits. The plain path filters one view at a time and
// adds view after view, row by row, through a row kernel. The fast path filters
// 4 or 8 views side by side (filter.h), then takes the views in groups: it builds
// each view's table once, and adds the whole group into each chord of the image
// in blocks of cells (backproject_views.h), so a block is loaded and stored once
// per group. Integer sums do not depend on their order, and the per-worker
// quantisation, scaling and the order of the float reduction are shared. Its
// kernels come in three sets (AVX-512, AVX2, and portable vector code), one
// chosen per run. The angles and the region depend only on the arguments of CBP, so they are kept
// from one call to the next while those stay the same.
#include <pthread.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

#include "common/error.h"
#include "common/huge_pages.h"
#include "common/numbers.h"
#include "engine/backproject_row.h"
#include "engine/backproject_views.h"
#include "engine/cbp.h"
#include "engine/cbp_internal.h"
#include "engine/fft.h"
#include "engine/filter.h"
#include "engine/isa.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kLn2 = 0.6931471805599453;
// Widest detector the engine sizes for; beyond it one image alone would need
// more than 2^60 bytes, so the set-up reports it as memory it cannot obtain.
constexpr int kMaxWidth = 1 << 28;
// Cells per rebased piece of a chord: a piece starts with a coordinate below
// 2^18 and moves at most 2^18 per cell, so it stays below 4097 * 2^18 < 2^31.
constexpr int kChordPiece = 4096;
// Largest finite magnitude a filtered value can have (it is a 32-bit float).
constexpr double kLargestFinite = 3.4028234663852886e38;
// Views the fast path adds into the image together: their packed tables (about
// 4 N bytes each) stay in the core's cache while the group sweeps the image.
constexpr int kGroupViews = 64;
// Most views filtered side by side (AVX-512: 8 lanes of 64-bit floats).
constexpr int kMaxFilterLanes = 8;
constexpr std::size_t kAlign = 64;
// Scratch pieces of at least kHugePiece bytes start on a boundary of kHugePage
// and fill whole multiples of it, each asked to be backed by huge pages: a
// worker's transforms then run on physically contiguous memory of their own,
// with no page shared with another worker, the same cache colouring for every
// worker and one TLB entry per 2 MiB. Smaller pieces start on a cache line.
constexpr std::size_t kHugePage = std::size_t{1} << 21;
constexpr std::size_t kHugePiece = std::size_t{1} << 18;

std::size_t Product(std::size_t a, std::size_t b) {
  if (b != 0 && a > SIZE_MAX / b) throw std::bad_alloc();
  return a * b;
}

std::size_t PieceAlign(std::size_t bytes) { return bytes >= kHugePiece ? kHugePage : kAlign; }

template <typename T>
std::unique_ptr<T[]> Obtain(std::size_t count) {
  return std::make_unique_for_overwrite<T[]>(count);
}

// Every buffer of the engine. Members are declared, and therefore obtained, in
// the set-up's order; the destructor releases them in exact reverse. A failure
// part-way releases what was already obtained before InitCBP returns null.
struct Buffers {
  Buffers(std::size_t n, std::size_t m, std::size_t k, std::size_t l, bool wide);
  // Bytes of fast-path scratch per worker: the lanes of the filtering, later the
  // packed tables of one group, its quantised row and its chords.
  static std::size_t ScratchBytes(std::size_t n, std::size_t m, std::size_t k, std::size_t l);

  std::unique_ptr<pthread_t[]> T;       // K handles, entry 0 unused
  std::unique_ptr<float*[]> P;          // M row pointers
  std::unique_ptr<float[]> Pcells;      // M N floats
  std::unique_ptr<Complex[]> E;         // L twiddles
  std::unique_ptr<Complex*[]> Z;        // K row pointers
  std::unique_ptr<std::byte[]> Zbytes;  // K L complex values, later also the tables
  std::unique_ptr<Complex[]> G;         // L values: transformed kernel
  std::unique_ptr<float*[]> Q;          // M row pointers
  std::unique_ptr<float[]> Qcells;      // M N floats
  std::unique_ptr<std::int32_t[]> H0;   // N
  std::unique_ptr<std::int32_t[]> dH;   // N
  std::unique_ptr<float**[]> F;         // K image row tables
  std::unique_ptr<float*[]> Frows;      // K N row pointers
  std::unique_ptr<float[]> Fcells;      // K N N cells
  std::unique_ptr<std::int64_t[]> W;    // K N N, only with > 4095 views per worker
  std::unique_ptr<std::int32_t[]> S18;  // M: sin18 of each view, kept between slices
  std::unique_ptr<std::int32_t[]> C18;  // M: cos18 of each view
  std::unique_ptr<std::byte[]> Sbytes;  // K ScratchBytes, aligned pieces (PieceAlign)
  std::unique_ptr<double[]> filterSeconds;  // K: each worker's filtering time, last slice
  std::size_t scratchBytes;
  std::byte* scratch(std::size_t t) const;
};

std::size_t Buffers::ScratchBytes(std::size_t n, std::size_t m, std::size_t k, std::size_t l) {
  const std::size_t views = std::min<std::size_t>(kGroupViews, (m + k - 1) / k);
  const std::size_t lanes = Product(Product(l, 2 * kMaxFilterLanes), sizeof(double));
  const std::size_t words = static_cast<std::size_t>(
      std::max(PackedTableWords(static_cast<int>(n)), PairTableWords(static_cast<int>(n))));
  const std::size_t tables = Product(Product(views, words), sizeof(std::uint32_t)) +
                             Product(n, sizeof(std::int32_t)) + Product(views, sizeof(ViewChord));
  const std::size_t bytes = std::max(lanes, tables);
  const std::size_t align = PieceAlign(bytes);
  return (bytes + align - 1) / align * align;
}

std::byte* Buffers::scratch(std::size_t t) const {
  const std::size_t align = PieceAlign(scratchBytes);
  const auto base = reinterpret_cast<std::uintptr_t>(Sbytes.get());
  return Sbytes.get() + ((base + align - 1) / align * align - base) + t * scratchBytes;
}

Buffers::Buffers(std::size_t n, std::size_t m, std::size_t k, std::size_t l, bool wide)
    : T(Obtain<pthread_t>(k)),
      P(Obtain<float*>(m)),
      Pcells(Obtain<float>(Product(m, n))),
      E(Obtain<Complex>(l)),
      Z(Obtain<Complex*>(k)),
      Zbytes(Obtain<std::byte>(Product(Product(k, l), sizeof(Complex)))),
      G(Obtain<Complex>(l)),
      Q(Obtain<float*>(m)),
      Qcells(Obtain<float>(Product(m, n))),
      H0(Obtain<std::int32_t>(n)),
      dH(Obtain<std::int32_t>(n)),
      F(Obtain<float**>(k)),
      Frows(Obtain<float*>(Product(k, n))),
      Fcells(Obtain<float>(Product(Product(k, n), n))),
      W(wide ? Obtain<std::int64_t>(Product(Product(k, n), n)) : nullptr),
      S18(Obtain<std::int32_t>(m)),
      C18(Obtain<std::int32_t>(m)),
      Sbytes(Obtain<std::byte>(Product(k, ScratchBytes(n, m, k, l)) + PieceAlign(ScratchBytes(n, m, k, l)))),
      filterSeconds(Obtain<double>(k)),
      scratchBytes(ScratchBytes(n, m, k, l)) {
  for (std::size_t r = 0; r < m; ++r) {
    P[r] = Pcells.get() + r * n;
    Q[r] = Qcells.get() + r * n;
  }
  if (PieceAlign(scratchBytes) == kHugePage) PreferHugePages(scratch(0), k * scratchBytes);
  for (std::size_t t = 0; t < k; ++t) {
    // The scratch rows are raw storage; each phase of a worker creates the
    // objects it uses there (complex values, then table entries).
    Z[t] = ::new (static_cast<void*>(Zbytes.get() + t * l * sizeof(Complex))) Complex[l];
    F[t] = Frows.get() + t * n;
    for (std::size_t r = 0; r < n; ++r) F[t][r] = Fcells.get() + (t * n + r) * n;
  }
}

// Engine state. Trivially destructible on purpose: Error may end the process from
// a worker while others still run, and exit must not tear down live buffers.
Buffers* buffers = nullptr;
pthread_t* T = nullptr;
float** P = nullptr;
float** Q = nullptr;
Complex* E = nullptr;
Complex* G = nullptr;
Complex** Z = nullptr;
float*** F = nullptr;
std::int32_t* H0 = nullptr;
std::int32_t* dH = nullptr;
std::int64_t* W = nullptr;
std::int32_t* S18 = nullptr;
std::int32_t* C18 = nullptr;
BackprojectRowFn backprojectRow = BackprojectRowFast;
bool fastPath = true;     // false: the plain path through backprojectRow
int requestedIsa = -1;    // UseFastPath's choice; -1: the widest supported
Isa isa = Isa::kPortable; // the fast path's instruction set for this run

CBPTimes times;           // written by worker 0 and CBP, both on the calling thread

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The fast path's kernels for one instruction set.
struct FastKernels {
  void (*filter)(int, int, const Complex*, const Complex*, const float* const*, float* const*, int, double*);
  int (*tableWords)(int);
  void (*pack)(const std::int32_t*, int, std::uint32_t*);
  BackprojectViewsFn add;
};

#if defined(__x86_64__)
int PackedWords(int n) { return PackedTableWords(n); }
#endif
int PairWords(int n) { return PairTableWords(n); }

FastKernels KernelsFor(Isa chosen) {
  switch (chosen) {
#if defined(__x86_64__)
    case Isa::kAvx512: return FastKernels{FilterViewsAvx512, PackedWords, PackTable, BackprojectViewsAvx512};
    case Isa::kAvx2: return FastKernels{FilterViewsAvx2, PackedWords, PackTable, BackprojectViewsAvx2};
#endif
    default: break;
  }
  return FastKernels{FilterViewsPortable, PairWords, PackPairTable, BackprojectViewsPortable};
}

// What the angles and the region were last computed for.
bool anglesKept = false, regionKept = false;
double anglesT0, regionR0;

int N, M, K;                // set by InitCBP
int N1, Lh, L, v1, v2;      // set by CBP
double dt, t0, r0, dr;      // set by CBP

// Moves the 32-bit sums of one block of views into the 64-bit accumulators.
void FlushIntoWide(float* image, std::int64_t* wide, std::size_t cells) {
  for (std::size_t c = 0; c < cells; ++c) {
    wide[c] += std::bit_cast<std::int32_t>(image[c]);
    image[c] = 0.0f;
  }
}

// Phase 1 of worker k: Q[v] = L * (P[v] convolved with the kernel) for its views,
// by padded transforms. Returns the largest finite magnitude of the filtered
// values; infinities and not-a-number values are left out of it (Quantise maps
// them to +-1024 and 0).
double Filter(int k, std::byte* scratch) {
  if (fastPath) {
    const FastKernels kernels = KernelsFor(isa);
    const int lanes = FilterLanes(isa);
    double* const x = ::new (static_cast<void*>(scratch)) double[FilterScratchDoubles(L, lanes)];
    const float* p[kMaxFilterLanes];
    float* q[kMaxFilterLanes];
    for (std::int64_t v = k; v < M;) {
      int count = 0;
      for (; count < lanes && v < M; ++count, v += K) {
        p[count] = P[v];
        q[count] = Q[v];
      }
      kernels.filter(N, L, E, G, p, q, count, x);
    }
  } else {
    Complex* z = ::new (static_cast<void*>(Z[k])) Complex[L];
    for (std::int64_t v = k; v < M; v += K) FilterView(N, L, E, G, P[v], Q[v], z);
  }
  double largest = 0.0;
  for (std::int64_t v = k; v < M; v += K) {
    const float* q = Q[v];
    for (int j = 0; j < N; ++j) {
      const double magnitude = std::fabs(static_cast<double>(q[j]));
      if (magnitude > largest && magnitude <= kLargestFinite) largest = magnitude;
    }
  }
  return largest;
}

// Phase 2 on the plain path: view after view, row by row, through the row kernel.
void BackprojectPlain(int k, double A, std::int64_t rc18, std::int64_t* wide) {
  const std::size_t cells = static_cast<std::size_t>(N) * static_cast<std::size_t>(N);
  float* image = F[k][0];
  Entry* table = ::new (static_cast<void*>(Z[k])) Entry[N + 2] + 1;  // entries -1 .. N
  table[N] = Entry{0, 0};
  table[-1].value = 0;
  int inBlock = 0;
  for (std::int64_t v = k; v < M; v += K) {
    const float* q = Q[v];
    for (int j = N - 1; j >= 0; --j) {
      const std::int32_t a = Quantise(q[j], A);
      table[j] = Entry{a, table[j + 1].value - a};
    }
    table[-1].slope = table[0].value;
    const double theta = static_cast<double>(v) * dt + t0;
    const std::int32_t sin18 = Fixed18(std::sin(theta));
    const std::int32_t cos18 = Fixed18(std::cos(theta));
    std::int64_t base = RowBase18(sin18, cos18, N1, v1, rc18);
    for (int i = v1; i <= v2; ++i, base -= sin18) {
      if (dH[i] < 0) continue;
      BackprojectChord(F[k][i] + H0[i], dH[i] + 1, base + static_cast<std::int64_t>(cos18) * H0[i], cos18,
                       table, backprojectRow);
    }
    if (wide != nullptr && ++inBlock == kViewsPer32BitBlock) {
      FlushIntoWide(image, wide, cells);
      inBlock = 0;
    }
  }
  if (wide != nullptr) FlushIntoWide(image, wide, cells);
}

// Phase 2 on the fast path: groups of views, each view's packed table built once,
// every chord receiving the whole group block by block. A group never spans two
// blocks of 4095 views, so the 32-bit cells are flushed exactly where the plain
// path flushes them.
void BackprojectTiled(int k, double A, std::int64_t rc18, std::int64_t* wide, std::byte* scratch) {
  const std::size_t cells = static_cast<std::size_t>(N) * static_cast<std::size_t>(N);
  const FastKernels kernels = KernelsFor(isa);
  const std::size_t words = static_cast<std::size_t>(kernels.tableWords(N));
  const std::int64_t views = (static_cast<std::int64_t>(M) - k + K - 1) / K;
  // Laid out in the scratch as Buffers::ScratchBytes sized it.
  const int group = static_cast<int>(std::min<std::int64_t>(kGroupViews, (static_cast<std::int64_t>(M) + K - 1) / K));
  std::uint32_t* const tables = ::new (static_cast<void*>(scratch)) std::uint32_t[group * words];
  ViewChord* const chords = ::new (static_cast<void*>(tables + group * words)) ViewChord[group];
  std::int32_t* const a = ::new (static_cast<void*>(chords + group)) std::int32_t[N];
  std::int64_t base[kGroupViews];
  std::int32_t sin18[kGroupViews];
  for (std::int64_t first = 0; first < views;) {
    const std::int64_t blockEnd = std::min(views, (first / kViewsPer32BitBlock + 1) * kViewsPer32BitBlock);
    const int count = static_cast<int>(std::min<std::int64_t>(group, blockEnd - first));
    for (int g = 0; g < count; ++g) {
      const std::int64_t v = k + (first + g) * K;
      const float* q = Q[v];
      for (int j = 0; j < N; ++j) a[j] = Quantise(q[j], A);
      kernels.pack(a, N, tables + g * words);
      sin18[g] = S18[v];
      base[g] = RowBase18(S18[v], C18[v], N1, v1, rc18);
      chords[g].table = tables + g * words;
      chords[g].step = C18[v];
    }
    for (int i = v1; i <= v2; ++i) {
      if (dH[i] < 0) continue;
      for (int g = 0; g < count; ++g)
        chords[g].y = base[g] - static_cast<std::int64_t>(i - v1) * sin18[g] +
                      static_cast<std::int64_t>(chords[g].step) * H0[i];
      kernels.add(F[k][i] + H0[i], dH[i] + 1, chords, count);
    }
    first += count;
    if (wide != nullptr && first == blockEnd) FlushIntoWide(F[k][0], wide, cells);
  }
}

// Worker k: filters its views (v = k, k + K, ...) into Q, back-projects them in
// fixed point into image k, and scales the image to floats.
void* CBP_thread(void* arg) {
  const int k = static_cast<int>(reinterpret_cast<std::intptr_t>(arg));
  const std::size_t cells = static_cast<std::size_t>(N) * static_cast<std::size_t>(N);
  float* image = F[k][0];
  std::byte* const scratch = buffers->scratch(static_cast<std::size_t>(k));

  // Phase 0. rc18 = 2^18 (r0 - 1) rounded; it is used only inside a non-empty
  // region, where -(N-1) <= r0 <= 0 keeps the conversion in range.
  const std::int64_t rc18 =
      v1 <= v2 ? static_cast<std::int64_t>(std::floor(std::ldexp(r0 - 1.0, 18) + 0.5)) : 0;
  std::fill_n(image, cells, 0.0f);
  const std::int64_t views = (static_cast<std::int64_t>(M) - k + K - 1) / K;
  std::int64_t* wide = views > kViewsPer32BitBlock ? W + k * cells : nullptr;
  if (wide != nullptr) std::fill_n(wide, cells, std::int64_t{0});

  auto clock = std::chrono::steady_clock::now();
  const double largest = Filter(k, scratch);
  const double filterTime = Seconds(clock);
  clock = std::chrono::steady_clock::now();

  // Phase 2: back projection, skipped when every filtered value is 0.
  if (largest != 0.0) {
    const double A = (1.0 / largest) * 1024.0;
    if (fastPath) {
      BackprojectTiled(k, A, rc18, wide, scratch);
    } else {
      BackprojectPlain(k, A, rc18, wide);
    }
  }

  const double backprojectTime = Seconds(clock);
  clock = std::chrono::steady_clock::now();

  // Phase 3: undo L, the quantisation 1024 / largest and the weight scale 512.
  const double D = std::ldexp((largest * dt) / (static_cast<double>(L) * dr), -19);
  if (wide != nullptr) {
    for (std::size_t c = 0; c < cells; ++c)
      image[c] = static_cast<float>(static_cast<double>(wide[c]) * D);
  } else {
    for (std::size_t c = 0; c < cells; ++c)
      image[c] = static_cast<float>(static_cast<double>(std::bit_cast<std::int32_t>(image[c])) * D);
  }
  buffers->filterSeconds[k] = filterTime;
  if (k == 0) times = CBPTimes{filterTime, backprojectTime, Seconds(clock), 0.0, filterTime};
  return nullptr;
}

}  // namespace

int TransformHalf(int n) {
  return static_cast<int>(std::ldexp(1.0, static_cast<int>(std::ceil(std::log(n) / kLn2))));
}

int ReadThreadCount(int m) {
  int k = 2;
  if (const char* text = std::getenv("CBP_THREADS")) {
    if (!ReadIntPrefix(text, &k) || k < 1) Error("bad number of CBP_THREADS.");
  }
  if (m < k) Error("bad number of CBP_THREADS.");
  return k;
}

Region ComputeRegion(int n, double r0, std::int32_t* H0, std::int32_t* dH) {
  const double f = (n - 1) * 0.5;
  const double R = f - std::fabs(r0 + f);
  // A centre off the detector row (R < 0, or not a number) gives no rows; said
  // here so that ceil(f - R) is never converted to int out of range.
  if (!(R >= 0.0)) return Region{0, -1};
  const Region region{static_cast<int>(std::ceil(f - R)), static_cast<int>(f + R)};
  double t = f - region.v1;
  for (int i = region.v1; i <= region.v2; ++i, t -= 1.0) {
    const double w = std::sqrt(R * R - t * t);
    H0[i] = static_cast<std::int32_t>(std::ceil(f - w));
    dH[i] = static_cast<std::int32_t>(f + w) - H0[i];
  }
  return region;
}

std::int32_t Fixed18(double x) {
  if (x != x) return 0;  // sin and cos of an infinite angle
  return static_cast<std::int32_t>(std::floor(std::ldexp(x, 18) + 0.5));
}

std::int64_t RowBase18(std::int32_t sin18, std::int32_t cos18, int n1, int v1, std::int64_t rc18) {
  // In 32 bits (sin18 - cos18) n1 alone overflows from about 5800 channels; 64 bits
  // give the same value wherever 32 bits did not overflow, division included.
  return ((static_cast<std::int64_t>(sin18) - cos18) * n1 + 1) / 2 -
         static_cast<std::int64_t>(v1) * sin18 - rc18;
}

std::int32_t Quantise(float q, double A) {
  const double a = std::floor(static_cast<double>(q) * A + 0.5);
  if (a >= -1024.0 && a <= 1024.0) return static_cast<std::int32_t>(a);
  // Only values left out of the largest magnitude get here: an infinity goes to
  // the end of the range with its sign, not-a-number to 0.
  if (a > 0.0) return 1024;
  if (a < 0.0) return -1024;
  return 0;
}

void BackprojectChord(float* cells, int count, std::int64_t y, std::int32_t step,
                      const Entry* table, BackprojectRowFn row) {
  while (count > 0) {
    const int piece = std::min(count, kChordPiece);
    row(cells, piece, static_cast<std::int32_t>(y & ((1 << 18) - 1)), step, table + (y >> 18));
    cells += piece;
    count -= piece;
    y += static_cast<std::int64_t>(piece) * step;
  }
}

void UseBackprojectRow(BackprojectRowFn row) {
  backprojectRow = row;
  fastPath = false;
}

void UseFastPath(Isa chosen) {
  fastPath = true;
  requestedIsa = static_cast<int>(chosen);
  if (buffers != nullptr) isa = std::min(chosen, SupportedIsa());
}

void UseFastPath() {
  fastPath = true;
  requestedIsa = -1;
  if (buffers != nullptr) isa = ReadIsaLimit();
}

Isa FastPathIsa() { return isa; }

CBPTimes LastCBPTimes() { return times; }

EngineState InspectCBP() {
  return EngineState{N, M, K, N1, Lh, L, v1, v2, dt, t0, r0, dr, E, G, H0, dH, Q};
}

float** InitCBP(int n, int m) {
  const int k = ReadThreadCount(m);
  const Isa limit = ReadIsaLimit();
  if (n < 1 || n > kMaxWidth) return nullptr;
  const int lh = TransformHalf(n);
  const int l = 2 * lh;
  const bool wide = (static_cast<std::int64_t>(m) + k - 1) / k > kViewsPer32BitBlock;
  try {
    buffers = std::make_unique<Buffers>(n, m, k, l, wide).release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  T = buffers->T.get();
  P = buffers->P.get();
  Q = buffers->Q.get();
  E = buffers->E.get();
  G = buffers->G.get();
  Z = buffers->Z.get();
  F = buffers->F.get();
  H0 = buffers->H0.get();
  dH = buffers->dH.get();
  W = buffers->W.get();
  S18 = buffers->S18.get();
  C18 = buffers->C18.get();
  isa = requestedIsa < 0 ? limit : std::min(static_cast<Isa>(requestedIsa), SupportedIsa());
  anglesKept = regionKept = false;

  // Twiddles and the kernel in one pass; offset i = k - lh sits at index k, so
  // offset 0 is in the middle and offset -lh at index 0.
  const double step = kPi / l;
  for (int i = 0; i < l; ++i) {
    E[i] = Complex{std::cos(i * step), std::sin(i * step)};
    Z[0][i] = Complex{Chesler(i - lh), 0.0};
  }
  FFT(l, E, Z[0]);
  std::copy_n(Z[0], l, G);
  N = n;
  M = m;
  K = k;
  return P;
}

float** CBP(double dr_arg, double r0_arg, double t0_arg) {
  float** const result = F[0];
  dr = dr_arg;
  r0 = r0_arg;
  t0 = t0_arg;
  Lh = TransformHalf(N);
  L = 2 * Lh;
  N1 = N - 1;
  dt = kPi / static_cast<double>(M);
  // The region and the angles depend only on r0 and t0 (N and M are fixed for
  // the run): kept while the same values come again, compared bit for bit.
  if (!regionKept || std::bit_cast<std::uint64_t>(r0) != std::bit_cast<std::uint64_t>(regionR0)) {
    const Region region = ComputeRegion(N, r0, H0, dH);
    v1 = region.v1;
    v2 = region.v2;
    regionR0 = r0;
    regionKept = true;
  }
  if (!anglesKept || std::bit_cast<std::uint64_t>(t0) != std::bit_cast<std::uint64_t>(anglesT0)) {
    for (int v = 0; v < M; ++v) {
      const double theta = static_cast<double>(v) * dt + t0;
      S18[v] = Fixed18(std::sin(theta));
      C18[v] = Fixed18(std::cos(theta));
    }
    anglesT0 = t0;
    anglesKept = true;
  }

  if (K <= 1) {
    CBP_thread(nullptr);
    return result;
  }
  for (int t = 1; t < K; ++t) {
    if (pthread_create(&T[t], nullptr, CBP_thread, reinterpret_cast<void*>(static_cast<std::intptr_t>(t))) != 0)
      Error("can not create CBP_thread.");
  }
  CBP_thread(nullptr);
  const std::size_t cells = static_cast<std::size_t>(N) * static_cast<std::size_t>(N);
  float* image0 = F[0][0];
  for (int t = 1; t < K; ++t) {
    if (pthread_join(T[t], nullptr) != 0) Error("can not join CBP_thread.");
    const auto clock = std::chrono::steady_clock::now();
    const float* image = F[t][0];
    for (std::size_t c = 0; c < cells; ++c) image0[c] += image[c];
    times.reduce += Seconds(clock);
    times.filterSlowest = std::max(times.filterSlowest, buffers->filterSeconds[t]);
  }
  return result;
}

void TermCBP() {
  std::unique_ptr<Buffers> owner(std::exchange(buffers, nullptr));
  owner.reset();
  T = nullptr;
  P = Q = nullptr;
  E = G = nullptr;
  Z = nullptr;
  F = nullptr;
  H0 = dH = nullptr;
  W = nullptr;
  S18 = C18 = nullptr;
  anglesKept = regionKept = false;
}
