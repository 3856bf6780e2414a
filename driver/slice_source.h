// Where the slice loop takes each slice's sinogram from. The projection store
// (all the rows a run needs, read before the first slice) is one source; a source
// that reads slabs of rows while earlier slices are reconstructed is another.
#pragma once

class SliceSource {
 public:
  virtual ~SliceSource() = default;
  // Fills P (one row of width floats per view, views in the reader's order) with
  // the sinogram of slice i.
  virtual void Gather(int i, float* const* P) const = 0;
};
