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

#include <unistd.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "common/error.h"
#include "common/pending_file.h"
#include "common/printable.h"
#include "output/tiff_bytes.h"

static_assert(std::numeric_limits<float>::is_iec559 && sizeof(float) == 4,
              "samples are written as IEEE 754 binary32");

char SIF_F_desc[kSifTextSize];
char SIF_F_form[kSifTextSize] = "%lf\t%lf";
float SIF_F_min = 0;
float SIF_F_max = 0;

void NotStored(const char* path) {
  // The path is only ever data here, never a format.
  std::string line;
  AppendPrintable(&line, path);
  line += " : file not stored.";
  FailLine(line);
}

namespace {

constexpr std::uint64_t kDescOffset = 182;  // end of a 14-entry directory, less D
constexpr std::uint64_t kOffsetLimit = std::uint64_t{1} << 32;


// One output file, written completely under a temporary name in the final
// file's directory, flushed to the disk and only then renamed to its final name:
// a run killed or cut off at any moment never leaves a truncated file under a
// slice's name, and an existing file at that name is replaced only by a complete
// one (a symbolic link there is replaced, not written through). A failure removes
// the temporary file and ends the process. Standard output is written directly,
// and is never closed.
class Sink {
 public:
  explicit Sink(const char* path) : path_(path), to_stdout_(std::strcmp(path, "-") == 0) {
    if (to_stdout_) {
      file_ = stdout;
      return;
    }
    const int fd = CreatePendingFileBeside(path);
    if (fd < 0) NotStored(path);
    file_ = fdopen(fd, "wb");
    if (!file_) {
      ::close(fd);
      DiscardPendingFile();
      NotStored(path);
    }
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  void Write(const void* p, std::size_t n) {
    if (n != 0 && std::fwrite(p, 1, n, file_) != n) Fail();
  }
  void Write(const TiffBytes& b) { Write(b.data(), b.size()); }

  void WriteSamples(const float* row, std::size_t count) {
    WriteLittleEndianFloats(row, count, [this](const void* p, std::size_t n) { Write(p, n); });
  }

  void Close() {
    if (to_stdout_) return;  // the caller's stream: neither closed nor flushed
    FILE* f = file_;
    file_ = nullptr;
    if (!CommitPendingStream(f, path_)) NotStored(path_);
  }

 private:
  [[noreturn]] void Fail() {
    if (!to_stdout_) {
      if (file_) std::fclose(file_);
      DiscardPendingFile();
    }
    NotStored(path_);
  }

  const char* path_;
  bool to_stdout_;
  FILE* file_ = nullptr;
};

// Folds one row into the running extremes. Strict comparisons: a NaN never
// becomes an extreme, the first of equal extremes stays, and a NaN first sample
// stays both extremes for the whole image. As the minimum never exceeds the
// maximum, a new minimum cannot be a new maximum.
void TakeExtremes(const float* row, std::size_t count, float* lo_io, float* hi_io) {
  float lo = *lo_io, hi = *hi_io;  // in registers: the row could alias the outputs
  for (std::size_t c = 0; c < count; ++c) {
    const float v = row[c];
    if (v < lo) {
      lo = v;
    } else if (v > hi) {
      hi = v;
    }
  }
  *lo_io = lo;
  *hi_io = hi;
}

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

  TiffBytes dir;
  dir.U16(desc ? 14 : 13);
  dir.Entry(256, kLong, 1, static_cast<std::uint32_t>(width));   // ImageWidth
  dir.Entry(257, kLong, 1, static_cast<std::uint32_t>(height));  // ImageLength
  dir.Entry(258, kShort, 1, 32);                                 // BitsPerSample
  dir.Entry(259, kShort, 1, 1);                                  // Compression: none
  dir.Entry(262, kShort, 1, 1);  // PhotometricInterpretation: BlackIsZero
  if (desc) {                    // ImageDescription
    dir.U16(270);
    dir.U16(kAscii);
    dir.U32(static_cast<std::uint32_t>(n));
    if (n <= 4) {
      dir.Raw(desc, n);
      for (std::uint64_t i = n; i < 4; ++i) dir.Raw("", 1);
    } else {
      dir.U32(static_cast<std::uint32_t>(d + kDescOffset));
    }
  }
  dir.Entry(273, kLong, 1, 8);                                   // StripOffsets
  dir.Entry(277, kShort, 1, 1);                                  // SamplesPerPixel
  dir.Entry(278, kLong, 1, static_cast<std::uint32_t>(height));  // RowsPerStrip
  dir.Entry(279, kLong, 1, d32);                                 // StripByteCounts
  dir.Entry(284, kShort, 1, 1);  // PlanarConfiguration: chunky
  dir.Entry(339, kShort, 1, 3);  // SampleFormat: IEEE floating point
  dir.Entry(340, kFloat, 1, std::bit_cast<std::uint32_t>(lo));  // SMinSampleValue
  dir.Entry(341, kFloat, 1, std::bit_cast<std::uint32_t>(hi));  // SMaxSampleValue
  dir.U32(0);                                                   // no next directory
  out.Write(dir);

  if (n > 4) out.Write(desc, n);
  out.Close();
}
