// -ln of a float, the same bits on every machine: the float nearest to the double
// nearest to -ln v, that is float(-RN(ln v)) with RN(ln v) the correctly rounded
// double. Wherever a C library's log is correctly rounded this equals
// float(-log(double(v))), -ln taken in double and rounded to float once.
//
// Method. v = 2^e * m with m in [sqrt(1/2), sqrt(2)), both exact (a float widens
// to a normal double). ln v = e ln2 + ln m and ln m = 2 atanh(s) with
// s = (m - 1)/(m + 1), |s| <= 0.1716, so
//     ln m = 2 s (1 + u/3 + u^2/5 + ... ),   u = s^2 <= 0.02944.
// m - 1 is exact (m within a factor 2 of 1) and so is m + 1 (26 bits at most).
//
// First a double evaluation: ten terms (truncation u^10/21 < 2^-55), ln 2 as a
// 40-bit part (e * hi exact for |e| <= 150) plus the rest. Its error is below
// 6.6 * 2^-53 of |ln v| (s, u, the polynomial and the product each round once;
// e ln2 + ln m loses at most a factor 3 when e != 0 and ln m is near -ln2/2), so
// the double nearest to ln v lies within 2^-48 |z| of the computed z. When both
// ends of that interval round to the same float, that float is the result.
//
// Otherwise (about one float in 2^23), a double-double evaluation: the quotient
// with one correction step, 22 terms (truncation below 2^-117), ln 2 in two
// doubles (2^-107); error below 2^-100 of |ln v|. Its interval of 2^-95 |ln v|
// fixes the double nearest to ln v unless ln v lies within 2^-95 of a midpoint
// between doubles; the exhaustive check (tools/fidelity) finds no float where
// that happens, and the double-double sum's own rounding is kept if it ever did.
#include "common/minus_log.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "common/double_double.h"

