// The acquisitions the tests, the benchmarks and the fuzz inputs write, made in one
// place: the size, the views, the rotation centre and the phantom; a caller sets
// anything else (drift, noise, I0 times, ...) on the result. Header only, so that
// the benchmarks and the fuzz tools use it without linking the test support.
#pragma once

#include <utility>
#include <vector>

#include "tools/acq/acquisition.h"

// width x height pixels, nviews views over a half turn about the rotation centre
// rc, the phantom's ellipses in the beam; every other setting the writer's
// default (dark 100, I0 20000 at times 0 and nviews + 1, no drift, no noise).
inline acq::Acquisition MakeScan(int width, int height, int nviews, double rc,
                                 std::vector<acq::Ellipse> phantom = {}) {
  acq::Acquisition a;
  a.width = width;
  a.height = height;
  a.nviews = nviews;
  a.rc = rc;
  a.phantom = std::move(phantom);
  return a;
}

// An object off the axis of whole runs: a tilted ellipse through every row and a
// smaller one over rows 1 .. height - 2, the rotation centre 0.3 right of the
// middle of the row.
inline acq::Acquisition ObjectScan(int width, int height, int nviews) {
  return MakeScan(width, height, nviews, (width - 1) / 2.0 + 0.3,
                  {acq::Ellipse{0, 0, width * 0.35, width * 0.25, 15, 0.02},
                   acq::Ellipse{width * 0.1, -width * 0.05, width * 0.1, width * 0.08, 0, 0.03, 1, height - 2}});
}

// The benchmarks' scan of n channels: three ellipses well inside the disc of
// reconstruction (densities per unit of dr, one negative), the rotation centre a
// quarter pixel right of the middle.
inline acq::Acquisition BenchmarkScan(int n, int height, int m) {
  const double r = n / 2.0;
  return MakeScan(n, height, m, (n - 1) / 2.0 + 0.25,
                  {
                      {0.0, 0.0, 0.8 * r, 0.7 * r, 0.0, 0.002},
                      {0.2 * r, 0.1 * r, 0.2 * r, 0.1 * r, 30.0, 0.01},
                      {-0.3 * r, -0.2 * r, 0.1 * r, 0.15 * r, -20.0, -0.001},
                  });
}
