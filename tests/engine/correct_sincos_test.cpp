#include <bit>
#include <cstdint>

#include <gtest/gtest.h>

#include "engine/correct_sincos.h"

namespace {

struct Case {
  const char* why;
  double x, sin, cos;
};

// Values from MPFR (correctly rounded). The first rows are twiddles k*(pi/L)
// where the C library of the build machine returns the neighbouring double.
const Case kCases[] = {
    {"twiddle L=512 k=27", 0x1.534ac0f19860cp-3, 0x1.51bdf8597c5f1p-3, 0x1.f8fd5ffae41dbp-1},
    {"twiddle L=4096 k=3550", 0x1.5c853b3a89695p+1, 0x1.a067145664d5ap-2, -0x1.d3c1ae79f2b4dp-1},
    {"twiddle L=2^20 k=603195", 0x1.cea50fb0dfb57p+0, 0x1.f1c23f321fb4dp-1, -0x1.dfab7dd1d691fp-3},
    {"twiddle L=2^21 k=1204081", 0x1.cdc2603100aa8p+0, 0x1.f22bab8dfdabfp-1, -0x1.d8c7b7c9e7b79p-3},
    {"twiddle L=2^21 k=1791932", 0x1.579941a0b2e77p+1, 0x1.c40eca7fad657p-2, -0x1.cb683bd6b46ap-1},
    // Near multiples of pi/2: the reduced angle is tiny, its relative accuracy counts.
    {"pi", 0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53, -1.0},
    {"pi/2", 0x1.921fb54442d18p+0, 1.0, 0x1.1a62633145c07p-54},
    {"-2 pi", -0x1.921fb54442d18p+2, 0x1.1a62633145c07p-52, 1.0},
    {"3 pi/4, a quadrant edge", 0x1.2d97c7f3321d2p+1, 0x1.6a09e667f3bcdp-1, -0x1.6a09e667f3bccp-1},
    {"negative angle", -2.5, -0x1.326af0dcfcab1p-1, -0x1.9a2f7ef858b7dp-1},
    {"2^-26: cos below 1", 0x1p-26, 0x1p-26, 0x1.fffffffffffffp-1},
    // Large angles: the reduction reaches far into the bits of 2/pi.
    {"1e22", 1e22, -0x1.b453ab76bf397p-1, 0x1.0be2cef01c8f4p-1},
    {"-1e22", -1e22, 0x1.b453ab76bf397p-1, 0x1.0be2cef01c8f4p-1},
    {"within 2^-61 of a multiple of pi/2", 0x1.6ac5b262ca1ffp+849, 1.0, -0x1.14ae72e6ba22fp-61},
    {"near the largest double", 0x1.7fffffffffffp+1023, 0x1.8c89fc6afbffep-1, 0x1.43e24ac4ddbe3p-1},
};

TEST(CorrectSinCos, CorrectlyRoundedOnATableOfHardCases) {
  for (const Case& c : kCases) {
    SinCos r;
    EXPECT_TRUE(sincos_detail::CorrectSinCosDecided(c.x, &r)) << c.why;
    EXPECT_EQ(c.sin, r.sin) << c.why;
    EXPECT_EQ(c.cos, r.cos) << c.why;
  }
}

TEST(CorrectSinCos, ZeroAndTinyAnglesKeepTheirSign) {
  EXPECT_EQ(std::bit_cast<std::uint64_t>(-0.0), std::bit_cast<std::uint64_t>(CorrectSinCos(-0.0).sin));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(0.0), std::bit_cast<std::uint64_t>(CorrectSinCos(0.0).sin));
  EXPECT_EQ(1.0, CorrectSinCos(0.0).cos);
  EXPECT_EQ(-0x1p-30, CorrectSinCos(-0x1p-30).sin);
  EXPECT_EQ(1.0, CorrectSinCos(-0x1p-30).cos);
}

}  // namespace
