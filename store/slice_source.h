// Where the slice loop takes each slice's sinogram from. The projection store
// (all the rows a run needs, read before the first slice) is one source; the slab
// source (slabs of rows read while earlier slices are reconstructed) is another.
#pragma once

class SliceSource {
 public:
  virtual ~SliceSource() = default;
  // Fills P (one row of width floats per view, views in the reader's order) with
  // the sinogram of slice i. Slices are asked for in ascending order, by one thread
  // at a time. Returns -1; or, when the source had to read views for slice i and
  // one could not be read, the first such view: P is then left as it is and no later
  // slice is served.
  virtual int Gather(int i, float* const* P) = 0;
};
