// The libhdf5 layer of the HDF5 scan source: one scan file opened with the library,
// its layout found (NXtomo or Data Exchange) and every object it reads checked
// before any pixel is read; then rows of any frame read as floats through hyperslabs.
//
// Layouts. NXtomo: an entry group (the one named on the command line, else "entry",
// else the only root group holding one) with instrument/detector/data (frames x rows
// x channels), instrument/detector/image_key (0 projection, 1 flat, 2 dark, 3 invalid:
// left out) and sample/rotation_angle (degrees, one per frame). Data Exchange: the
// group /exchange (or the one named) with data, data_white or data_white_pre, and
// optionally data_white_post, data_dark and theta (degrees, one per projection). A
// scan without darks is normalised against a dark of 0.
// Frames are in time order: the frames of an NXtomo stack in their order; for Data
// Exchange the darks, the flats before, the projections, the flats after.
//
// Checked before reading: every link inside the file (no external link is followed),
// each stack 3-D with the same rows and channels (1..65535), at most 2^24 frames, of
// 16-bit unsigned integers or 32-bit IEEE floats (either byte order), stored
// contiguous inside the file or in chunks of at most kMaxChunkBytes filtered only by
// shuffle, deflate or LZ4 (each present in the library); the keys and angles 1-D of the
// right length, the keys 0..3, the angles finite. Opening also walks the chunk index
// of every chunked stack: every chunk written, inside the file, stored in at most a
// bounded size, an LZ4 chunk's header declaring the chunk's own size.
//
// Reading. The library finds the objects and the chunks; the pixels of contiguous,
// plain chunked and deflated stacks are then read from the file by this layer itself,
// from several threads at once: rows at their offsets, deflated chunks streamed
// through hdf5_inflate.h (never inflated past their declared size, and only as far as
// the rows read). LZ4 chunks are read by the library (the plugin), through a hyperslab
// of the rows, one chunk at a time (its chunk cache holds none).
//
// Threads: all calls into the library, from any thread, go through one lock. Nothing
// from the library is printed: its error stack is silenced on every thread that calls it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace h5scan {

inline constexpr std::uint64_t kMaxChunkBytes = std::uint64_t{64} << 20;
inline constexpr std::int64_t kMaxFrames = std::int64_t{1} << 24;
inline constexpr int kMaxSide = 65535;

enum class Role : std::uint8_t { kProjection, kFlat, kDark };

// How a stack's pixels are stored.
enum class Coding : std::uint8_t { kContiguous, kChunked, kDeflate, kLz4 };

// One 3-D stack of frames in the file.
struct Stack {
  std::string object;         // its path in the file, e.g. "/exchange/data"
  std::int64_t frames = 0;
  bool floats = false;        // 32-bit floats, else 16-bit unsigned integers
  bool big_endian = false;
  Coding coding = Coding::kContiguous;
  bool shuffle = false;       // deflated after the shuffle filter
  std::uint64_t address = 0;  // contiguous: where the pixels begin
  std::uint64_t chunk_bytes = 0;  // bytes of one chunk; 0: contiguous
  std::uint64_t chunk_frames = 0, chunk_rows = 0, chunk_channels = 0;
  // Chunked: each chunk's place in the file, by frame, row and channel chunk number.
  struct Chunk {
    std::uint64_t address = 0;
    std::uint64_t stored = 0;
    std::uint32_t skipped = 0;  // the filters left out on this chunk (bit k: filter k)
  };
  std::vector<Chunk> chunks;
};

// One frame of the scan, in time order.
struct Frame {
  int stack = 0;
  std::int64_t index = 0;  // within its stack
  Role role = Role::kProjection;
  std::int64_t place = 0;  // in the file's time order, invalid frames counted
};

struct ScanLayout {
  bool nxtomo = false;
  std::string group;          // the entry (NXtomo) or the Data Exchange group
  int width = 0, height = 0;  // channels per row, rows per frame
  std::vector<Stack> stacks;
  std::vector<Frame> frames;  // time order, invalid frames left out
  std::vector<double> angles_deg;  // one per projection in time order; empty: none recorded
  std::string angles_object;       // where they were read, for messages
};

// "FILE : bad HDF5 scan: text", the file's control characters spelled out.
std::string BadScanLine(const std::string& file, std::string_view text);

class ScanFile {
 public:
  // Opens file and finds and checks the layout in group (empty: found from the
  // content). Null, with the failure line in *line, when it cannot be read.
  static std::unique_ptr<ScanFile> Open(const std::string& file, const std::string& group, std::string* line);
  ~ScanFile();
  ScanFile(const ScanFile&) = delete;
  ScanFile& operator=(const ScanFile&) = delete;

  const ScanLayout& layout() const { return layout_; }
  const std::string& file() const { return file_; }

  // Rows row_first .. row_first+row_count-1 of frame f as floats into out, row r at
  // out + r*stride; scratch holds row_count*width*4 bytes. Safe from several threads
  // at once. False with the line on failure.
  bool ReadRows(const Frame& f, int row_first, int row_count, void* scratch, float* out, std::size_t stride,
                std::string* line) const;

 private:
  struct Handles;
  ScanFile() = default;
  // Walks the chunk index of every chunked stack into its chunk table (see above).
  bool Walk(std::string* line);
  std::string file_;
  ScanLayout layout_;
  std::unique_ptr<Handles> handles_;
};

}  // namespace h5scan
