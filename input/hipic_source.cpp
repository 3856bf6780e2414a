// The HiPic scan served through the view source interface.
#include "input/hipic_source.h"

#include <cstring>

#include "common/checked_size.h"
#include "input/hipic_file.h"
#include "input/pixel_order.h"
#include "input/rhp_internal.h"

namespace {

// Widens count host-order 16-bit pixels into floats (the same whole numbers).
void WidenRow(const std::uint16_t* raw, std::size_t count, float* out) {
  for (std::size_t c = 0; c < count; ++c) out[c] = static_cast<float>(raw[c]);
}

}  // namespace

HiPicSource::HiPicSource(const char* dir, const ReaderSettings& settings)
    : owned_(std::make_unique<HiPicScan>()), scan_(owned_.get()) {
  InitReadHiPic(dir, settings, owned_.get());
}

HiPicSource::HiPicSource(const HiPicScan& scan) : scan_(&scan) {}

HiPicSource::~HiPicSource() {
  if (owned_) TermReadHiPic(owned_.get());
}

double HiPicSource::ViewTime(int v) const { return scan_->log[static_cast<std::size_t>(v)].time; }

FrameInfo HiPicSource::Frame(int f) const {
  // The I0 entries, ascending in time, follow the views in the sorted log.
  if (f == 0) return FrameInfo{FrameKind::kDark, 0.0};
  return FrameInfo{FrameKind::kFlat, scan_->log[static_cast<std::size_t>(scan_->nviews + f - 1)].time};
}

std::size_t HiPicSource::ScratchBytesPerRow() const {
  return CheckedProduct(static_cast<std::size_t>(scan_->width), sizeof(std::uint16_t));
}

bool HiPicSource::ReadViewRows(int v, int row_first, int row_count, std::span<std::byte> scratch, float* out,
                               std::size_t out_stride, std::string* failure) const {
  const HiPicScan& scan = *scan_;
  const HiPicName& file = rhp::NameOf(scan, scan.log[static_cast<std::size_t>(v)].seq);
  const std::size_t width = static_cast<std::size_t>(scan.width);
  // The words are fetched into the scratch as bytes and read back through memcpy
  // (the scratch need not be aligned for 16-bit words).
  if (!rhp::FetchRows(scan.dir, file.name, file.clen, scan.width, scan.height, row_first, row_count,
                      scratch.data())) {
    *failure = rhp::ErrorLine(scan.dir, file.name, "data read error.");
    return false;
  }
  const std::size_t count = static_cast<std::size_t>(row_count) * width;
  rhp::PixelsToHostOrder(scratch.data(), count);
  for (int r = 0; r < row_count; ++r) {
    float* row = out + static_cast<std::size_t>(r) * out_stride;
    const std::byte* raw = scratch.data() + static_cast<std::size_t>(r) * width * 2;
    for (std::size_t c = 0; c < width; ++c) {
      std::uint16_t v16;
      std::memcpy(&v16, raw + 2 * c, sizeof v16);
      row[c] = static_cast<float>(v16);
    }
  }
  return true;
}

bool HiPicSource::ReadFrameRows(int f, int row_first, int row_count, std::span<std::byte>, float* out,
                                std::size_t out_stride, std::string*) const {
  // Every frame was loaded by the scan.
  const std::uint16_t* image = f == 0 ? scan_->dark.get() : scan_->i0[f - 1];
  const std::size_t width = static_cast<std::size_t>(scan_->width);
  for (int r = 0; r < row_count; ++r)
    WidenRow(image + (static_cast<std::size_t>(row_first) + r) * width, width,
             out + static_cast<std::size_t>(r) * out_stride);
  return true;
}
