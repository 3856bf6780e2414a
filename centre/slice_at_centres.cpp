// Today's engine reconstructs from its sinogram table at the centre of each call,
// filtering the views again every time; the slice for a centre is the one quelmo
// writes for RC = that centre, Dr = 1, RA0 = 0.
#include "centre/slice_at_centres.h"

#include "engine/cbp.h"

float** InitSliceAtCentres(int n, int m) { return InitCBP(n, m); }

void ReconstructAtCentres(std::span<const double> rcs, CentreSink& sink) {
  for (std::size_t i = 0; i < rcs.size(); ++i)
    sink.Take(static_cast<int>(i), CBP(1.0, -rcs[i], (0.0 * 3.141592653589793) / 180));
}

void TermSliceAtCentres() { TermCBP(); }
