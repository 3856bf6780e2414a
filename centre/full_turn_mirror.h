// The centre of a full turn from its views half a turn apart.
#pragma once

#include "centre/mirror_fit.h"

// The centre of a full turn's sinogram P (m views of n channels, view v at angle
// t0 + v 2 pi / m). Views half a turn apart are mirror images about the centre,
// p(theta + pi, s) = p(theta, 2c - s): for each k = 2c on the half-channel grid the
// measure is the squared difference between the views of up to kFullTurnPairs
// pairs half a turn apart and their partners mirrored about c, summed over the
// channels both see and divided by the energy of the two there; the vertex of the
// parabola through the lowest measure and its neighbours gives the centre. With an
// even m view v pairs with v + m/2; with an odd m its partner is the mean of views
// v + (m-1)/2 and v + (m+1)/2, which lie half a step before and after the opposite
// angle. Centres whose two halves share fewer than max(4, n/8) channels are not
// examined. depth and rival as for FitMirror.
inline constexpr int kFullTurnPairs = 64;
MirrorFit FitFullTurnMirror(const float* const* P, int n, int m);
