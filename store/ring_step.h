// The ring removal step of a slice's sinogram (QUELMO_RINGS), between its gather
// and the engine: the one place every caller takes it (quelmo's slices in flight,
// quelmo_centre's rows, the Python module), so that each removes rings from the
// same sinogram in the same way.
#pragma once

#include <cstdint>
#include <memory>

#include "store/ring_removal.h"

class RingStep {
 public:
  // The bytes the step holds for sinograms of n channels and m views: 0 when the
  // removal is off. Throws std::bad_alloc when the size does not fit.
  static std::uint64_t Bytes(const RingRemoval& rings, int n, int m);

  // The step for sinograms of n channels and m views, with its own scratch (none
  // when the removal is off). Throws std::bad_alloc when the scratch cannot be
  // obtained.
  RingStep(const RingRemoval& rings, int n, int m);

  // Removes the stripes of the sinogram P (m rows of n floats) in place; nothing
  // when the removal is off.
  void Apply(float* const* P);

 private:
  RingRemoval rings_;
  int n_ = 0, m_ = 0;
  std::unique_ptr<RingScratch> scratch_;
};
