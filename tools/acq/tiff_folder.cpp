// Fixture writer for TIFF projection folders (see tiff_folder.h). Every page is
// written through libtiff with the tags spelled out, so the files are what a
// facility's export would hold: the same bytes on every run.
#include "tools/acq/tiff_folder.h"

#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>
#include <stdexcept>

namespace acq {
namespace {

// Deleter for the unique_ptr in WriteTiffPages, so the TIFF handle is closed on every way out,
// including the exceptions thrown by Fail.
struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

// One page's samples in the file's sample type: the values as they are (floats of the
// same values for 32-bit pages), each repeated for every sample of a pixel.
std::vector<unsigned char> Samples(const std::vector<std::uint16_t>& values, const TiffLayout& l, int bits) {
  // Output size is values × samples per pixel × bytes per sample; for example, 16 bits with 3
  // samples gives 6 bytes per pixel.
  const std::size_t bytes = static_cast<std::size_t>(bits) / 8;
  const std::size_t n = static_cast<std::size_t>(l.samples);
  std::vector<unsigned char> out(values.size() * n * bytes);
  for (std::size_t i = 0; i < values.size(); ++i)
    for (std::size_t s = 0; s < n; ++s) {
      unsigned char* at = out.data() + (i * n + s) * bytes;
      // Float samples are written when the sample format is left at 0 and f32 is set, or when the
      // format is given as IEEE floating point; any other 32-bit page gets the value as an
      // unsigned integer.
      if (bits == 32 && (l.sample_format == 0 ? l.f32 : l.sample_format == SAMPLEFORMAT_IEEEFP)) {
        const float f = values[i];
        std::memcpy(at, &f, 4);
      } else if (bits == 32) {
        const std::uint32_t v = values[i];
        std::memcpy(at, &v, 4);
      } else if (bits == 16) {
        // The bytes are copied in host order; the comment in WriteTiffPages notes that libtiff
        // swaps the buffer for the file's byte order.
        std::memcpy(at, &values[i], 2);
      } else {
        // For 8-bit pages only the high byte is kept, so 0x1234 becomes 0x12.
        at[0] = static_cast<unsigned char>(values[i] >> 8);
      }
    }
  return out;
}

void Fail(const std::string& path) { throw std::runtime_error("cannot write " + path); }

// mkdir fails on an existing path, so the call succeeds only if that path is already a directory;
// this lets WriteTiffFolder create tomo/ and then let WriteSeries create it again.
void MakeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw std::runtime_error("cannot create " + path);
  }
}

// Six-digit zero-padded index: stem "tomo" with index 7 gives "tomo_000007.tif".
std::string FrameName(const std::string& stem, int index) {
  char name[64];
  std::snprintf(name, sizeof name, "%s_%06d.tif", stem.c_str(), index);
  return name;
}

// Writes a series of frames into folder: one multi-page file or one file per frame.
void WriteSeries(const std::string& folder, const std::string& stem,
                 const std::vector<std::vector<std::uint16_t>>& frames, int width, int height, const TiffLayout& l) {
  // An empty series creates no folder, which is why flats2/ appears only when I0 images remain
  // after flats_before.
  if (frames.empty()) return;
  MakeFolder(folder);
  if (l.multipage) {
    WriteTiffPages(folder + "/" + stem + ".tif", frames, width, height, l);
    return;
  }
  for (std::size_t i = 0; i < frames.size(); ++i)
    WriteTiffPages(folder + "/" + FrameName(stem, static_cast<int>(i)), {frames[i]}, width, height, l);
}

}  // namespace

