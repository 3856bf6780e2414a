// The projection store: -ln of the normalised transmission of the image rows the
// requested slices need, for every view, filled once before the first slice.
#pragma once

#include <cstdint>
#include <memory>

#include "common/minus_log.h"

struct HiPicScan;

// Image rows the slice range needs, given that slice i takes row i + s(j) from
// view j with floor(0.5 - |Dz|) <= s(j) <= 0.
struct KeptRows {
  int kfirst = 0;
  int klast = -1;
  int nkept = 0;
};
KeptRows WorkOutKeptRows(int layer1, int layer2, double Dz, int height);

// The driver's buffers, members in the order they are obtained, so that they are
// released in exactly the reverse order: slice image, its row table, projection
// data, projection view tables, projection row table.
struct DriverBuffers {
  // Throws std::bad_alloc when a block cannot be obtained or its size overflows.
  DriverBuffers(const KeptRows& kept, int nviews, int width);

  std::unique_ptr<float**[]> proj;             // nkept entries: view table of row kfirst + r
  std::unique_ptr<float*[]> proj_views;        // nkept * nviews entries: a row of view j
  std::unique_ptr<float[]> proj_data;          // nkept * nviews * width floats
  std::unique_ptr<float*[]> slice_rows;        // width entries
  std::unique_ptr<float[]> slice_data;         // width * width floats
};

// Reads every view once and keeps -ln of rows kfirst..klast (0 where the
// transmission is not positive or not a number). Only those rows are normalised;
// the views are shared among as many threads as the run reconstructs with.
// A view that cannot be read ends the run with the message of the first such view.
void FillProjectionStore(HiPicScan* scan, const KeptRows& kept, DriverBuffers* buffers);

// -ln(v) through the correctly rounded double, rounded to float, or 0 when v is
// not positive (or not a number).
inline float MinusLog(float v) {
  return v > 0 ? MinusLnFloat(v) : 0.0f;
}
