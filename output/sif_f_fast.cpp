// Slice output: writes one image of 32-bit floats as a single-strip, uncompressed,
// little-endian TIFF file and finds its smallest and largest sample on the way.
//
// File layout, D being the byte size of the samples (4 x width x height):
//   0        "II", 42, offset of the directory (8 + D)
//   8        the samples, row 0 first, each row left to right
//   8 + D    the directory: 13 entries, or 14 with an ImageDescription, then the
//            next-directory offset 0
//   D + 182  the description and its zero byte, when it does not fit the 4-byte
//            value field of its entry (14 entries end exactly there)
// The directory follows the samples so that the extremes it carries are known by
// the time it is written: the image is read once (twice only when it comes within
// 2 KiB of the 4 GiB limit, where the length of the extremes text decides whether
// the file fits).
//
// The module owns SIF_F_desc, SIF_F_form, SIF_F_min and SIF_F_max; they stay plain
// arrays and scalars because any thread may end the process while another still
// runs. Only one thread at a time calls StoreImageFile_Float (the driver's output
// thread), so the globals need no lock.
#include "output/sif_f_fast.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

#include "output/pending_stream.h"
#include "output/tiff_directory.h"

static_assert(std::numeric_limits<float>::is_iec559 && sizeof(float) == 4,
              "samples are written as IEEE 754 binary32");

char SIF_F_desc[kSifTextSize];
char SIF_F_form[kSifTextSize] = "%lf\t%lf";
float SIF_F_min = 0;
float SIF_F_max = 0;

namespace {

constexpr std::uint64_t kDescOffset = 182;  // end of a 14-entry directory, less D
constexpr std::uint64_t kOffsetLimit = std::uint64_t{1} << 32;

// Where the file goes: standard output, written directly and never closed, or a
// pending stream committed to the path once complete.
class Sink {
 public:
  explicit Sink(const char* path) : path_(path) {
    if (std::strcmp(path, "-") != 0) file_.emplace(path);
  }

  void Write(const void* p, std::size_t n) {
    if (file_) {
      file_->Write(p, n);
    } else if (n != 0 && std::fwrite(p, 1, n, stdout) != n) {
      NotStored(path_);
    }
  }
  void Write(const TiffBytes& b) { Write(b.data(), b.size()); }
  void WriteSamples(const float* row, std::size_t count) {
    WriteLittleEndianFloats(row, count, [this](const void* p, std::size_t n) { Write(p, n); });
  }

  // The caller's stream is neither closed nor flushed.
  void Close() {
    if (file_) file_->Commit();
  }

 private:
  const char* path_;
  std::optional<PendingStream> file_;
};

// Fills SIF_F_desc with the extremes; returns its length.
std::size_t FormatDescription(float lo, float hi) {
  // SIF_F_form is this module's own format, with room for the two values.
  std::snprintf(SIF_F_desc, kSifTextSize, SIF_F_form, static_cast<double>(lo),
                static_cast<double>(hi));
  return std::strlen(SIF_F_desc);
}

}  // namespace

bool SliceFileFits(int width, int height, std::uint64_t desc_bytes) {
  const std::uint64_t d = std::uint64_t{4} * static_cast<std::uint32_t>(width) *
                          static_cast<std::uint32_t>(height);
  return d + kDescOffset + desc_bytes < kOffsetLimit;
}

void StoreImageFile_Float(const char* path, int width, int height, float* const* rows,
                          char* desc) {
  const bool fill_desc = desc == SIF_F_desc;
  if (width < 1 || height < 1) NotStored(path);
  const std::uint64_t d = std::uint64_t{4} * static_cast<std::uint32_t>(width) *
                          static_cast<std::uint32_t>(height);
  // Every offset must fit 32 bits: D + 182 + n below 2^32. The text for SIF_F_desc
  // is known only from the extremes; only when the image is close enough to the
  // limit for that text to matter are the extremes found beforehand to learn it.
  std::uint64_t n_exact = desc == nullptr ? 0 : fill_desc ? 1 : std::strlen(desc) + std::uint64_t{1};
  if (fill_desc && !SliceFileFits(width, height, kSifTextSize)) {
    float lo = rows[0][0], hi = rows[0][0];
    for (int r = 0; r < height; ++r) TakeExtremes(rows[r], static_cast<std::size_t>(width), &lo, &hi);
    n_exact = FormatDescription(lo, hi) + std::uint64_t{1};
  }
  if (!SliceFileFits(width, height, n_exact)) NotStored(path);
  const auto d32 = static_cast<std::uint32_t>(d);

  Sink out(path);
  TiffBytes header;
  header.U16(0x4949);  // "II"
  header.U16(42);
  header.U32(8 + d32);
  out.Write(header);

  float lo = rows[0][0], hi = rows[0][0];
  const auto w = static_cast<std::size_t>(width);
  for (int r = 0; r < height; ++r) {
    TakeExtremes(rows[r], w, &lo, &hi);
    out.WriteSamples(rows[r], w);
  }
  SIF_F_min = lo;
  SIF_F_max = hi;

  if (fill_desc) FormatDescription(lo, hi);
  const std::uint64_t n = desc ? std::strlen(desc) + std::uint64_t{1} : 0;

  FloatDirectory dir;
  dir.width = static_cast<std::uint32_t>(width);
  dir.height = static_cast<std::uint32_t>(height);
  dir.strip = 8;
  dir.min = lo;
  dir.max = hi;
  dir.description = desc;
  dir.description_offset = static_cast<std::uint32_t>(d + kDescOffset);
  out.Write(DirectoryBytes(dir));

  if (n > 4) out.Write(desc, n);
  out.Close();
}
