// The ring removal step: its scratch obtained once, then each sinogram in place.
#include "store/ring_step.h"

#include <new>

std::uint64_t RingStep::Bytes(const RingRemoval& rings, int n, int m) {
  return rings.on() ? RingScratchBytes(n, m) : 0;
}

RingStep::RingStep(const RingRemoval& rings, int n, int m) : rings_(rings), n_(n), m_(m) {
  if (!rings_.on()) return;
  scratch_ = RingScratch::Make(n, m);
  if (!scratch_) throw std::bad_alloc();
}

void RingStep::Apply(float* const* P) {
  if (rings_.on()) RemoveRings(rings_, P, n_, m_, *scratch_);
}