void WriteTiffPages(const std::string& path, const std::vector<std::vector<std::uint16_t>>& pages, int width,
                    int height, const TiffLayout& l) {
  // Mode "a" adds pages to an existing file; "wb" and "wl" create a big- or little-endian file.
  const std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(path.c_str(), l.append ? "a" : l.big_endian ? "wb" : "wl"));
  if (!tif) Fail(path);
  // Explicit bits and sample format from the layout take precedence; otherwise f32 selects 32-bit
  // float and the default is 16-bit unsigned.
  const int bits = l.bits ? l.bits : (l.f32 ? 32 : 16);
  const int format = l.sample_format ? l.sample_format : (l.f32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
  const std::size_t pixel_bytes = static_cast<std::size_t>(bits) / 8 * static_cast<std::size_t>(l.samples);
  const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
  for (const std::vector<std::uint16_t>& page : pages) {
    TIFF* t = tif.get();
    // The tags are set again for every page because each TIFFWriteDirectory call starts a new,
    // empty directory.
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(bits));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(l.samples));
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, static_cast<std::uint16_t>(format));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, l.compression);
    // Pages are marked as pages only when this call writes more than one.
    if (pages.size() > 1) {
      TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    }
    const std::vector<unsigned char> data = Samples(page, l, bits);
    const std::size_t row_bytes = w * pixel_bytes;
    if (l.tile > 0) {
      const std::size_t side = static_cast<std::size_t>(l.tile);
      TIFFSetField(t, TIFFTAG_TILEWIDTH, static_cast<std::uint32_t>(side));
      TIFFSetField(t, TIFFTAG_TILELENGTH, static_cast<std::uint32_t>(side));
      std::vector<unsigned char> tile(side * side * pixel_bytes);
      for (std::size_t y = 0; y < h; y += side)
        for (std::size_t x = 0; x < w; x += side) {
          // Parts of the tile beyond the image are zeros.
          std::fill(tile.begin(), tile.end(), 0);
          for (std::size_t r = 0; r < side && y + r < h; ++r)
            std::memcpy(tile.data() + r * side * pixel_bytes, data.data() + (y + r) * row_bytes + x * pixel_bytes,
                        std::min(side, w - x) * pixel_bytes);
          // Converts the tile's top-left pixel position into libtiff's tile index.
          const std::uint32_t index = TIFFComputeTile(t, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 0, 0);
          if (TIFFWriteEncodedTile(t, index, tile.data(), static_cast<tmsize_t>(tile.size())) < 0) Fail(path);
        }
    } else {
      // The last strip can be shorter: with h=10 and 4 rows per strip, strips 0 to 2 are written
      // and the last one holds only rows 8 and 9.
      const std::size_t rows = l.rows_per_strip > 0 ? static_cast<std::size_t>(l.rows_per_strip) : h;
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rows));
      for (std::size_t y = 0, s = 0; y < h; y += rows, ++s) {
        // libtiff swaps the bytes of the buffer it is given: a copy each time.
        std::vector<unsigned char> strip(data.begin() + static_cast<std::ptrdiff_t>(y * row_bytes),
                                         data.begin() + static_cast<std::ptrdiff_t>(std::min(h, y + rows) * row_bytes));
        if (TIFFWriteEncodedStrip(t, static_cast<std::uint32_t>(s), strip.data(), static_cast<tmsize_t>(strip.size())) < 0)
          Fail(path);
      }
    }
    // Finishing the directory is what completes a page; a failure here throws like any write
    // failure.
    if (!TIFFWriteDirectory(t)) Fail(path);
  }
}

void WriteTiffFolder(const std::string& dir, const Acquisition& a, const TiffFolder& folder) {
  const int ni0 = I0Count(a);
  std::vector<std::vector<std::uint16_t>> darks, flats, flats2, tomo;
  // Every file in darks/ holds the same dark image.
  for (int k = 0; k < folder.darks; ++k) darks.push_back(DarkPixels(a));
  // I0 images are split by index: those below flats_before go to flats/, the rest to flats2/.
  for (int k = 0; k < ni0; ++k) (k < folder.flats_before ? flats : flats2).push_back(I0Pixels(a, k));
  for (int j = 0; j < a.nviews; ++j) tomo.push_back(ViewPixels(a, j));
  WriteSeries(dir + "/darks", "dark", darks, a.width, a.height, folder.layout);
  WriteSeries(dir + "/flats", "flat", flats, a.width, a.height, folder.layout);
  WriteSeries(dir + "/flats2", "flat", flats2, a.width, a.height, folder.layout);
  // A folder of views is there even without views (a fixture of a refused folder).
  MakeFolder(dir + "/tomo");
  WriteSeries(dir + "/tomo", "tomo", tomo, a.width, a.height, folder.layout);
  if (folder.angles) {
    std::string text;
    for (int j = 0; j < a.nviews; ++j) {
      char line[64];
      // Angles are written in degrees with 17 significant digits, so the doubles read back
      // exactly.
      std::snprintf(line, sizeof line, "%.17g\n", ViewAngle(a, j) * 180.0 / std::numbers::pi);
      text += line;
    }
    WriteBytes(dir + "/angles.txt", text);
  }
}

// Works on a copy of a: view j gets time j, and each I0 image gets time -1 or nviews depending on
// whether it falls before flats_before.
Acquisition OnFrameClock(Acquisition a, const TiffFolder& folder) {
  const int ni0 = I0Count(a);
  std::vector<double> i0_times(static_cast<std::size_t>(ni0));
  for (int k = 0; k < ni0; ++k) i0_times[static_cast<std::size_t>(k)] = k < folder.flats_before ? -1.0 : a.nviews;
  a.i0_times = i0_times;
  // The size is clamped at zero so a negative nviews gives an empty list instead of an enormous
  // resize.
  a.view_times.resize(static_cast<std::size_t>(std::max(a.nviews, 0)));
  for (std::size_t j = 0; j < a.view_times.size(); ++j) a.view_times[j] = static_cast<double>(j);
  return a;
}

}  // namespace acq
