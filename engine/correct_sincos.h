// The engine's own sine and cosine: correctly rounded doubles of a double angle in
// radians, from IEEE-754 basic operations only, so that the twiddles of the
// transform and the fixed-point angles of the back projection are the same bits on
// every machine and with every C library.
#pragma once

struct SinCos {
  double sin, cos;
};

// sin x and cos x, each the double nearest to the true value. x finite.
SinCos CorrectSinCos(double x);

namespace sincos_detail {
// As CorrectSinCos, for the exhaustive check: false when the double-double
// evaluation's error interval leaves either rounding undecided (the double-double
// sums' own roundings are returned then).
bool CorrectSinCosDecided(double x, SinCos* out);
}  // namespace sincos_detail
