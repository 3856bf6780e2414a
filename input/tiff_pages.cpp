// TIFF pages through libtiff (see tiff_pages.h).
//
// libtiff reads through procedures of ours over a descriptor opened the way image
// files are opened (a regular file only, never waiting on a named pipe), with
// nothing mapped: a file that shrinks under a read gives a short read, never a
// signal. Strip and tile positions are loaded on demand ("O"), so a page of
// thousands of strips costs only the entries of the rows asked for.
#include "input/tiff_pages.h"

#include <dirent.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "input/hipic_file.h"
#include "input/read_exactly_at.h"

namespace tiff_pages {
namespace {

// libtiff's messages are dropped: every failure is reported by the caller, once,
// in the module's own words.
void Silent(const char*, const char*, va_list) {}

void SilenceLibtiff() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(Silent);
    TIFFSetWarningHandler(Silent);
  });
}

tmsize_t ReadProc(thandle_t h, void* buf, tmsize_t size) {
  const int fd = *static_cast<int*>(h);
  unsigned char* p = static_cast<unsigned char*>(buf);
  tmsize_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, p + done, static_cast<std::size_t>(size - done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += got;
  }
  return done;
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t SeekProc(thandle_t h, toff_t off, int whence) {
  const off_t at = ::lseek(*static_cast<int*>(h), static_cast<off_t>(off), whence);
  return at < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(at);
}

int CloseProc(thandle_t) { return 0; }  // the descriptor is the TiffFile's

toff_t SizeProc(thandle_t h) {
  struct stat st {};
  if (fstat(*static_cast<int*>(h), &st) != 0 || st.st_size < 0) return 0;
  return static_cast<toff_t>(st.st_size);
}

int MapProc(thandle_t, void**, toff_t*) { return 0; }  // never mapped
void UnmapProc(thandle_t, void*, toff_t) {}

// One open TIFF file: the descriptor and libtiff's handle over it.
class TiffFile {
 public:
  enum class Opened { kOk, kNotOpen, kNotTiff };
  TiffFile() = default;
  TiffFile(const TiffFile&) = delete;
  TiffFile& operator=(const TiffFile&) = delete;
  ~TiffFile() {
    if (tif_) TIFFClose(tif_);
    if (fd_ >= 0) ::close(fd_);
  }

  Opened Open(const std::string& dir, const std::string& name) {
    SilenceLibtiff();
    std::string path;
    if (!rhp::JoinPath(dir, name, &path)) return Opened::kNotOpen;
    fd_ = rhp::OpenRegularFile(path);
    if (fd_ < 0) return Opened::kNotOpen;
    tif_ = TIFFClientOpen(name.c_str(), "rO", &fd_, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                          UnmapProc);
    return tif_ ? Opened::kOk : Opened::kNotTiff;
  }
  TIFF* tif() const { return tif_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  TIFF* tif_ = nullptr;
};

// The layout of the current page, as far as reading its rows needs it.
struct Layout {
  int width = 0, height = 0;
  bool f32 = false;        // 32-bit floats; otherwise 16-bit unsigned
  std::size_t bytes = 2;   // per sample
  bool tiled = false;
  bool compressed = false;
  std::uint32_t rows_per_strip = 0;            // strips: clamped to the height
  std::uint32_t tile_width = 0, tile_length = 0;
  std::uint64_t decode = 0;                    // bytes of one decoded tile (compressed tiles)
};

// The current page's layout, or the message that says why it cannot be read.
const char* ReadLayout(TIFF* tif, Layout* out) {
  std::uint32_t w = 0, h = 0;
  std::uint16_t spp = 1, bps = 0, format = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h))
    return "bad image size.";
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  Layout l;
  std::uint32_t depth = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_IMAGEDEPTH, &depth);
  if (spp != 1 || depth != 1) return "bad image type.";
  if (bps == 16 && format == SAMPLEFORMAT_UINT) {
    l.f32 = false;
    l.bytes = 2;
  } else if (bps == 32 && format == SAMPLEFORMAT_IEEEFP) {
    l.f32 = true;
    l.bytes = 4;
  } else {
    return "bad image type.";
  }
  if (compression != COMPRESSION_NONE && !TIFFIsCODECConfigured(compression)) return "bad image type.";
  if (w < 1 || h < 1 || w > static_cast<std::uint32_t>(kMaxSide) || h > static_cast<std::uint32_t>(kMaxSide))
    return "bad image size.";
  l.width = static_cast<int>(w);
  l.height = static_cast<int>(h);
  l.compressed = compression != COMPRESSION_NONE;
  l.tiled = TIFFIsTiled(tif) != 0;
  if (l.tiled) {
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &l.tile_width) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &l.tile_length) ||
        l.tile_width < 1 || l.tile_length < 1 || l.tile_width > 65536 || l.tile_length > 65536)
      return "bad strip or tile size.";
    l.decode = std::uint64_t{l.tile_width} * l.tile_length * l.bytes;
  } else {
    std::uint32_t rps = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    if (rps < 1) return "bad strip or tile size.";
    l.rows_per_strip = std::min(rps, h);
  }
  if (!l.compressed) l.decode = 0;
  if (l.decode > kMaxDecodeBytes) return "bad strip or tile size.";
  *out = l;
  return nullptr;
}

