// A scan's views as transmission: the source's counts and the references.
#include "input/scan.h"

#include <new>

#include "common/error.h"
#include "input/normalise_row.h"

// The member initialisers run in declaration order, and scan.h declares source_ before references_
// and the sizes. That order lets References be built from *source_ after the move; declaring
// references_ first would dereference an empty pointer.
Scan::Scan(std::unique_ptr<ViewSource> source, int views)
    : source_(std::move(source)),
      references_(*source_),
      width_(source_->Width()),
      height_(source_->Height()),
      views_(views) {
  try {
    at_view_.resize(static_cast<std::size_t>(views_));
  } catch (const std::bad_alloc&) {
    Error("memory allocation error.");
  }
  // Each view's dark and flat blends are found once, at the source's time for that view, so a row
  // read only indexes at_view_.
  for (int v = 0; v < views_; ++v) {
    const double t = source_->ViewTime(v);
    at_view_[static_cast<std::size_t>(v)] = ViewReferences{references_.DarkAt(t), references_.FlatAt(t)};
  }
}

bool Scan::ReadTransmission(int v, int row_first, int row_count, std::span<std::byte> scratch, float* out,
                            std::size_t out_stride, std::string* failure) const {
  // On a failed read, nothing is normalised and failure holds the source's message.
  if (!source_->ReadViewRows(v, row_first, row_count, scratch, out, out_stride, failure)) return false;
  NormaliseRows(v, row_first, row_count, out, out_stride);
  return true;
}

void Scan::NormaliseRows(int v, int row_first, int row_count, float* rows, std::size_t stride) const {
  const ViewReferences& refs = at_view_[static_cast<std::size_t>(v)];
  const std::size_t width = static_cast<std::size_t>(width_);
  // The last argument is the offset of the row's first pixel in the whole image. For example,
  // width 2048, row_first 10 and r 2 give 12 * 2048 = 24576.
  for (int r = 0; r < row_count; ++r)
    NormaliseRow(rows + static_cast<std::size_t>(r) * stride, width, refs.dark, refs.flat,
                 (static_cast<std::size_t>(row_first) + r) * width);
}
