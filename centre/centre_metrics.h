// The measures the centre search works with: an estimate from the sinogram, the
// score of a slice reconstructed at a candidate centre, and the vertex of the
// parabola through three scores.
#pragma once

#include <limits>

// Centre estimated from the sinogram P (m views of n channels of -ln data, view v at
// angle t0 + v pi / m): the centroid of view v, c(v) = sum s p(s) / sum p(s), follows
// rc + X cos(theta) + U sin(theta) for any object that stays inside the row in every
// view, (X, U) being the object's centroid about the axis. A least-squares fit of
// that sinusoid over all views gives rc. Views with no positive mass are left out.
// Each view is measured with the channel offsets of the whole scan taken out and
// through a five-channel running median (view_cleaning.h): stripes, dead channels
// and the noise of the I0 images stay in every view at the same channels, with the
// whole row as their lever, and zingers put a large mass far from the centroid.
// The same premise keeps the mass sum p(s) equal in every view, so the spread of the
// masses and the residual of the fit tell whether the estimate can be trusted: an
// object that leaves the row, or rays that no photon crossed (stored as 0), break
// both.
struct CentroidFit {
  double centre = std::numeric_limits<double>::quiet_NaN();  // NaN: no fit (fewer than 3 views, singular)
  double mass_spread = 0;  // standard deviation of the masses over their mean
  double residual = 0;     // root mean square of the centroids' distances from the fit, channels
  int views = 0;           // views with a positive mass
  // The largest -ln value at either end of the row (median of the five end
  // channels) over the largest value of the sinogram: a sample that leaves the row
  // shows there, while the mass and the residual may still pass.
  double edge = 0;
};
CentroidFit FitCentroids(const float* const* P, int n, int m);

// Score of a slice of n x n pixels inside the disc of the given radius about the
// image centre: sum |f| / |sum f|. Filtered back projection keeps the sum of the
// slice, so the score is 1 without negative values and grows with the negative
// lobes that arcs and doubled edges of a wrong centre add. Lower is better. A disc
// with a zero sum scores +infinity. With a row stride above 1, only the disc's rows
// whose index is a multiple of it are summed (a preview's rows).
double ScoreSlice(const float* const* rows, int n, double radius, int row_stride = 1);

// Radius of the region of reconstruction of an n-channel row with centre rc: the
// distance from the centre to the nearer end of the row.
double RegionRadius(int n, double rc);

// Offset, in steps, of the vertex of the parabola through (-1, before), (0, at),
// (1, after), for a middle score not above its neighbours; 0 when the three are
// flat. Always within -0.5 .. 0.5.
double ParabolaVertex(double before, double at, double after);
