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
  float* const* rows = nullptr;  // width rows of width floats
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

// Where the slice loop's slices go: one at a time, in ascending order.
class SliceSink {
 public:
  // Slice `slice`, width rows of width floats, valid only during the call.
  virtual void Take(int slice, float* const* rows, int width) = 0;

 protected:
  ~SliceSink() = default;
};

// Reconstructs slices first..last, one thread per slot (the calling thread runs slot
// 0), and hands each to the sink. Returns -1 when every slice is taken; or the first
// view the source could not read, once every slice gathered before it is taken (no
// later slice is).
//
// A thread that cannot be started stops the slot threads already running; they are
// joined before the run ends with "multi-threading initialization error.". A caller
// that handles failures itself (common/error.h) gets a failure of any slot thread
// back on its own thread, once every slot thread has stopped and been joined.
int RunSlices(int first, int last, int width, SliceSource& source, std::span<SliceSlot* const> slots,
              SliceSink& sink, Progress& progress);

// The program's run: slices layer1..layer2 stored as files (Store), each line
// printed as its file is written, the progress line kept clear of them.
int RunSlices(const RunParams& params, int width, SliceSource& source, std::span<SliceSlot* const> slots,
              Progress& progress);
