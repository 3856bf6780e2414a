// One slice reconstructed at several rotation centres, as quelmo reconstructs it
// with Dr = 1 and RA0 = 0. The only place the centre search meets the engine.
#pragma once

#include <span>

// Receives the slices of ReconstructAtCentres one by one.
class CentreSink {
 public:
  // Slice of candidate i (n rows of n floats), valid only during the call.
  virtual void Take(int i, const float* const* slice) = 0;

 protected:
  ~CentreSink() = default;
};

// Sets up the engine for n channels and m views (may end the run with the engine's
// messages) and returns the sinogram table to fill (m rows of n floats), or nullptr
// when the memory cannot be obtained.
float** InitSliceAtCentres(int n, int m);

// Reconstructs the sinogram at each centre of rcs, handing candidate i's slice to
// sink.Take(i, ...) in the order of rcs. The sinogram table is filled once, before
// the first call: it is filtered then, and later calls reuse the filtered rows.
void ReconstructAtCentres(std::span<const double> rcs, CentreSink& sink);

// The sinogram table holds a new sinogram: the next call filters it again.
void NewSinogram();

void TermSliceAtCentres();