namespace {

constexpr double kSqrt2 = 0x1.6a09e667f3bcdp+0;
constexpr double kLn2Hi40 = 0x1.62e42fefa4000p-1;
constexpr double kLn2Lo = -0x1.8432a1b0e2634p-43;
constexpr dd::DD kLn2 = {0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56};

// 1/(2k+1), k = 0..9, nearest doubles.
constexpr double kOddInverse[10] = {
    0x1.0000000000000p+0,
    0x1.5555555555555p-2,
    0x1.999999999999ap-3,
    0x1.2492492492492p-3,
    0x1.c71c71c71c71cp-4,
    0x1.745d1745d1746p-4,
    0x1.3b13b13b13b14p-4,
    0x1.1111111111111p-4,
    0x1.e1e1e1e1e1e1ep-5,
    0x1.af286bca1af28p-5,
};

// 1/(2k+1), k = 0..21, as double-doubles.
constexpr dd::DD kOddInverseDD[22] = {
    {0x1.0000000000000p+0, 0x0.0p+0},
    {0x1.5555555555555p-2, 0x1.5555555555555p-56},
    {0x1.999999999999ap-3, -0x1.999999999999ap-57},
    {0x1.2492492492492p-3, 0x1.2492492492492p-57},
    {0x1.c71c71c71c71cp-4, 0x1.c71c71c71c71cp-58},
    {0x1.745d1745d1746p-4, -0x1.745d1745d1746p-59},
    {0x1.3b13b13b13b14p-4, -0x1.3b13b13b13b14p-58},
    {0x1.1111111111111p-4, 0x1.1111111111111p-60},
    {0x1.e1e1e1e1e1e1ep-5, 0x1.e1e1e1e1e1e1ep-61},
    {0x1.af286bca1af28p-5, 0x1.af286bca1af28p-59},
    {0x1.8618618618618p-5, 0x1.8618618618618p-59},
    {0x1.642c8590b2164p-5, 0x1.642c8590b2164p-60},
    {0x1.47ae147ae147bp-5, -0x1.eb851eb851eb8p-61},
    {0x1.2f684bda12f68p-5, 0x1.2f684bda12f68p-59},
    {0x1.1a7b9611a7b96p-5, 0x1.1a7b9611a7b96p-61},
    {0x1.0842108421084p-5, 0x1.0842108421084p-60},
    {0x1.f07c1f07c1f08p-6, -0x1.f07c1f07c1f08p-61},
    {0x1.d41d41d41d41dp-6, 0x1.0750750750750p-60},
    {0x1.bacf914c1bad0p-6, -0x1.bacf914c1bad0p-60},
    {0x1.a41a41a41a41ap-6, 0x1.0690690690690p-60},
    {0x1.8f9c18f9c18fap-6, -0x1.f3831f3831f38p-61},
    {0x1.7d05f417d05f4p-6, 0x1.7d05f417d05f4p-62},
};

struct Reduced {
  int e;
  double m;
};

// v = 2^e * m, m in [sqrt(1/2), sqrt(2)); v finite and positive.
Reduced Reduce(float v) {
  // Without a branch: mantissas above sqrt(2)'s take the exponent of [1/2, 1).
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(static_cast<double>(v));
  const std::uint64_t fraction = bits & 0x000fffffffffffffULL;
  const std::uint64_t up = fraction > (std::bit_cast<std::uint64_t>(kSqrt2) & 0x000fffffffffffffULL);
  const int e = static_cast<int>((bits >> 52) & 0x7ff) - 1023 + static_cast<int>(up);
  return Reduced{e, std::bit_cast<double>(fraction | ((0x3ffULL - up) << 52))};
}

// The double evaluation z ~ -ln(2^e m) = -(e ln2 + ln m), for a double or for a
// vector of doubles (the same operations in each lane; operands by reference, as
// vectors wider than the base instruction set's registers are not passed by value).
template <class T>
[[gnu::always_inline]] inline void MinusLnDouble(const T& e, const T& m, T* z) {
  const T s = (m - 1.0) / (m + 1.0);
  const T u = s * s;
  // Estrin's scheme: short dependency chains; every rounding but the last sum's is
  // scaled by u or a power of it.
  const T u2 = u * u;
  const T u4 = u2 * u2;
  const T a0 = kOddInverse[0] + kOddInverse[1] * u;
  const T a1 = kOddInverse[2] + kOddInverse[3] * u;
  const T a2 = kOddInverse[4] + kOddInverse[5] * u;
  const T a3 = kOddInverse[6] + kOddInverse[7] * u;
  const T a4 = kOddInverse[8] + kOddInverse[9] * u;
  const T q = (a0 + u2 * a1) + u4 * ((a2 + u2 * a3) + u4 * a4);
  const T lnm = (2.0 * s) * q;
  *z = -(e * kLn2Hi40 + (e * kLn2Lo + lnm));
}

}  // namespace

namespace minus_log_detail {

bool MinusLnFast(float v, float* out) {
  const Reduced r = Reduce(v);
  double z;
  MinusLnDouble(static_cast<double>(r.e), r.m, &z);
  const double err = (z < 0 ? -z : z) * 0x1p-48;
  const float down = static_cast<float>(z - err);
  const float up = static_cast<float>(z + err);
  if (down != up) return false;
  *out = down;
  return true;
}

bool MinusLnAccurate(float v, float* out) {
  const Reduced r = Reduce(v);
  const dd::DD s = dd::Div(r.m - 1.0, r.m + 1.0);
  const dd::DD u = dd::Mul(s, s);
  dd::DD q = kOddInverseDD[21];
  for (int k = 20; k >= 0; --k) q = dd::Add(dd::Mul(q, u), kOddInverseDD[k]);
  dd::DD lnm = dd::Mul(q, s);
  lnm.hi *= 2.0;
  lnm.lo *= 2.0;
  const dd::DD ln = dd::Add(dd::Mul(kLn2, static_cast<double>(r.e)), lnm);
  double rounded;
  const bool decided = dd::RoundDD(ln, 0x1p-95, &rounded);
  if (!decided) rounded = ln.hi + ln.lo;
  *out = static_cast<float>(-rounded);
  return decided;
}

}  // namespace minus_log_detail

