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
#include <pthread.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

#include "common/error.h"
#include "common/numbers.h"
#include "engine/backproject_row.h"
#include "engine/cbp.h"
#include "engine/cbp_internal.h"
#include "engine/fft.h"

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

std::size_t Product(std::size_t a, std::size_t b) {
  if (b != 0 && a > SIZE_MAX / b) throw std::bad_alloc();
  return a * b;
}

template <typename T>
std::unique_ptr<T[]> Obtain(std::size_t count) {
  return std::make_unique_for_overwrite<T[]>(count);
}

// Every buffer of the engine. Members are declared, and therefore obtained, in
// the set-up's order; the destructor releases them in exact reverse. A failure
// part-way releases what was already obtained before InitCBP returns null.
struct Buffers {
  Buffers(std::size_t n, std::size_t m, std::size_t k, std::size_t l, bool wide);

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
};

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
      W(wide ? Obtain<std::int64_t>(Product(Product(k, n), n)) : nullptr) {
  for (std::size_t r = 0; r < m; ++r) {
    P[r] = Pcells.get() + r * n;
    Q[r] = Qcells.get() + r * n;
  }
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
BackprojectRowFn backprojectRow = BackprojectRowFast;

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

// Worker k: filters its views (v = k, k + K, ...) into Q, back-projects them in
// fixed point into image k, and scales the image to floats.
void* CBP_thread(void* arg) {
  const int k = static_cast<int>(reinterpret_cast<std::intptr_t>(arg));
  const std::size_t cells = static_cast<std::size_t>(N) * static_cast<std::size_t>(N);
  float* image = F[k][0];

  // Phase 0. rc18 = 2^18 (r0 - 1) rounded; it is used only inside a non-empty
  // region, where -(N-1) <= r0 <= 0 keeps the conversion in range.
  const std::int64_t rc18 =
      v1 <= v2 ? static_cast<std::int64_t>(std::floor(std::ldexp(r0 - 1.0, 18) + 0.5)) : 0;
  std::fill_n(image, cells, 0.0f);
  const std::int64_t views = (static_cast<std::int64_t>(M) - k + K - 1) / K;
  std::int64_t* wide = views > kViewsPer32BitBlock ? W + k * cells : nullptr;
  if (wide != nullptr) std::fill_n(wide, cells, std::int64_t{0});

  // Phase 1: Q[v] = L * (P[v] convolved with the kernel), by padded transforms.
  Complex* z = ::new (static_cast<void*>(Z[k])) Complex[L];
  double largest = 0.0;
  for (std::int64_t v = k; v < M; v += K) {
    const float* p = P[v];
    for (int i = 0; i < Lh; ++i) z[i] = Complex{0.0, 0.0};
    for (int j = 0; j < N; ++j) z[Lh + j] = Complex{static_cast<double>(p[j]), 0.0};
    for (int i = Lh + N; i < L; ++i) z[i] = Complex{0.0, 0.0};
    FFT(L, E, z);
    for (int i = 0; i < L; ++i) {
      const Complex a = z[i];
      const Complex g = G[i];
      z[i] = Complex{a.re * g.re - a.im * g.im, a.im * g.re + a.re * g.im};
    }
    InverseFFT(L, E, z);
    float* q = Q[v];
    for (int j = 0; j < N; ++j) {
      q[j] = static_cast<float>(z[j].re);
      // Infinities and not-a-number values are left out of the largest
      // magnitude; Quantise maps them to +-1024 and 0.
      const double magnitude = std::fabs(static_cast<double>(q[j]));
      if (magnitude > largest && magnitude <= kLargestFinite) largest = magnitude;
    }
  }

  // Phase 2: back projection, skipped when every filtered value is 0.
  if (largest != 0.0) {
    const double A = (1.0 / largest) * 1024.0;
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
        BackprojectChord(F[k][i] + H0[i], dH[i] + 1,
                         base + static_cast<std::int64_t>(cos18) * H0[i], cos18, table,
                         backprojectRow);
      }
      if (wide != nullptr && ++inBlock == kViewsPer32BitBlock) {
        FlushIntoWide(image, wide, cells);
        inBlock = 0;
      }
    }
    if (wide != nullptr) FlushIntoWide(image, wide, cells);
  }

  // Phase 3: undo L, the quantisation 1024 / largest and the weight scale 512.
  const double D = std::ldexp((largest * dt) / (static_cast<double>(L) * dr), -19);
  if (wide != nullptr) {
    for (std::size_t c = 0; c < cells; ++c)
      image[c] = static_cast<float>(static_cast<double>(wide[c]) * D);
  } else {
    for (std::size_t c = 0; c < cells; ++c)
      image[c] = static_cast<float>(static_cast<double>(std::bit_cast<std::int32_t>(image[c])) * D);
  }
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

void UseBackprojectRow(BackprojectRowFn row) { backprojectRow = row; }

EngineState InspectCBP() {
  return EngineState{N, M, K, N1, Lh, L, v1, v2, dt, t0, r0, dr, E, G, H0, dH, Q};
}

float** InitCBP(int n, int m) {
  const int k = ReadThreadCount(m);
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
  const Region region = ComputeRegion(N, r0, H0, dH);
  v1 = region.v1;
  v2 = region.v2;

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
    const float* image = F[t][0];
    for (std::size_t c = 0; c < cells; ++c) image0[c] += image[c];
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
}
