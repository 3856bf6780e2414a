// A scan ready to be read: its source, the references built from its frames, and
// the views that are reconstructed (all of the source's, or all but a closing view,
// settings/view_angles.h). The store, the centre finder and the Python module read
// every scan through this, whatever its format.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "input/references.h"
#include "input/view_source.h"

class Scan {
 public:
  // Builds the references (input/references.h; may end the run with their message)
  // and keeps views 0 .. views - 1 of the source (1 <= views <= source->Views()).
  Scan(std::unique_ptr<ViewSource> source, int views);

  int width() const { return width_; }
  int height() const { return height_; }
  int views() const { return views_; }
  const ViewSource& source() const { return *source_; }

  // Scratch bytes per row of ReadTransmission, as the source's.
  std::size_t ScratchBytesPerRow() const { return source_->ScratchBytesPerRow(); }

  // Rows row_first .. row_first + row_count - 1 of view v (0 <= v < views()) as
  // transmission: the source's counts normalised against the references at the
  // view's time. Row row_first + r at out + r * out_stride. scratch and failure as
  // for ViewSource::ReadViewRows. Safe from several threads at once.
  bool ReadTransmission(int v, int row_first, int row_count, std::span<std::byte> scratch, float* out,
                        std::size_t out_stride, std::string* failure) const;
  // The flat blend view v is normalised against (whole images, row after row).
  const ReferenceBlend& FlatAt(int v) const { return at_view_[static_cast<std::size_t>(v)].flat; }
  // The second half of that: rows of view v read as counts, normalised in place.
  void NormaliseRows(int v, int row_first, int row_count, float* rows, std::size_t stride) const;

 private:
  struct ViewReferences {
    ReferenceBlend dark, flat;
  };
  std::unique_ptr<ViewSource> source_;
  References references_;
  int width_, height_, views_;
  std::vector<ViewReferences> at_view_;  // the references at each view's time
};
