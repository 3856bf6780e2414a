// -ln of a float, the same bits on every machine: the float nearest to the double
// nearest to -ln v, that is float(-RN(ln v)) with RN(ln v) the correctly rounded
// double. Wherever a C library's log is correctly rounded this equals
// float(-log(double(v))), the value the normalisation has always kept.
//
// Method. v = 2^e * m with m in [sqrt(1/2), sqrt(2)), both exact (a float widens
// to a normal double). ln v = e ln2 + ln m and ln m = 2 atanh(s) with
// s = (m - 1)/(m + 1), |s| <= 0.1716, so
//     ln m = 2 s (1 + u/3 + u^2/5 + ... ),   u = s^2 <= 0.02944.
// m - 1 is exact (m within a factor 2 of 1) and so is m + 1 (26 bits at most).
//
// First a double evaluation: twelve terms (truncation u^12/25 < 2^-65), ln 2 as a
// 40-bit part (e * hi exact for |e| <= 150) plus the rest. Its error is below
// 6.2 * 2^-53 of |ln v| (s, u, the Horner sum and the product each round once;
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
#include <limits>

#include "common/double_double.h"

namespace {

constexpr double kSqrt2 = 0x1.6a09e667f3bcdp+0;
constexpr double kLn2Hi40 = 0x1.62e42fefa4000p-1;
constexpr double kLn2Lo = -0x1.8432a1b0e2634p-43;
constexpr dd::DD kLn2 = {0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56};

// 1/(2k+1), k = 0..11, nearest doubles.
constexpr double kOddInverse[12] = {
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
    0x1.8618618618618p-5,
    0x1.642c8590b2164p-5,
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
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(static_cast<double>(v));
  int e = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
  double m = std::bit_cast<double>((bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL);
  if (m > kSqrt2) {
    m *= 0.5;
    ++e;
  }
  return Reduced{e, m};
}

}  // namespace

namespace minus_log_detail {

bool MinusLnFast(float v, float* out) {
  const Reduced r = Reduce(v);
  const double s = (r.m - 1.0) / (r.m + 1.0);
  const double u = s * s;
  double q = kOddInverse[11];
  for (int k = 10; k >= 0; --k) q = q * u + kOddInverse[k];
  const double lnm = (2.0 * s) * q;
  const double e = static_cast<double>(r.e);
  const double z = -(e * kLn2Hi40 + (e * kLn2Lo + lnm));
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
