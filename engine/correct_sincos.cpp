// Correctly rounded sine and cosine of a double.
//
// Method. The angle is reduced exactly to x = q*pi/2 + t, |t| <= pi/4, t a
// double-double within 2^-103 of itself (angle_reduction.cpp). On that interval
// t^2 <= 0.617 and the Taylor series
//     sin t = t (1 - t^2/3! + t^4/5! - ...),   cos t = 1 - t^2/2! + t^4/4! - ...
// reach 2^-110 after the terms in t^28 (sine) and t^30 (cosine). They are summed
// by Horner's rule in double-double with 1/n! as double-doubles, which keeps the
// whole error below 2^-100 of the result (the quadrant's cosine is at least
// cos(pi/4) and its sine is t times a factor in [0.9, 1]). The quadrant then picks
// and signs the pair: (sin, cos) of q*pi/2 + t is (S, C), (C, -S), (-S, -C), (-C, S).
//
// Rounding: a value known within 2^-95 of its magnitude has one nearest double
// unless it lies that close to a midpoint between doubles. Such angles are rare
// (about 2^-42 of all); the exhaustive check (tools/fidelity) finds none among the
// twiddles of transforms up to 2^21 points or the angles it covers, and the
// double-double sums' own roundings are used if one ever occurs.
//
// Tiny angles: for |x| < 2^-27, x^3/6 is below a quarter ulp of x and x^2/2 below
// a quarter ulp of 1, so the results are x and 1 (the identity keeps the sign of
// a zero angle, as sin does).
#include "engine/correct_sincos.h"

#include "engine/angle_reduction.h"

namespace {

// 1/n!, n = 0..31, as double-doubles (tools/constants/make_constants.py).
constexpr dd::DD kInverseFactorial[32] = {
    {0x1.0000000000000p+0, 0x0.0p+0},  // 1/0!
    {0x1.0000000000000p+0, 0x0.0p+0},  // 1/1!
    {0x1.0000000000000p-1, 0x0.0p+0},  // 1/2!
    {0x1.5555555555555p-3, 0x1.5555555555555p-57},  // 1/3!
    {0x1.5555555555555p-5, 0x1.5555555555555p-59},  // 1/4!
    {0x1.1111111111111p-7, 0x1.1111111111111p-63},  // 1/5!
    {0x1.6c16c16c16c17p-10, -0x1.f49f49f49f49fp-65},  // 1/6!
    {0x1.a01a01a01a01ap-13, 0x1.a01a01a01a01ap-73},  // 1/7!
    {0x1.a01a01a01a01ap-16, 0x1.a01a01a01a01ap-76},  // 1/8!
    {0x1.71de3a556c734p-19, -0x1.c154f8ddc6c00p-73},  // 1/9!
    {0x1.27e4fb7789f5cp-22, 0x1.cbbc05b4fa99ap-76},  // 1/10!
    {0x1.ae64567f544e4p-26, -0x1.c062e06d1f209p-80},  // 1/11!
    {0x1.1eed8eff8d898p-29, -0x1.2aec959e14c06p-83},  // 1/12!
    {0x1.6124613a86d09p-33, 0x1.f28e0cc748ebep-87},  // 1/13!
    {0x1.93974a8c07c9dp-37, 0x1.05d6f8a2efd1fp-92},  // 1/14!
    {0x1.ae7f3e733b81fp-41, 0x1.1d8656b0ee8cbp-97},  // 1/15!
    {0x1.ae7f3e733b81fp-45, 0x1.1d8656b0ee8cbp-101},  // 1/16!
    {0x1.952c77030ad4ap-49, 0x1.ac981465ddc6cp-103},  // 1/17!
    {0x1.6827863b97d97p-53, 0x1.eec01221a8b0bp-107},  // 1/18!
    {0x1.2f49b46814157p-57, 0x1.2650f61dbdcb4p-112},  // 1/19!
    {0x1.e542ba4020225p-62, 0x1.ea72b4afe3c2fp-120},  // 1/20!
    {0x1.71b8ef6dcf572p-66, -0x1.d043ae40c4647p-120},  // 1/21!
    {0x1.0ce396db7f853p-70, -0x1.aebcdbd20331cp-124},  // 1/22!
    {0x1.761b41316381ap-75, -0x1.3423c7d91404fp-130},  // 1/23!
    {0x1.f2cf01972f578p-80, -0x1.9ada5fcc1ab14p-135},  // 1/24!
    {0x1.3f3ccdd165fa9p-84, -0x1.58ddadf344487p-139},  // 1/25!
    {0x1.88e85fc6a4e5ap-89, -0x1.71c37ebd16540p-143},  // 1/26!
    {0x1.d1ab1c2dccea3p-94, 0x1.054d0c78aea14p-149},  // 1/27!
    {0x1.0a18a2635085dp-98, 0x1.b9e2e28e1aa54p-153},  // 1/28!
    {0x1.259f98b4358adp-103, 0x1.eaf8c39dd9bc5p-157},  // 1/29!
    {0x1.3932c5047d60ep-108, 0x1.832b7b530a627p-162},  // 1/30!
    {0x1.434d2e783f5bcp-113, 0x1.0b87b91be9affp-167},  // 1/31!
};

constexpr int kSinTerms = 15;  // k = 0..14: (-1)^k t^2k / (2k+1)!
constexpr int kCosTerms = 16;  // k = 0..15: (-1)^k t^2k / (2k)!

dd::DD Negated(dd::DD a) { return dd::DD{-a.hi, -a.lo}; }

dd::DD Term(int n, int k) {
  return (k & 1) != 0 ? Negated(kInverseFactorial[n]) : kInverseFactorial[n];
}

}  // namespace

namespace sincos_detail {

bool CorrectSinCosDecided(double x, SinCos* out) {
  const double ax = x < 0 ? -x : x;
  if (ax < 0x1p-27) {
    *out = SinCos{x, 1.0};
    return true;
  }
  if (!(ax <= 1.7976931348623157e308)) {  // infinity or not a number
    *out = SinCos{x - x, x - x};
    return true;
  }
  const QuarterTurn r = ReduceQuarterTurn(x);
  const dd::DD t2 = dd::Mul(r.t, r.t);
  dd::DD s = Term(2 * kSinTerms - 1, kSinTerms - 1);
  for (int k = kSinTerms - 2; k >= 0; --k) s = dd::Add(dd::Mul(s, t2), Term(2 * k + 1, k));
  s = dd::Mul(s, r.t);
  dd::DD c = Term(2 * kCosTerms - 2, kCosTerms - 1);
  for (int k = kCosTerms - 2; k >= 0; --k) c = dd::Add(dd::Mul(c, t2), Term(2 * k, k));

  dd::DD sine, cosine;
  switch (r.q) {
    case 0: sine = s; cosine = c; break;
    case 1: sine = c; cosine = Negated(s); break;
    case 2: sine = Negated(s); cosine = Negated(c); break;
    default: sine = Negated(c); cosine = s; break;
  }
  bool decided = true;
  if (!dd::RoundDD(sine, 0x1p-95, &out->sin)) {
    out->sin = sine.hi + sine.lo;
    decided = false;
  }
  if (!dd::RoundDD(cosine, 0x1p-95, &out->cos)) {
    out->cos = cosine.hi + cosine.lo;
    decided = false;
  }
  return decided;
}

}  // namespace sincos_detail

SinCos CorrectSinCos(double x) {
  SinCos result;
  sincos_detail::CorrectSinCosDecided(x, &result);
  return result;
}
