// Fixture writer for TIFF projection folders: the views, I0 images and dark image of
// an Acquisition (acquisition.h) written as tomo/, flats/, flats2/ and darks/ TIFF
// files through libtiff, in any of the layouts such folders come in, so that the same
// counts can be read as a HiPic directory and as a TIFF folder.
//
// OnFrameClock gives an Acquisition the times a TIFF folder's frames stand for, so that
// the HiPic directory written from it holds the same references at the same times.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/acq/acquisition.h"

namespace acq {

struct TiffLayout {
  bool f32 = false;          // 32-bit float samples (the same values); otherwise 16-bit unsigned
  bool big_endian = false;
  bool multipage = false;    // each subfolder one multi-page file; otherwise one file per frame
  int rows_per_strip = 0;    // 0: one strip per image
  int tile = 0;              // > 0: square tiles of this side (a multiple of 16) instead of strips
  std::uint16_t compression = 1;  // libtiff's COMPRESSION_* code; 1: none
  // Odd pages for hostile tests: samples per pixel, and bits and sample format
  // (0: those of f32) as the tags say; the data written follows the tags.
  int samples = 1;
  int bits = 0;
  int sample_format = 0;
  bool append = false;  // WriteTiffPages adds the pages to an existing file
};

// A plain layout: the sample type, byte order, files, strips or tiles and compression.
inline TiffLayout MakeTiffLayout(bool f32, bool big_endian, bool multipage, int rows_per_strip, int tile,
                                 std::uint16_t compression) {
  TiffLayout l;
  l.f32 = f32;
  l.big_endian = big_endian;
  l.multipage = multipage;
  l.rows_per_strip = rows_per_strip;
  l.tile = tile;
  l.compression = compression;
  return l;
}

struct TiffFolder {
  int darks = 1;          // copies of the dark image in darks/
  int flats_before = 1;   // the first I0 images go to flats/, the rest to flats2/
  bool angles = false;    // angles.txt: view j's angle in degrees (%.17g)
  TiffLayout layout;
};

// Writes pages (each width x height values, row after row) as one TIFF file, one
// page after another. Throws std::runtime_error when it cannot.
void WriteTiffPages(const std::string& path, const std::vector<std::vector<std::uint16_t>>& pages, int width,
                    int height, const TiffLayout& layout);

// Writes a's dark image (folder.darks times), I0 images and views into dir (which
// must exist) as tomo/, darks/, flats/ and, when any I0 image is left after
// folder.flats_before, flats2/. Files are named tomo_000000.tif ... (one per frame)
// or tomo.tif (multipage). Throws std::runtime_error when it cannot.
void WriteTiffFolder(const std::string& dir, const Acquisition& a, const TiffFolder& folder);

// a with its I0 and view times on a TIFF folder's clock (input/tiff_folder.h): view
// j at time j, the first folder.flats_before I0 images at -1, the others at nviews.
// A HiPic directory written from it holds the folder's references at the folder's
// times (when each side has at most one: a HiPic log refuses equal I0 times).
Acquisition OnFrameClock(Acquisition a, const TiffFolder& folder);

}  // namespace acq
