// Multi-page float TIFF. File layout, D being the byte size of one page's samples:
//   0          "II", 42, offset of the first page's directory (patched by Finish)
//   8 + k D    the samples of page k, in the order the pages were added
//   after them one directory per page in chain order, each followed by its
//              description and a pad byte to keep the next directory at an even
//              offset; each directory's next-directory offset points at the next
//              one, the last at 0.
// A page's directory has the 14 entries of a slice file, its description and
// extremes being the page's own, its strip offset pointing at its samples.
#include "output/float_stack.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

#include "common/error.h"
#include "common/pending_file.h"
#include "output/tiff_bytes.h"

namespace {

constexpr std::uint64_t kOffsetLimit = std::uint64_t{1} << 32;

}  // namespace

std::uint64_t FloatStack::BoundBytes(int width, int height, int pages) {
  const std::uint64_t d = std::uint64_t{4} * static_cast<std::uint32_t>(width) *
                          static_cast<std::uint32_t>(height);
  return 8 + static_cast<std::uint64_t>(pages) * (d + kDirectoryBytes + kDescriptionSize + 2);
}

bool FloatStack::Addressable(int width, int height, int pages) {
  return BoundBytes(width, height, pages) < kOffsetLimit;
}

FloatStack::FloatStack(const std::string& path, int width, int height, int max_pages)
    : path_(path), width_(width), height_(height), max_pages_(max_pages) {
  if (width < 1 || height < 1 || max_pages < 1 || !Addressable(width, height, 1)) NotStored(path_.c_str());
  try {
    page_ = std::make_unique<Page[]>(static_cast<std::size_t>(max_pages));
  } catch (const std::bad_alloc&) {
    Error("memory allocation error.");
  }
  const int fd = CreatePendingFileBeside(path_.c_str());
  if (fd < 0) NotStored(path_.c_str());
  file_ = fdopen(fd, "wb");
  if (!file_) {
    close(fd);
    DiscardPendingFile();
    NotStored(path_.c_str());
  }
  const unsigned char header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
  Write(header, sizeof header);
}

FloatStack::~FloatStack() {
  if (file_) {
    std::fclose(file_);
    DiscardPendingFile();
  } else if (complete_) {
    DiscardPendingFile();
  }
}

void FloatStack::Fail() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
    DiscardPendingFile();
  }
  NotStored(path_.c_str());
}

void FloatStack::Write(const void* p, std::size_t n) {
  if (n != 0 && std::fwrite(p, 1, n, file_) != n) Fail();
  end_ += n;
}

int FloatStack::AddPage(const float* const* rows, const char* description) {
  if (pages_ == max_pages_ || !Addressable(width_, height_, pages_ + 1)) Fail();
  Page& page = page_[static_cast<std::size_t>(pages_)];
  page.offset = static_cast<std::uint32_t>(end_);
  // The extremes as a slice file has them: strict comparisons from the first sample.
  float lo = rows[0][0], hi = rows[0][0];
  const auto w = static_cast<std::size_t>(width_);
  for (int r = 0; r < height_; ++r) {
    const float* row = rows[r];
    for (std::size_t c = 0; c < w; ++c) {
      if (row[c] < lo) {
        lo = row[c];
      } else if (row[c] > hi) {
        hi = row[c];
      }
    }
    WriteLittleEndianFloats(row, w, [this](const void* p, std::size_t n) { Write(p, n); });
  }
  page.min = lo;
  page.max = hi;
  const std::size_t n = std::min(std::strlen(description), kDescriptionSize);
  std::memcpy(page.description, description, n);
  page.description[n] = '\0';
  return pages_++;
}

void FloatStack::Finish(std::span<const int> order) {
  Complete(order);
  Commit();
}

void FloatStack::Complete(std::span<const int> order) {
  if (!file_ || order.empty() || order.size() > static_cast<std::size_t>(pages_)) Fail();
  const std::uint32_t d = static_cast<std::uint32_t>(4) * static_cast<std::uint32_t>(width_) *
                          static_cast<std::uint32_t>(height_);
  const std::uint64_t first = end_;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Page& page = page_[static_cast<std::size_t>(order[i])];
    const std::uint64_t here = end_;
    const std::uint64_t n = std::strlen(page.description) + 1;  // always more than 4 bytes
    const std::uint64_t next = (here + kDirectoryBytes + n + 1) & ~std::uint64_t{1};
    TiffBytes dir;
    dir.U16(14);
    dir.Entry(256, kLong, 1, static_cast<std::uint32_t>(width_));   // ImageWidth
    dir.Entry(257, kLong, 1, static_cast<std::uint32_t>(height_));  // ImageLength
    dir.Entry(258, kShort, 1, 32);                                  // BitsPerSample
    dir.Entry(259, kShort, 1, 1);                                   // Compression: none
    dir.Entry(262, kShort, 1, 1);  // PhotometricInterpretation: BlackIsZero
    dir.Entry(270, kAscii, static_cast<std::uint32_t>(n),
              static_cast<std::uint32_t>(here + kDirectoryBytes));   // ImageDescription
    dir.Entry(273, kLong, 1, page.offset);                           // StripOffsets
    dir.Entry(277, kShort, 1, 1);                                    // SamplesPerPixel
    dir.Entry(278, kLong, 1, static_cast<std::uint32_t>(height_));  // RowsPerStrip
    dir.Entry(279, kLong, 1, d);                                     // StripByteCounts
    dir.Entry(284, kShort, 1, 1);  // PlanarConfiguration: chunky
    dir.Entry(339, kShort, 1, 3);  // SampleFormat: IEEE floating point
    dir.Entry(340, kFloat, 1, std::bit_cast<std::uint32_t>(page.min));  // SMinSampleValue
    dir.Entry(341, kFloat, 1, std::bit_cast<std::uint32_t>(page.max));  // SMaxSampleValue
    dir.U32(i + 1 < order.size() ? static_cast<std::uint32_t>(next) : 0);
    Write(dir.data(), dir.size());
    Write(page.description, n);
    if (end_ != next) Write("", 1);
  }
  const unsigned char offset[4] = {
      static_cast<unsigned char>(first), static_cast<unsigned char>(first >> 8),
      static_cast<unsigned char>(first >> 16), static_cast<unsigned char>(first >> 24)};
  if (std::fseek(file_, 4, SEEK_SET) != 0) Fail();
  Write(offset, sizeof offset);
  std::FILE* f = file_;
  file_ = nullptr;
  if (!SealPendingStream(f)) NotStored(path_.c_str());
  complete_ = true;
}

void FloatStack::Commit() {
  if (!complete_) Fail();
  complete_ = false;
  if (!CommitPendingFile(path_.c_str())) NotStored(path_.c_str());
}
