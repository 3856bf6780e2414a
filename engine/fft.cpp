// Radix-2 decimation-in-time transform and the filter kernels.
//
// The transform is a bit-reversal permutation followed by log2(n) butterfly
// stages. Both directions share every step except the twiddle product, so their
// rounding is the same apart from the sign of the angle.
#include "engine/fft.h"

#include <utility>

namespace {

// pi^2 and 2 pi^2 as the nearest doubles.
constexpr double kPi2 = 9.869604401089358;
constexpr double kTwoPi2 = 19.739208802178716;

template <bool kInverse>
void Transform(int n, const Complex* W, Complex* x) {
  BitReversePermute(n, x);
  // Butterflies, half-span m = 1, 2, 4, ... n/2. The twiddle loop is outside so
  // each twiddle exp(i pi j / m) = W[j * (n / m)] is fetched once per stage.
  for (int m = 1; m < n; m <<= 1) {
    const int stride = n / m;
    for (int jw = 0; jw < m; ++jw) {
      const Complex w = W[jw * stride];
      for (int g = jw; g < n; g += 2 * m) {
        const Complex a = x[g];
        const Complex b = x[g + m];
        Complex t;
        if constexpr (kInverse) {  // t = w b
          t.re = w.re * b.re - w.im * b.im;
          t.im = w.re * b.im + w.im * b.re;
        } else {  // t = conj(w) b
          t.re = w.re * b.re + w.im * b.im;
          t.im = w.re * b.im - w.im * b.re;
        }
        x[g + m] = Complex{a.re - t.re, a.im - t.im};
        x[g] = Complex{a.re + t.re, a.im + t.im};
      }
    }
  }
}

}  // namespace

void BitReversePermute(int n, Complex* x) {
  // j is the reverse of i, kept as a running counter: stepping i down by one is a
  // decrement of the reversed bits, done from the top bit down (a bit that turns
  // from 0 to 1 is a borrow into the next lower bit). 0 and n-1 never move.
  int j = n - 1;
  for (int i = n - 2; i >= 1; --i) {
    int bit = n >> 1;
    j ^= bit;
    while (j & bit) {
      bit >>= 1;
      j ^= bit;
    }
    if (j > i) std::swap(x[i], x[j]);
  }
}

void FFT(int n, const Complex* W, Complex* x) { Transform<false>(n, W, x); }

void InverseFFT(int n, const Complex* W, Complex* x) { Transform<true>(n, W, x); }

double Ramachandran(int n) {
  if (n == 0) return 0.25;
  if (n % 2 == 0) return 0.0;
  const double d = n;
  return -1.0 / (kPi2 * (d * d));
}

double Shepp(int n) {
  const double d = n;
  return 2.0 / ((1.0 - d * (4.0 * d)) * kPi2);
}

// 1/4 Ramachandran(n-1) + 1/2 Ramachandran(n) + 1/4 Ramachandran(n+1). At 0 and
// +-1 two odd neighbours meet, so the sum has its own values there: 1/8 - 1/(2 pi^2)
// and 1/16 - 1/(2 pi^2), kept as the nearest doubles.
double Chesler(int n) {
  if (n == 0) return 0.07433940817883111;
  if (n == 1 || n == -1) return 0.011839408178831112;
  const double d = n;
  if (n % 2 != 0) return -1.0 / ((kTwoPi2 * d) * d);
  const double n2 = d * d;  // exact below 2^26 in magnitude, and no int overflow
  return -(n2 + 1.0) / ((kTwoPi2 * (n2 - 1.0)) * (n2 - 1.0));
}
