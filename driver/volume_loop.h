// The volume loop: several slices in flight, one slot each. Slices are gathered from
// the slab source in ascending order, reconstructed side by side, and written (file,
// then line) in ascending order, so the files and lines are those of one slice at a
// time whatever the number of slots.
#pragma once

#include <span>

#include "driver/run_params.h"

class Progress;
class SlabSource;

// One slice in flight: the sinogram to fill and the reconstruction that reads it.
class SliceSlot {
 public:
  virtual ~SliceSlot() = default;
  // nviews rows of width floats, filled before each Reconstruct.
  virtual float** Sinogram() = 0;
  // Reconstructs the slice held in the sinogram; width rows of width floats, valid
  // until the next call.
  virtual float** Reconstruct() = 0;
};

// Reconstructs and stores slices layer1..layer2, one thread per slot. Returns -1 when
// every slice is written, or the first view the slab source could not read: then
// every slice of the slabs before it is written and nothing after.
int RunVolume(const RunParams& params, int width, SlabSource& source, std::span<SliceSlot* const> slots,
              Progress& progress);
