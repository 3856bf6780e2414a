// Streaming inflate of one stored chunk (see hdf5_inflate.h).
#include "input/hdf5_inflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "input/read_exactly_at.h"

namespace h5scan {
namespace {

constexpr std::size_t kWindow = 16384;

// The inflate state, ended however the function returns.
class Stream {
 public:
  Stream() { std::memset(&z_, 0, sizeof z_); ok_ = inflateInit(&z_) == Z_OK; }
  ~Stream() {
    if (ok_) inflateEnd(&z_);
  }
  z_stream* operator->() { return &z_; }
  z_stream* get() { return &z_; }
  bool ok() const { return ok_; }

 private:
  z_stream z_;
  bool ok_ = false;
};

}  // namespace

InflateResult InflateChunk(int fd, std::uint64_t offset, std::uint64_t stored, std::uint64_t size,
                           std::span<const InflateRange> ranges, bool verify) {
  Stream z;
  if (!z.ok()) return InflateResult::kDamaged;
  unsigned char in[kWindow];
  unsigned char out[kWindow];
  std::uint64_t read = 0;      // stored bytes read so far
  std::uint64_t produced = 0;  // inflated bytes so far
  const std::uint64_t wanted_end = ranges.empty() ? 0 : ranges.back().first + ranges.back().out.size();
  std::size_t next_range = 0;
  for (;;) {
    if (z->avail_in == 0 && read < stored) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, stored - read));
      if (!ReadExactlyAt(fd, in, n, offset + read)) return InflateResult::kReadFailed;
      read += n;
      z->next_in = in;
      z->avail_in = static_cast<uInt>(n);
    }
    // Never more output than the chunk's size: the window, or what is left of the size.
    const std::uint64_t room = size - produced;
    if (room == 0) {
      // The chunk's size is out; the stream must end here, with no byte more.
      if (!verify && wanted_end <= produced) return InflateResult::kOk;
      unsigned char probe;
      z->next_out = &probe;
      z->avail_out = 1;
      const int status = inflate(z.get(), Z_NO_FLUSH);
      if (status == Z_STREAM_END && z->avail_out == 1) return InflateResult::kOk;
      if (z->avail_out == 0) return InflateResult::kPastSize;
      if (status == Z_OK || status == Z_BUF_ERROR) {
        if (z->avail_in == 0 && read >= stored) return InflateResult::kDamaged;
        continue;
      }
      return InflateResult::kDamaged;
    }
    z->next_out = out;
    z->avail_out = static_cast<uInt>(std::min<std::uint64_t>(kWindow, room));
    const uInt before = z->avail_out;
    const int status = inflate(z.get(), Z_NO_FLUSH);
    const std::uint64_t got = before - z->avail_out;
    // Keep the parts of [produced, produced + got) that fall in the ranges.
    for (std::size_t k = next_range; k < ranges.size(); ++k) {
      const InflateRange& r = ranges[k];
      const std::uint64_t lo = std::max(produced, r.first);
      const std::uint64_t hi = std::min(produced + got, r.first + r.out.size());
      if (lo < hi) std::memcpy(r.out.data() + (lo - r.first), out + (lo - produced), static_cast<std::size_t>(hi - lo));
      if (r.first + r.out.size() <= produced + got && k == next_range) ++next_range;
    }
    produced += got;
    if (status == Z_STREAM_END) return produced == size ? InflateResult::kOk : InflateResult::kShort;
    if (status != Z_OK && status != Z_BUF_ERROR) return InflateResult::kDamaged;
    if (got == 0 && z->avail_in == 0 && read >= stored) return InflateResult::kShort;
    if (!verify && produced >= wanted_end) return InflateResult::kOk;
  }
}

}  // namespace h5scan
