// Exact reduction of an angle in radians to a quarter turn, for the engine's own
// sine and cosine.
#pragma once

#include "common/double_double.h"

// x = q*pi/2 + t (mod 2*pi) with q in 0..3 and |t| <= pi/4 (a hair more where x
// lies within 2^-180 of an odd multiple of pi/4), t as a double-double within
// 2^-103 of its own magnitude. x finite.
struct QuarterTurn {
  int q;
  dd::DD t;
};
QuarterTurn ReduceQuarterTurn(double x);
