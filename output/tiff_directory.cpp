// The failure line of the TIFF writers and the one directory both write.
#include "output/tiff_directory.h"

#include <bit>
#include <cstring>
#include <string>

#include "common/error.h"
#include "common/printable.h"

void NotStored(const char* path) {
  // The path is only ever data here, never a format.
  std::string line;
  AppendPrintable(&line, path);
  line += " : file not stored.";
  FailLine(line);
}

TiffBytes DirectoryBytes(const FloatDirectory& d) {
  TiffBytes dir;
  dir.U16(d.description ? 14 : 13);
  dir.Entry(256, kLong, 1, d.width);   // ImageWidth
  dir.Entry(257, kLong, 1, d.height);  // ImageLength
  dir.Entry(258, kShort, 1, 32);       // BitsPerSample
  dir.Entry(259, kShort, 1, 1);        // Compression: none
  dir.Entry(262, kShort, 1, 1);        // PhotometricInterpretation: BlackIsZero
  if (d.description) {                 // ImageDescription
    const std::size_t n = std::strlen(d.description) + 1;
    dir.U16(270);
    dir.U16(kAscii);
    dir.U32(static_cast<std::uint32_t>(n));
    if (n <= 4) {
      dir.Raw(d.description, n);
      for (std::size_t i = n; i < 4; ++i) dir.Raw("", 1);
    } else {
      dir.U32(d.description_offset);
    }
  }
  dir.Entry(273, kLong, 1, d.strip);                   // StripOffsets
  dir.Entry(277, kShort, 1, 1);                        // SamplesPerPixel
  dir.Entry(278, kLong, 1, d.height);                  // RowsPerStrip
  dir.Entry(279, kLong, 1, 4 * d.width * d.height);    // StripByteCounts
  dir.Entry(284, kShort, 1, 1);                        // PlanarConfiguration: chunky
  dir.Entry(339, kShort, 1, 3);                        // SampleFormat: IEEE floating point
  dir.Entry(340, kFloat, 1, std::bit_cast<std::uint32_t>(d.min));  // SMinSampleValue
  dir.Entry(341, kFloat, 1, std::bit_cast<std::uint32_t>(d.max));  // SMaxSampleValue
  dir.U32(d.next);
  return dir;
}