// The row's width samples, stored at its start as the file's samples (bytes wide,
// byte-swapped when swap), become width host floats in place. The walk goes from
// the last sample down, so each sample is read before its float overwrites it.
void WidenRow(float* row, std::size_t width, const Layout& l, bool swap) {
  unsigned char* bytes = reinterpret_cast<unsigned char*>(row);
  if (swap) {
    for (std::size_t c = 0; c < width; ++c) std::reverse(bytes + c * l.bytes, bytes + (c + 1) * l.bytes);
  }
  if (l.f32) return;  // already floats in host order
  for (std::size_t c = width; c-- > 0;) {
    std::uint16_t v;
    std::memcpy(&v, bytes + 2 * c, sizeof v);
    const float f = v;
    std::memcpy(bytes + 4 * c, &f, sizeof f);
  }
}

// Rows r0 .. r0 + n - 1 of a page in strips, as the file's samples at the start of
// each output row.
bool ReadStripRows(const TiffFile& file, const Layout& l, int r0, int n, float* out, std::size_t stride) {
  TIFF* tif = file.tif();
  const std::uint64_t row_bytes = static_cast<std::uint64_t>(l.width) * l.bytes;
  const std::uint32_t nstrips = TIFFNumberOfStrips(tif);
  int r = r0;
  while (r < r0 + n) {
    const std::uint32_t s = static_cast<std::uint32_t>(r) / l.rows_per_strip;
    if (s >= nstrips) return false;
    const int strip_first = static_cast<int>(s * l.rows_per_strip);
    const int last = std::min(r0 + n, strip_first + static_cast<int>(l.rows_per_strip));  // one past
    if (!l.compressed) {
      // Rows of an uncompressed strip lie one after another from its start.
      int err = 0;
      const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, s, &err);
      const std::uint64_t count = TIFFGetStrileByteCountWithErr(tif, s, &err);
      if (err || offset == 0 || count < static_cast<std::uint64_t>(last - strip_first) * row_bytes) return false;
      for (; r < last; ++r) {
        const std::uint64_t at = offset + static_cast<std::uint64_t>(r - strip_first) * row_bytes;
        if (!ReadExactlyAt(file.fd(), reinterpret_cast<unsigned char*>(out + (r - r0) * stride), row_bytes, at))
          return false;
      }
    } else {
      // Decoded line after line from the strip's start (codecs cannot start inside a
      // strip); lines before the band pass through the band's first output row.
      for (int line = strip_first; line < last; ++line) {
        float* to = out + (std::max(line, r0) - r0) * stride;
        if (TIFFReadScanline(tif, to, static_cast<std::uint32_t>(line), 0) != 1) return false;
      }
      r = last;
    }
  }
  return true;
}

