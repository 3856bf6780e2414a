// The slice loop: asks its source for each slice's sinogram, has the engine
// reconstruct it, and hands it to an output thread that writes the file and
// prints the line while the next slice is reconstructed. The loop owns the image
// the output thread writes from.
#pragma once

#include <string>

#include "common/row_table.h"
#include "driver/run_params.h"
#include "driver/slice_source.h"

// The record main hands to the output thread; one for the whole run, reused.
struct StoreJob {
  const std::string* outdir = nullptr;  // file names: outdir/<slice, ndigits wide>.tif
  int ndigits = 1;
  int slice = 0;
  int width = 0;
  float** rows = nullptr;  // width rows of width floats
};

// Output thread entry: stores the job's slice and prints "slice\tmin\tmax".
void* Store(void* job);

class SliceLoop {
 public:
  // Obtains the output image (width x width floats), or ends the run with
  // "memory allocation error.".
  SliceLoop(const RunParams& params, int width);

  // Reconstructs and stores every slice of the range, each gathered from source
  // into the engine's sinogram table P; returns after the last slice's file is
  // complete and its line printed.
  void Run(const SliceSource& source, float* const* P);

 private:
  const RunParams& params_;
  int width_;
  RowTable<float> image_;
};
