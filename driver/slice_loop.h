// The slice loop: several slices in flight, one slot each. Slices are gathered from
// the slice source in ascending order, reconstructed side by side, and written
// (file, then line) in ascending order, so the files and lines are those of one
// slice at a time whatever the number of slots.
#pragma once

#include <span>
#include <string>

#include "driver/run_params.h"
#include "store/slice_source.h"

class Progress;

// What a slot thread hands to Store: one slice to write.
struct StoreJob {
  const std::string* outdir = nullptr;  // file names: outdir/<slice, ndigits wide>.tif
  int ndigits = 1;
  int slice = 0;
  int width = 0;
  float** rows = nullptr;  // width rows of width floats
};

// Stores the job's slice and prints "slice\tmin\tmax".
void Store(const StoreJob& job);

// One slice in flight: the sinogram to fill and the reconstruction that reads it.
class SliceSlot {
 public:
  virtual ~SliceSlot() = default;
  // nviews rows of width floats, filled before each Reconstruct.
  virtual float* const* Sinogram() = 0;
  // Told the slice number before each Reconstruct (a centre per slice).
  virtual void AtSlice(int /*slice*/) {}
  // Reconstructs the slice held in the sinogram; width rows of width floats, valid
  // until the next call.
  virtual float** Reconstruct() = 0;
};

// Reconstructs and stores slices layer1..layer2, one thread per slot (the calling
// thread runs slot 0). Returns -1 when every slice is written; or the first view the
// source could not read, once every slice gathered before it is written (no later
// slice is).
int RunSlices(const RunParams& params, int width, SliceSource& source, std::span<SliceSlot* const> slots,
              Progress& progress);