float MinusLnFloat(float v) {
  if (v == 1.0f) return -0.0f;  // -ln 1 is -0, as -log(1.0) gives
  if (v == std::numeric_limits<float>::infinity()) return -v;
  float result;
  if (!minus_log_detail::MinusLnFast(v, &result)) minus_log_detail::MinusLnAccurate(v, &result);
  return result;
}

namespace {

// MinusLnFast on kLanes values side by side, in the compiler's vector extensions
// (SSE2 on any x86-64, NEON on aarch64): each lane performs the scalar sequence of
// Reduce and MinusLnFast on the same operands, and the build keeps a*b+c unfused,
// so every lane's z, error bound and two roundings are the scalar ones bit for
// bit. Lanes the fast evaluation leaves undecided, and values that are not
// positive and finite, take the scalar route.
constexpr int kLanes = 4;
using Doubles = double __attribute__((vector_size(8 * kLanes)));
using Words = std::uint64_t __attribute__((vector_size(8 * kLanes)));
using Ints = std::int64_t __attribute__((vector_size(8 * kLanes)));
using Floats = float __attribute__((vector_size(4 * kLanes)));
using FloatBits = std::int32_t __attribute__((vector_size(4 * kLanes)));

// Fills out[0..kLanes) and returns true when every lane is positive, finite and
// decided by the fast evaluation; otherwise leaves out to the caller.
[[gnu::always_inline]] inline bool MinusLnLanes(const float* in, float* out) {
  Floats f;
  std::memcpy(&f, in, sizeof f);
  // Positive, finite and not 1 (false for NaN): 1 and infinity are MinusLnFloat's
  // own cases.
  const FloatBits ok = (f > 0.0f) & (f < std::numeric_limits<float>::infinity()) & (f != 1.0f);
  // Reduce without 64-bit integer compares or conversions, which SSE2 lacks: the
  // mantissa with exponent 0 is above sqrt(2) exactly when Reduce's fraction is
  // above sqrt(2)'s, halving it is exact, and the exponent field becomes a double
  // exactly through 2^52.
  const Doubles x = __builtin_convertvector(f, Doubles);
  const Words bits = reinterpret_cast<Words>(x);
  const Doubles m1 = reinterpret_cast<Doubles>((bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL);
  const Doubles up = reinterpret_cast<Doubles>((m1 > kSqrt2) & reinterpret_cast<Ints>(Doubles{} + 1.0));
  const Doubles m = m1 * (1.0 - 0.5 * up);
  const Doubles field = reinterpret_cast<Doubles>(((bits >> 52) & 0x7ff) | 0x4330000000000000ULL) - 0x1p52;
  const Doubles ed = (field - 1023.0) + up;
  Doubles z;
  MinusLnDouble(ed, m, &z);
  const Doubles abs_z = reinterpret_cast<Doubles>(reinterpret_cast<Words>(z) & 0x7fffffffffffffffULL);
  const Doubles err = abs_z * 0x1p-48;
  const Floats down = __builtin_convertvector(z - err, Floats);
  const Floats high = __builtin_convertvector(z + err, Floats);
  const FloatBits decided = ok & (down == high);
  for (int i = 0; i < kLanes; ++i)
    if (!decided[i]) return false;
  std::memcpy(out, &down, sizeof down);
  return true;
}

// The row loop, inlined into each instruction set's entry below.
[[gnu::always_inline]] inline void MinusLnRowLoop(float* values, std::size_t n) {
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    if (!MinusLnLanes(values + i, values + i))
      for (int k = 0; k < kLanes; ++k) values[i + k] = MinusLog(values[i + k]);
  }
  for (; i < n; ++i) values[i] = MinusLog(values[i]);
}

}  // namespace

void MinusLnRow(float* values, std::size_t n) { MinusLnRowLoop(values, n); }

#if defined(__x86_64__)
// The same vector code with AVX2 instructions: four doubles to a register instead
// of two, still one IEEE operation per scalar one.
__attribute__((target("avx2"))) void MinusLnRowAvx2(float* values, std::size_t n) {
  MinusLnRowLoop(values, n);
}
#endif
