// Multi-page float TIFF. File layout, D being the byte size of one page's samples:
//   0          "II", 42, offset of the first page's directory (patched by Complete)
//   8 + k D    the samples of page k, in the order the pages were added (pages of
//              their own sizes follow each other the same way, each its own D)
//   after them one directory per page in chain order, each followed by its
//              description and a pad byte to keep the next directory at an even
//              offset; each directory's next-directory offset points at the next
//              one, the last at 0.
// A page's directory is a slice file's (tiff_directory.h) with 14 entries, its
// description and extremes being the page's own, its strip offset pointing at its
// samples. The description is written after the directory whatever its length
// (a text of up to 3 bytes sits inside its entry as well).
#include "output/float_stack.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/error.h"
#include "output/tiff_directory.h"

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
  out_.emplace(path_.c_str());
  const unsigned char header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
  Write(header, sizeof header);
}

FloatStack::~FloatStack() = default;

void FloatStack::Fail() { out_->Fail(); }

void FloatStack::Write(const void* p, std::size_t n) {
  out_->Write(p, n);
  end_ += n;
}

int FloatStack::AddPage(const float* const* rows, const char* description) {
  return AddPage(rows, width_, height_, description);
}

int FloatStack::AddPage(const float* const* rows, int width, int height, const char* description) {
  if (pages_ == max_pages_ || width < 1 || height < 1) Fail();
  // The samples so far, this page's, and every page's directory and description
  // (for pages of one size, BoundBytes of pages_ + 1 pages).
  const std::uint64_t d = std::uint64_t{4} * static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(height);
  const std::uint64_t bound =
      end_ + d + static_cast<std::uint64_t>(pages_ + 1) * (kDirectoryBytes + kDescriptionSize + 2);
  if (!(bound < kOffsetLimit)) Fail();
  Page& page = page_[static_cast<std::size_t>(pages_)];
  page.offset = static_cast<std::uint32_t>(end_);
  page.width = width;
  page.height = height;
  // The extremes as a slice file has them.
  float lo = rows[0][0], hi = rows[0][0];
  const auto w = static_cast<std::size_t>(width);
  for (int r = 0; r < height; ++r) {
    TakeExtremes(rows[r], w, &lo, &hi);
    WriteLittleEndianFloats(rows[r], w, [this](const void* p, std::size_t n) { Write(p, n); });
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
  if (order.empty() || order.size() > static_cast<std::size_t>(pages_)) Fail();
  const std::uint64_t first = end_;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Page& page = page_[static_cast<std::size_t>(order[i])];
    const std::uint64_t here = end_;
    const std::uint64_t n = std::strlen(page.description) + 1;
    const std::uint64_t next = (here + kDirectoryBytes + n + 1) & ~std::uint64_t{1};
    FloatDirectory dir;
    dir.width = static_cast<std::uint32_t>(page.width);
    dir.height = static_cast<std::uint32_t>(page.height);
    dir.strip = page.offset;
    dir.min = page.min;
    dir.max = page.max;
    dir.description = page.description;
    dir.description_offset = static_cast<std::uint32_t>(here + kDirectoryBytes);
    dir.next = i + 1 < order.size() ? static_cast<std::uint32_t>(next) : 0;
    const TiffBytes bytes = DirectoryBytes(dir);
    Write(bytes.data(), bytes.size());
    Write(page.description, n);
    if (end_ != next) Write("", 1);
  }
  const unsigned char offset[4] = {
      static_cast<unsigned char>(first), static_cast<unsigned char>(first >> 8),
      static_cast<unsigned char>(first >> 16), static_cast<unsigned char>(first >> 24)};
  out_->Seek(4);
  Write(offset, sizeof offset);
  out_->Seal();
}

void FloatStack::Commit() { out_->Commit(); }
