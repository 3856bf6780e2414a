// Helpers for the slice-file tests: small images held as a row table, a raw view of
// a written file's little-endian fields, and a read-back through libtiff.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// An image as the writer receives it: a table of row pointers. The rows are stored
// bottom-up in one block with a guard sample between them, so a writer that treats
// the rows as one contiguous run of samples writes the wrong bytes.
struct Image {
  Image(int w, int h, const std::vector<float>& row_major);
  int width, height;
  std::vector<float> samples;  // row-major copy, what the file must hold
  std::vector<float> block;
  std::vector<float*> rows;
};

// w x h samples between 1 and 2 exclusive, except the last sample, 1, and the
// middle one, 2: the extremes sit away from the first sample.
Image GeneratedImage(int w, int h);

// Little-endian fields of a file held in memory.
std::uint16_t U16(const std::string& bytes, std::uint64_t offset);
std::uint32_t U32(const std::string& bytes, std::uint64_t offset);

// One directory entry as it appears in the file; value is the raw 4-byte field.
struct RawEntry {
  std::uint16_t tag, type;
  std::uint32_t count;
  std::array<std::uint8_t, 4> value;
  bool operator==(const RawEntry&) const = default;
};
void PrintTo(const RawEntry& e, std::ostream* os);
RawEntry LongEntry(std::uint16_t tag, std::uint32_t v);
RawEntry ShortEntry(std::uint16_t tag, std::uint16_t v);
RawEntry FloatEntry(std::uint16_t tag, float v);

// The directory at offset: its entries, in file order.
std::vector<RawEntry> ReadDirectory(const std::string& bytes, std::uint64_t offset);

// What a user's TIFF tools see in the file.
struct TiffView {
  std::uint32_t width = 0, length = 0, rows_per_strip = 0;
  std::uint16_t bits = 0, sample_format = 0, samples_per_pixel = 0, compression = 0;
  double smin = 0, smax = 0;
  std::optional<std::string> description;
  std::vector<float> samples;
  std::string complaints;  // libtiff's warnings and errors, empty for a clean file
};
TiffView ReadWithLibtiff(const std::string& path);

// Every page of a multi-page file, in the order of its directory chain; libtiff's
// warnings and errors go to *problems (empty for a clean file).
std::vector<TiffView> ReadStackWithLibtiff(const std::string& path, std::string* problems);
