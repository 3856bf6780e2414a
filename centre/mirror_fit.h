// Centre from the views at both ends of a half turn. The view at angle theta + pi
// is the view at theta reflected about the rotation centre: p(theta + pi, rc + t) =
// p(theta, rc - t). Over a half turn the views just past the last one are thus the
// first views reflected, and only at the right centre do they continue the last
// views smoothly. Nothing here assumes that the sample stays inside the row: every
// ray that both ends see takes part, so samples wider than the row on one or both
// sides are measured as well as small ones.
//
// The measure at a centre c is the roughness of the sequence, at each offset t,
//   p(M-2, c+t), p(M-1, c+t), p(0, c-t), p(1, c-t)
// (the four views around the seam, equally spaced in angle): its third difference,
// which vanishes for anything that varies smoothly (up to a parabola) with the
// angle, summed in squares over the offsets both ends see and divided by the
// energy of the four profiles there. Each profile is first passed through a
// five-channel running median, which removes isolated bad channels (stripes,
// dead channels) and zingers, and smoothed along the row against the noise; both
// filters commute with the reflection, so they move no centre. Between channels
// the fine grid reads each profile through a Gaussian evaluated at the centre's
// fraction, which shifts exactly and smooths alike at every fraction, and weighs
// the offsets down towards the ends of the row, so that the measure is continuous
// in c. Centres whose two ends share fewer than a quarter of the row are not
// examined.
//
// Deterministic: sums in a fixed order, no function of the mathematical library
// beyond the correctly rounded square root.
#pragma once

#include <limits>

struct MirrorFit {
  double centre = std::numeric_limits<double>::quiet_NaN();  // NaN: too few views or channels
  double cost = 0;   // the measure at the centre
  double depth = 0;  // that cost over the median cost of the half-channel grid: small is clear
  double rival = 0;  // lowest cost more than kMirrorRivalDistance channels away, over the cost
  // The lowest cost of the fine grid has examined centres on both sides. At an end
  // of the examined centres (the axis within an eighth of the row from its end) the
  // lowest cost is no minimum: the axis may lie beyond.
  bool inside = true;
};
inline constexpr double kMirrorRivalDistance = 3.0;

// The centre of the sinogram P (m views of n channels, view v at angle t0 + v pi / m).
MirrorFit FitMirror(const float* const* P, int n, int m);

// The measure at centre c (for tests and tools): NaN where it is not examined.
double MirrorCost(const float* const* P, int n, int m, double c);
