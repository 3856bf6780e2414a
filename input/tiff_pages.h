// The TIFF files of a projection folder through libtiff: the scan of one subfolder
// (its TIFF files in name order, every page of every file one frame, each page's
// layout checked) and the reading of a band of rows of one frame as floats, touching
// only the strips or tiles that hold those rows.
//
// A page is one sample per pixel of 16-bit unsigned integers or 32-bit IEEE floats,
// in strips or tiles, either byte order, uncompressed or compressed with any method
// the libtiff at hand decodes. Uncompressed rows are read straight from the file into
// their output rows; compressed strips are decoded line by line into the output rows,
// compressed tiles whole into a buffer of the read's own. libtiff's warnings and errors never reach the terminal: every failure here
// is one of the module's own lines (input/hipic_file.h, rhp::Error).
//
// Threads: ScanTiffStack runs on one thread; ReadTiffRows may run on several threads
// at once (every call opens and closes its own handle).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tiff_pages {

// The most frames one subfolder may hold, and the largest width or height.
inline constexpr std::size_t kMaxFrames = std::size_t{1} << 20;
inline constexpr int kMaxSide = 65535;
// The most bytes one compressed tile may decode to.
inline constexpr std::uint64_t kMaxDecodeBytes = std::uint64_t{256} << 20;

// One frame: a page of one of the stack's files.
struct Frame {
  std::uint32_t file = 0;        // index into TiffStack::files
  std::uint64_t directory = 0;   // the page's directory offset in that file
};

// One subfolder's frames in order.
struct TiffStack {
  std::string dir;                 // the subfolder's path
  std::vector<std::string> files;  // its TIFF files, in byte order of their names
  std::vector<Frame> frames;       // every page of every file, file after file
};

// The names a subfolder's TIFF files end in (any letter case): ".tif" or ".tiff";
// names beginning with "." are never frames.
bool IsTiffName(const std::string& name);

// Scans dir into stack: the TIFF files, then every page of each (header and layout
// checked). On entry *width and *height are the size every page must have, or 0 to
// take the first page's. Ends the run with "DIR/NAME : message" on any failure; an
// empty or missing folder gives "DIR/*.tif : file not found.".
void ScanTiffStack(const std::string& dir, int* width, int* height, TiffStack* stack);

// Reads rows row_first .. row_first + row_count - 1 of frame f (width x height, as the
// scan found it) as floats into out, row row_first + r at out + r * out_stride
// (out_stride >= width). Returns false when the file can no longer be read as the
// scan found it (nothing is reported).
bool ReadTiffRows(const TiffStack& stack, std::size_t f, int width, int height, int row_first, int row_count,
                  float* out, std::size_t out_stride);

}  // namespace tiff_pages