// The same for a page in tiles: each band of tiles across the rows, tile by tile.
bool ReadTileRows(const TiffFile& file, const Layout& l, int r0, int n, float* out, std::size_t stride) {
  TIFF* tif = file.tif();
  const std::uint32_t ntiles = TIFFNumberOfTiles(tif);
  const std::uint64_t tile_row_bytes = std::uint64_t{l.tile_width} * l.bytes;
  const tmsize_t tile_bytes = static_cast<tmsize_t>(tile_row_bytes * l.tile_length);
  // A compressed tile is decoded whole, into a buffer of this read's own (the one
  // layout that needs one; its size is bounded by the layout check).
  std::vector<unsigned char> decoded;
  if (l.compressed) {
    try {
      decoded.resize(static_cast<std::size_t>(tile_bytes));
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  unsigned char* scratch = decoded.data();
  int r = r0;
  while (r < r0 + n) {
    const int band_first = static_cast<int>(static_cast<std::uint32_t>(r) / l.tile_length * l.tile_length);
    const int last = static_cast<int>(std::min<std::int64_t>(r0 + n, std::int64_t{band_first} + l.tile_length));
    for (std::uint32_t x = 0; x < static_cast<std::uint32_t>(l.width); x += l.tile_width) {
      const std::uint32_t t = TIFFComputeTile(tif, x, static_cast<std::uint32_t>(band_first), 0, 0);
      if (t >= ntiles) return false;
      // The part of each tile row inside the image.
      const std::uint64_t piece = std::min<std::uint64_t>(l.tile_width, static_cast<std::uint32_t>(l.width) - x) * l.bytes;
      const std::uint64_t at_column = std::uint64_t{x} * l.bytes;
      if (!l.compressed) {
        int err = 0;
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, t, &err);
        const std::uint64_t count = TIFFGetStrileByteCountWithErr(tif, t, &err);
        if (err || offset == 0) return false;
        for (int row = r; row < last; ++row) {
          const std::uint64_t in_tile = static_cast<std::uint64_t>(row - band_first) * tile_row_bytes;
          if (in_tile + piece > count) return false;
          if (!ReadExactlyAt(file.fd(), reinterpret_cast<unsigned char*>(out + (row - r0) * stride) + at_column,
                             piece, offset + in_tile))
            return false;
        }
      } else {
        if (TIFFReadEncodedTile(tif, t, scratch, tile_bytes) != tile_bytes) return false;
        for (int row = r; row < last; ++row)
          std::memcpy(reinterpret_cast<unsigned char*>(out + (row - r0) * stride) + at_column,
                      scratch + static_cast<std::uint64_t>(row - band_first) * tile_row_bytes, piece);
      }
    }
    r = last;
  }
  return true;
}

// Lists dir's TIFF file names in byte order; an entry count over the limit ends the
// run before the list is held.
struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

void ListTiffFiles(const std::string& dir, std::vector<std::string>* names) {
  const std::unique_ptr<DIR, DirCloser> d(opendir(dir.c_str()));
  if (!d) {
    if (errno == ENOENT || errno == ENOTDIR) rhp::Error(dir, "*.tif", "file not found.");
    rhp::Error("", dir, "directory not open.");
  }
  std::size_t count = 0;
  while (const dirent* e = readdir(d.get()))
    if (IsTiffName(e->d_name)) ++count;
  if (count > kMaxFrames) rhp::Error(dir, "*.tif", "too many images.");
  rewinddir(d.get());
  names->reserve(count);
  // Entries added since the count are left for the next scan.
  while (const dirent* e = readdir(d.get()))
    if (IsTiffName(e->d_name) && names->size() < count) names->emplace_back(e->d_name);
  std::sort(names->begin(), names->end());
  if (names->empty()) rhp::Error(dir, "*.tif", "file not found.");
}

}  // namespace

bool IsTiffName(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  std::string tail;
  for (const std::size_t n : {std::size_t{4}, std::size_t{5}}) {
    if (name.size() <= n) continue;
    tail = name.substr(name.size() - n);
    for (char& c : tail)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (tail == (n == 4 ? ".tif" : ".tiff")) return true;
  }
  return false;
}

void ScanTiffStack(const std::string& dir, int* width, int* height, TiffStack* stack) {
  stack->dir = dir;
  stack->files.clear();
  stack->frames.clear();
  ListTiffFiles(dir, &stack->files);
  for (std::size_t i = 0; i < stack->files.size(); ++i) {
    const std::string& name = stack->files[i];
    TiffFile file;
    switch (file.Open(dir, name)) {
      case TiffFile::Opened::kOk: break;
      case TiffFile::Opened::kNotOpen: rhp::Error(dir, name, "file not open.");
      case TiffFile::Opened::kNotTiff: rhp::Error(dir, name, "bad TIFF file.");
    }
    for (;;) {
      Layout l;
      if (const char* why = ReadLayout(file.tif(), &l)) rhp::Error(dir, name, why);
      if (*width == 0) {
        *width = l.width;
        *height = l.height;
      } else if (l.width != *width || l.height != *height) {
        rhp::Error(dir, name, "image size not match.");
      }
      if (stack->frames.size() == kMaxFrames) rhp::Error(dir, name, "too many images.");
      stack->frames.push_back(Frame{static_cast<std::uint32_t>(i), TIFFCurrentDirOffset(file.tif())});
      if (TIFFLastDirectory(file.tif())) break;
      if (!TIFFReadDirectory(file.tif())) rhp::Error(dir, name, "bad TIFF file.");
    }
  }
}

bool ReadTiffRows(const TiffStack& stack, std::size_t f, int width, int height, int row_first, int row_count,
                  float* out, std::size_t out_stride) {
  if (row_count <= 0) return true;
  const Frame& frame = stack.frames[f];
  TiffFile file;
  if (file.Open(stack.dir, stack.files[frame.file]) != TiffFile::Opened::kOk) return false;
  if (TIFFCurrentDirOffset(file.tif()) != frame.directory && !TIFFSetSubDirectory(file.tif(), frame.directory))
    return false;
  // The page must still be what the scan found: its size at least.
  Layout l;
  if (ReadLayout(file.tif(), &l) || l.width != width || l.height != height ||
      row_first < 0 || row_first + row_count > height)
    return false;
  const bool ok = l.tiled ? ReadTileRows(file, l, row_first, row_count, out, out_stride)
                          : ReadStripRows(file, l, row_first, row_count, out, out_stride);
  if (!ok) return false;
  // Decoded samples are in host order already; raw ones in the file's.
  const bool swap = !l.compressed && TIFFIsByteSwapped(file.tif());
  for (int r = 0; r < row_count; ++r) WidenRow(out + r * out_stride, static_cast<std::size_t>(width), l, swap);
  return true;
}

}  // namespace tiff_pages
