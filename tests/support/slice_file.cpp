/*
 * Builds the images the slice writer receives and reads written TIFF files back two ways: raw
 * little-endian directory entries taken straight from the bytes, and pages through libtiff. The
 * libtiff read-backs point a file-scope string at the result's complaint text. They install
 * handlers that append every warning and error to it, and clear the pointer after closing the
 * file, so only one read-back can be in progress at a time.
 */
#include "tests/support/slice_file.h"

#include <tiffio.h>

#include <bit>
#include <cstdarg>
#include <cstdio>
#include <iomanip>
#include <memory>

Image::Image(int w, int h, const std::vector<float>& row_major)
    : width(w), height(h), samples(row_major) {
  // One guard sample of -12345 follows each row's w samples, and row r sits at block row h - 1 -
  // r. For w = 2, h = 2 the block is [r1c0, r1c1, guard, r0c0, r0c1, guard], and rows[0] points at
  // offset 3.
  const std::size_t stride = static_cast<std::size_t>(w) + 1;
  block.assign(stride * static_cast<std::size_t>(h), -12345.0f);
  for (int r = 0; r < h; ++r) {
    float* row = block.data() + stride * static_cast<std::size_t>(h - 1 - r);
    for (int c = 0; c < w; ++c) row[c] = row_major[static_cast<std::size_t>(r) * w + c];
    rows.push_back(row);
  }
}

Image GeneratedImage(int w, int h) {
  std::vector<float> s(static_cast<std::size_t>(w) * h);
  // Cycles through 1 + 1/8 .. 1 + 7/8 (i = 0 gives 1.125, i = 6 gives 1.875, i = 7 gives 1.125
  // again), all strictly between 1 and 2. The two extremes are then placed at the middle and at
  // the end.
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = 1.0f + static_cast<float>(i % 7 + 1) / 8;
  s[s.size() / 2] = 2.0f;
  s.back() = 1.0f;
  return Image(w, h, s);
}

std::uint16_t U16(const std::string& bytes, std::uint64_t offset) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
  // Low byte first; the caller keeps offset + 2 (offset + 4 for U32) within bytes.
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t U32(const std::string& bytes, std::uint64_t offset) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
  // The top byte is widened to 32 bits before shifting, because an int shifted by 24 cannot hold a
  // byte of 128 or more.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void PrintTo(const RawEntry& e, std::ostream* os) {
  *os << "{tag " << e.tag << ", type " << e.type << ", count " << e.count << ", value";
  for (auto b : e.value) *os << ' ' << std::hex << std::setw(2) << int(b) << std::dec;
  *os << '}';
}

RawEntry LongEntry(std::uint16_t tag, std::uint32_t v) {
  // TIFF type 4 (LONG) with count 1, the value's bytes low first in the 4-byte field; SHORT (type
  // 3) fills the first two bytes and zeroes the rest.
  return {tag, 4, 1, {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}};
}

RawEntry ShortEntry(std::uint16_t tag, std::uint16_t v) {
  return {tag, 3, 1, {std::uint8_t(v), std::uint8_t(v >> 8), 0, 0}};
}

RawEntry FloatEntry(std::uint16_t tag, float f) {
  // The float's bit pattern is written as a LONG, then retyped as FLOAT (type 11).
  RawEntry e = LongEntry(tag, std::bit_cast<std::uint32_t>(f));
  e.type = 11;
  return e;
}

std::vector<RawEntry> ReadDirectory(const std::string& bytes, std::uint64_t offset) {
  std::vector<RawEntry> entries;
  // Too short to hold the entry count: no entries.
  if (offset + 2 > bytes.size()) return entries;
  const unsigned count = U16(bytes, offset);
  // Each entry is 12 bytes: tag, type, count and the 4-byte value. The loop stops at the count or
  // at the first entry that does not fit, so a cut directory yields the whole entries it holds.
  for (unsigned i = 0; i < count && offset + 2 + 12 * (i + 1) <= bytes.size(); ++i) {
    const std::uint64_t at = offset + 2 + 12 * i;
    RawEntry e{U16(bytes, at), U16(bytes, at + 2), U32(bytes, at + 4), {}};
    for (int k = 0; k < 4; ++k) e.value[k] = static_cast<std::uint8_t>(bytes[at + 8 + k]);
    entries.push_back(e);
  }
  return entries;
}

namespace {
std::string* complaints = nullptr;  // the read-back in progress (tests run one at a time)

void Complain(const char* module, const char* fmt, va_list ap) {
  char text[1024];
  std::vsnprintf(text, sizeof text, fmt, ap);
  // Text beyond 1024 bytes is cut by vsnprintf; with no read-back in progress, the message is
  // dropped.
  if (complaints) *complaints += std::string(module ? module : "") + ": " + text + "\n";
}

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
}  // namespace

namespace {
// The current directory of an open file: its fields and samples.
void ReadPage(TIFF* t, TiffView& v) {
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &v.width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &v.length);
  TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &v.rows_per_strip);
  TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &v.bits);
  TIFFGetField(t, TIFFTAG_SAMPLEFORMAT, &v.sample_format);
  TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &v.samples_per_pixel);
  TIFFGetField(t, TIFFTAG_COMPRESSION, &v.compression);
  TIFFGetField(t, TIFFTAG_SMINSAMPLEVALUE, &v.smin);
  TIFFGetField(t, TIFFTAG_SMAXSAMPLEVALUE, &v.smax);
  char* desc = nullptr;
  if (TIFFGetField(t, TIFFTAG_IMAGEDESCRIPTION, &desc) && desc) v.description = desc;
  // A field the page lacks keeps its default of 0. Samples are read only when each pixel is one
  // 4-byte sample; a failed scanline stops the read and keeps the rows before it.
  if (v.bits == 32 && TIFFScanlineSize(t) == static_cast<tmsize_t>(4) * v.width) {
    std::vector<float> line(v.width);
    for (std::uint32_t r = 0; r < v.length; ++r) {
      if (TIFFReadScanline(t, line.data(), r, 0) != 1) break;
      v.samples.insert(v.samples.end(), line.begin(), line.end());
    }
  }
}
}  // namespace

// "c": no strip chopping, so RowsPerStrip is the file's own.
TiffView ReadWithLibtiff(const std::string& path) {
  TiffView v;
  complaints = &v.complaints;
  TIFFSetWarningHandler(Complain);
  TIFFSetErrorHandler(Complain);
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(path.c_str(), "rc"));
  if (tif) {
    ReadPage(tif.get(), v);
    // Only the first page is read; any second directory counts as a complaint.
    if (TIFFReadDirectory(tif.get())) v.complaints += "more than one image\n";
  } else {
    v.complaints += "cannot open\n";
  }
  // The file is closed before the sink is cleared, so messages raised while closing still reach
  // v.complaints.
  tif.reset();
  complaints = nullptr;
  return v;
}

std::vector<TiffView> ReadStackWithLibtiff(const std::string& path, std::string* problems) {
  std::vector<TiffView> pages;
  problems->clear();
  complaints = problems;
  TIFFSetWarningHandler(Complain);
  TIFFSetErrorHandler(Complain);
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(path.c_str(), "rc"));
  if (tif) {
    // Pages follow the directory chain until TIFFReadDirectory fails, whether at the chain's end
    // or on a bad directory, which the handler reports.
    do {
      pages.emplace_back();
      ReadPage(tif.get(), pages.back());
    } while (TIFFReadDirectory(tif.get()));
  } else {
    *problems += "cannot open\n";
  }
  tif.reset();
  complaints = nullptr;
  return pages;
}
