// The pieces both float TIFF writers share (one slice per file, or a stack of
// pages): the failure line, the little-endian byte image of a header or of one
// image's directory built whatever the host order, the fold that finds an image's
// extremes, and samples as little-endian binary32 handed to a sink in chunks.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

// Ends the run with "PATH : file not stored.", the path's control characters
// escaped: the failure line of both writers.
[[noreturn]] void NotStored(const char* path);

inline constexpr std::uint16_t kShort = 3, kAscii = 2, kLong = 4, kFloat = 11;
// A directory of 14 entries: count, entries, offset of the next directory.
inline constexpr std::uint64_t kDirectoryBytes = 2 + 14 * 12 + 4;

class TiffBytes {
 public:
  void U16(std::uint16_t v) {
    Put(v & 0xff);
    Put(v >> 8);
  }
  void U32(std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) Put((v >> shift) & 0xff);
  }
  void Entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    U16(tag);
    U16(type);
    U32(count);
    if (type == kShort) {  // a SHORT fills the first two bytes of the value field
      U16(static_cast<std::uint16_t>(value));
      U16(0);
    } else {
      U32(value);
    }
  }
  void Raw(const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) Put(static_cast<unsigned char>(p[i]));
  }
  const unsigned char* data() const { return buf_.data(); }
  std::size_t size() const { return size_; }

 private:
  void Put(unsigned v) { buf_[size_++] = static_cast<unsigned char>(v); }
  std::array<unsigned char, kDirectoryBytes> buf_{};  // the largest piece: a directory
  std::size_t size_ = 0;
};

// One image of 32-bit float samples in one uncompressed strip, as its directory
// describes it. Whoever fills it has checked that every offset fits 32 bits.
struct FloatDirectory {
  std::uint32_t width = 0, height = 0;
  std::uint32_t strip = 0;  // offset of the samples, 4 width height bytes
  float min = 0, max = 0;   // the extremes, as TakeExtremes leaves them
  // nullptr: no ImageDescription entry (13 entries instead of 14). Otherwise the
  // text and its zero byte: inside the entry when they fit its 4 bytes, else at
  // description_offset, where the writer puts them.
  const char* description = nullptr;
  std::uint32_t description_offset = 0;
  std::uint32_t next = 0;  // offset of the next directory, 0 for the last one
};

// The directory's bytes: entry count, entries in ascending tag order, next offset.
TiffBytes DirectoryBytes(const FloatDirectory& d);

// Folds one row into the running extremes, which start as the image's first
// sample. Strict comparisons: a NaN never becomes an extreme, the first of equal
// extremes stays, and a NaN first sample stays both extremes for the whole image.
// As the minimum never exceeds the maximum, a new minimum cannot be a new maximum.
inline void TakeExtremes(const float* row, std::size_t count, float* lo_io, float* hi_io) {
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

// Hands count samples to write(const void*, std::size_t) as little-endian binary32:
// straight from the row on a little-endian host, in byte-swapped chunks elsewhere.
template <typename Write>
void WriteLittleEndianFloats(const float* row, std::size_t count, Write write) {
  if constexpr (std::endian::native == std::endian::little) {
    write(row, count * sizeof(float));
  } else {
    std::array<unsigned char, 4096> chunk;
    std::size_t used = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t v = std::bit_cast<std::uint32_t>(row[i]);
      for (int shift = 0; shift < 32; shift += 8) chunk[used++] = static_cast<unsigned char>(v >> shift);
      if (used == chunk.size()) {
        write(chunk.data(), used);
        used = 0;
      }
    }
    write(chunk.data(), used);
  }
}
