// The slice loop: gather each slice's sinogram from the projection store (following
// the vertical displacement), reconstruct it, and hand it to an output thread that
// writes the file and prints the line while the next slice is reconstructed.
#pragma once

#include <string>

#include "driver/projection_store.h"
#include "driver/run_params.h"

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

// Vertical shift of view j: floor(c - j*step), c = 0.5 (Dz >= 0) or 0.5 + Dz,
// step = Dz / nviews.
int ViewShift(double Dz, int nviews, int j);

// Fills P (nviews rows of width) for slice i from the store: row i + s(j) of view
// j where it was kept, zeros elsewhere.
void GatherSinogram(int i, double Dz, const KeptRows& kept, const DriverBuffers& buffers,
                    float** P, int nviews, int width);

// Reconstructs and stores every slice of the range; returns after the last slice's
// file is complete and its line printed.
void RunSlices(const RunParams& params, const KeptRows& kept, DriverBuffers* buffers, float** P,
               int nviews, int width);
