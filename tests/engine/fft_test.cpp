// The radix-2 transform against its defining sums, and the kernels' values.
#include <bit>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine/fft.h"

namespace {

// Twiddle table as the engine builds it: W[k] = exp(i pi k / n).
std::vector<Complex> Twiddles(int n) {
  std::vector<Complex> w(n);
  const double step = 3.141592653589793 / n;
  for (int k = 0; k < n; ++k) w[k] = Complex{std::cos(k * step), std::sin(k * step)};
  return w;
}

std::vector<Complex> RandomSignal(int n, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<Complex> x(n);
  for (auto& c : x) c = Complex{u(rng), u(rng)};
  return x;
}

// sign -1: forward, +1: inverse; unscaled, in long double with exact-ish angles.
std::vector<std::complex<long double>> NaiveDft(const std::vector<Complex>& x, int sign) {
  const int n = static_cast<int>(x.size());
  const long double pi = std::numbers::pi_v<long double>;
  std::vector<std::complex<long double>> out(n);
  for (int k = 0; k < n; ++k) {
    std::complex<long double> s = 0;
    for (int t = 0; t < n; ++t) {
      const long double angle = sign * 2 * pi * static_cast<long double>((static_cast<long long>(k) * t) % n) / n;
      s += std::complex<long double>(x[t].re, x[t].im) * std::polar(1.0L, angle);
    }
    out[k] = s;
  }
  return out;
}

// Error bound of a radix-2 transform in double: each of the log2(n) stages adds
// a rounding of a few ulps to every value (the product with a rounded twiddle,
// then the sum), and no value exceeds the l1 norm of the input; 8 eps per stage
// is a safe constant that still fails on any wrong twiddle or index (errors of
// order 1).
double Tolerance(const std::vector<Complex>& x) {
  double l1 = 0;
  for (const auto& c : x) l1 += std::abs(c.re) + std::abs(c.im);
  return 8 * std::numeric_limits<double>::epsilon() * std::log2(x.size()) * l1;
}

TEST(FFT, LengthTwoIsOneButterflyBothWays) {
  const std::vector<Complex> w = Twiddles(2);
  for (auto* transform : {&FFT, &InverseFFT}) {
    Complex x[2] = {{3.0, -1.0}, {0.5, 2.0}};
    transform(2, w.data(), x);
    EXPECT_EQ(3.5, x[0].re);
    EXPECT_EQ(1.0, x[0].im);
    EXPECT_EQ(2.5, x[1].re);
    EXPECT_EQ(-3.0, x[1].im);
  }
}

TEST(FFT, BitReversalPermutation) {
  // n = 8: 1<->4 and 3<->6 exchange; 0, 2, 5, 7 stay.
  std::vector<Complex> x(8);
  for (int i = 0; i < 8; ++i) x[i] = Complex{double(i), 0.0};
  BitReversePermute(8, x.data());
  const double want8[] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(want8[i], x[i].re) << i;
  // Larger sizes against bit reversal done the slow way.
  for (int n : {2, 4, 16, 1024}) {
    const int bits = std::countr_zero(static_cast<unsigned>(n));
    std::vector<Complex> y(n);
    for (int i = 0; i < n; ++i) y[i] = Complex{double(i), 0.0};
    BitReversePermute(n, y.data());
    for (int i = 0; i < n; ++i) {
      int r = 0;
      for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
      ASSERT_EQ(double(r), y[i].re) << "n " << n << " position " << i;
    }
  }
}

TEST(FFT, ImpulseGivesOnesAndConstantGivesN) {
  for (int n : {2, 4, 8, 64, 1024}) {
    const std::vector<Complex> w = Twiddles(n);
    std::vector<Complex> impulse(n, Complex{0, 0});
    impulse[0] = Complex{1, 0};
    FFT(n, w.data(), impulse.data());
    for (int k = 0; k < n; ++k) {
      ASSERT_EQ(1.0, impulse[k].re) << n << " " << k;  // only zeros are ever added to the 1
      ASSERT_EQ(0.0, impulse[k].im) << n << " " << k;
    }
    std::vector<Complex> constant(n, Complex{1, 0});
    const double tol = Tolerance(constant);
    FFT(n, w.data(), constant.data());
    EXPECT_EQ(double(n), constant[0].re) << n;
    for (int k = 1; k < n; ++k) {
      ASSERT_NEAR(0.0, constant[k].re, tol) << n << " " << k;
      ASSERT_NEAR(0.0, constant[k].im, tol) << n << " " << k;
    }
  }
}

TEST(FFT, MatchesNaiveDftInLongDoubleBothWays) {
  std::mt19937 rng(7);
  for (int n : {2, 4, 8, 16, 128, 1024}) {
    const std::vector<Complex> w = Twiddles(n);
    const std::vector<Complex> x = RandomSignal(n, rng);
    const double tol = Tolerance(x);
    for (int sign : {-1, +1}) {
      std::vector<Complex> y = x;
      (sign < 0 ? FFT : InverseFFT)(n, w.data(), y.data());
      const auto want = NaiveDft(x, sign);
      for (int k = 0; k < n; ++k) {
        ASSERT_NEAR(double(want[k].real()), y[k].re, tol) << "n " << n << " sign " << sign << " k " << k;
        ASSERT_NEAR(double(want[k].imag()), y[k].im, tol) << "n " << n << " sign " << sign << " k " << k;
      }
    }
  }
}

TEST(FFT, ForwardThenInverseIsNTimesInput) {
  std::mt19937 rng(11);
  for (int n : {2, 8, 256, 4096}) {
    const std::vector<Complex> w = Twiddles(n);
    const std::vector<Complex> x = RandomSignal(n, rng);
    std::vector<Complex> y = x;
    FFT(n, w.data(), y.data());
    InverseFFT(n, w.data(), y.data());
    const double tol = 2 * n * Tolerance(x);  // two transforms, values grown by n
    for (int t = 0; t < n; ++t) {
      ASSERT_NEAR(n * x[t].re, y[t].re, tol) << n << " " << t;
      ASSERT_NEAR(n * x[t].im, y[t].im, tol) << n << " " << t;
    }
  }
}

constexpr double kPi2 = 9.869604401089358;
constexpr double kTwoPi2 = 19.739208802178716;
constexpr double kTrueTwoPi2 = 2 * std::numbers::pi * std::numbers::pi;

TEST(Kernels, EdgeValues) {
  struct Case { const char* name; double got, want; };
  const Case cases[] = {
      {"Ramachandran(0)", Ramachandran(0), 0.25},
      {"Ramachandran(1)", Ramachandran(1), -1.0 / kPi2},
      {"Ramachandran(-1)", Ramachandran(-1), -1.0 / kPi2},
      {"Ramachandran(2)", Ramachandran(2), 0.0},          // even offsets vanish
      {"Ramachandran(3)", Ramachandran(3), -1.0 / (kPi2 * 9.0)},
      {"Shepp(0)", Shepp(0), 2.0 / kPi2},
      {"Shepp(2)", Shepp(2), 2.0 / (-15.0 * kPi2)},
      {"Chesler(0)", Chesler(0), 0.07433940817883111},    // 1/8 - 1/(2 pi^2)
      {"Chesler(1)", Chesler(1), 0.011839408178831112},   // not the odd formula's -1/(2 pi^2)
      {"Chesler(-1)", Chesler(-1), 0.011839408178831112},
      {"Chesler(2)", Chesler(2), -5.0 / ((kTwoPi2 * 3.0) * 3.0)},
      {"Chesler(3)", Chesler(3), -1.0 / ((kTwoPi2 * 3.0) * 3.0)},
      {"Chesler(-3)", Chesler(-3), -1.0 / ((kTwoPi2 * 3.0) * 3.0)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, c.got) << c.name;
  // The same values in closed form, to the last few ulps.
  EXPECT_DOUBLE_EQ(-5.0 / (9.0 * kTrueTwoPi2), Chesler(2));
  EXPECT_DOUBLE_EQ(-1.0 / (9.0 * kTrueTwoPi2), Chesler(3));
  EXPECT_DOUBLE_EQ(0.125 - 1.0 / kTrueTwoPi2, Chesler(0));
  EXPECT_DOUBLE_EQ(0.0625 - 1.0 / kTrueTwoPi2, Chesler(1));
}

TEST(Kernels, EvenInOffsetAndCheslerIsTheSmoothedRamp) {
  for (int n = -300; n <= 300; ++n) {
    EXPECT_EQ(Ramachandran(n), Ramachandran(-n)) << n;
    EXPECT_EQ(Shepp(n), Shepp(-n)) << n;
    EXPECT_EQ(Chesler(n), Chesler(-n)) << n;
    const double smoothed = 0.25 * Ramachandran(n - 1) + 0.5 * Ramachandran(n) + 0.25 * Ramachandran(n + 1);
    EXPECT_NEAR(smoothed, Chesler(n), 1e-15 * std::abs(smoothed) + 1e-18) << n;
  }
}

}  // namespace
