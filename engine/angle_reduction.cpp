// Payne-Hanek reduction, in integers: x = m * 2^e with m an integer below 2^53, and
// x * (2/pi) mod 4 is formed from m times a window of the bits of 2/pi. Bits of
// 2/pi whose products with m weigh 4 or more are dropped (they add multiples of
// 4), and the window reaches 2^-240 below the binary point, so the bits it leaves
// out change the result by less than 2^(53-240). The product of m (two 32-bit
// limbs) and the window (ten limbs) is an exact 384-bit integer P; with the
// window starting at chunk j0, bit 32*(j0+10) - e of P weighs 1.
//
// The two bits above the binary point give the quadrant q; the fraction f, taken
// as f - 1 with q + 1 when f >= 1/2, lies in [-1/2, 1/2]. Its leading 106 bits,
// truncated, become a double-double (relative error below 2^-105); t = f * pi/2
// with pi/2 as a double-double (2^-107). For every double x at least pi/4 the
// fraction is above 2^-63 (the closest double to a multiple of pi/2 comes within
// about 2^-61 of it), so the 240 fraction bits leave more than 170 bits for t.
//
// Angles up to pi/4 need no reduction: q = 0 and t = x exactly.
#include "engine/angle_reduction.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace {

// 2/pi, 32 bits a chunk after the binary point (tools/constants/make_constants.py).
constexpr std::uint32_t kTwoOverPi[40] = {
    0xa2f9836e, 0x4e441529, 0xfc2757d1, 0xf534ddc0, 0xdb629599, 0x3c439041,
    0xfe5163ab, 0xdebbc561, 0xb7246e3a, 0x424dd2e0, 0x06492eea, 0x09d1921c,
    0xfe1deb1c, 0xb129a73e, 0xe88235f5, 0x2ebb4484, 0xe99c7026, 0xb45f7e41,
    0x3991d639, 0x835339f4, 0x9c845f8b, 0xbdf9283b, 0x1ff897ff, 0xde05980f,
    0xef2f118b, 0x5a0a6d1f, 0x6d367ecf, 0x27cb09b7, 0x4f463f66, 0x9e5fea2d,
    0x7527bac7, 0xebe5f17b, 0x3d0739f7, 0x8a5292ea, 0x6bfb5fb1, 0x1f8d5d08,
    0x56033046, 0xfc7b6bab, 0xf0cfbc20, 0x9af4361d,
};

constexpr dd::DD kPiOver2 = {0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54};
constexpr double kPiOver4 = 0x1.921fb54442d18p-1;  // just below pi/4
constexpr int kWindow = 10;                        // chunks of 2/pi
constexpr int kLimbs = kWindow + 2;                // of the product

int Bit(const std::uint32_t* p, int b) { return b < 0 ? 0 : static_cast<int>((p[b >> 5] >> (b & 31)) & 1u); }

// Bits lo .. lo+count-1 of p as an integer (count <= 53; bits below 0 read as 0).
std::uint64_t Bits(const std::uint32_t* p, int lo, int count) {
  std::uint64_t r = 0;
  for (int b = lo + count - 1; b >= lo; --b) r = (r << 1) | static_cast<std::uint64_t>(Bit(p, b));
  return r;
}

}  // namespace

QuarterTurn ReduceQuarterTurn(double x) {
  const double ax = x < 0 ? -x : x;
  if (!(ax > kPiOver4)) return QuarterTurn{0, dd::DD{x, 0.0}};

  const std::uint64_t bits = std::bit_cast<std::uint64_t>(ax);
  const std::uint64_t m = (bits & 0x000fffffffffffffULL) | 0x0010000000000000ULL;
  const int e = static_cast<int>(bits >> 52) - 1075;  // ax = m * 2^e, normal
  const int j0 = e <= 80 ? 0 : (e - 80 + 31) / 32;
  const int point = 32 * (j0 + kWindow) - e;  // bit of P weighing 1, 240 .. 373

  // P = m * window, limbs least significant first.
  std::uint32_t p[kLimbs] = {};
  const std::uint64_t mlimb[2] = {m & 0xffffffffu, m >> 32};
  for (int i = 0; i < kWindow; ++i) {
    const std::uint64_t c = kTwoOverPi[j0 + kWindow - 1 - i];  // limb i of the window
    std::uint64_t carry = 0;
    for (int k = 0; k < 2; ++k) {
      const std::uint64_t s = static_cast<std::uint64_t>(p[i + k]) + c * mlimb[k] + carry;
      p[i + k] = static_cast<std::uint32_t>(s);
      carry = s >> 32;
    }
    for (int k = i + 2; carry != 0 && k < kLimbs; ++k) {
      const std::uint64_t s = static_cast<std::uint64_t>(p[k]) + carry;
      p[k] = static_cast<std::uint32_t>(s);
      carry = s >> 32;
    }
  }

  int q = Bit(p, point) + 2 * Bit(p, point + 1);
  // Keep the fraction only (bits below the point).
  for (int b = point; b < 32 * kLimbs; ++b) p[b >> 5] &= ~(1u << (b & 31));
  const bool negative = Bit(p, point - 1) != 0;
  if (negative) {  // f - 1: its magnitude is 2^point - F
    q = (q + 1) & 3;
    std::uint64_t carry = 1;
    for (int i = 0; i < kLimbs; ++i) {
      const std::uint64_t s = static_cast<std::uint64_t>(~p[i]) + carry;
      p[i] = static_cast<std::uint32_t>(s);
      carry = s >> 32;
    }
    for (int b = point; b < 32 * kLimbs; ++b) p[b >> 5] &= ~(1u << (b & 31));
  }
  int top = point - 1;
  while (top >= 0 && Bit(p, top) == 0) --top;
  if (top < 0) return QuarterTurn{q, dd::DD{0.0, 0.0}};  // never for a double x
  const double hi = std::ldexp(static_cast<double>(Bits(p, top - 52, 53)), top - 52 - point);
  const double lo = std::ldexp(static_cast<double>(Bits(p, top - 105, 53)), top - 105 - point);
  dd::DD t = dd::Mul(dd::FastTwoSum(hi, lo), kPiOver2);
  if (negative != (x < 0)) t = dd::DD{-t.hi, -t.lo};
  // Negative x: -x = -(q pi/2 + t) = (4 - q) pi/2 - t.
  if (x < 0) q = (4 - q) & 3;
  return QuarterTurn{q, t};
}
