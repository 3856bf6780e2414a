// Deflated chunks of an HDF5 scan, read without the library: the compressed bytes
// are read from the file and inflated in windows on the reading thread's stack, and
// only the bytes a read wants are kept. Nothing is allocated, and a chunk is never
// inflated past the size its dataset declares: the stream stops there (a stream that
// would go on is a damaged chunk), and stops earlier once the wanted bytes are out.
#pragma once

#include <cstdint>
#include <span>

namespace h5scan {

enum class InflateResult { kOk, kReadFailed, kDamaged, kPastSize, kShort };

// One range of the inflated chunk to keep: bytes [first, first + out.size()).
struct InflateRange {
  std::uint64_t first = 0;
  std::span<unsigned char> out;
};

// Inflates the zlib stream of stored bytes at offset of the open file fd, an output of
// exactly size bytes, into the ranges (ascending, inside 0 .. size). verify: go on to
// the stream's end to check that it ends at size exactly, even past the last range.
InflateResult InflateChunk(int fd, std::uint64_t offset, std::uint64_t stored, std::uint64_t size,
                           std::span<const InflateRange> ranges, bool verify);

}  // namespace h5scan
