// Pixel fetch with plain reads after a relative seek (quelmo_ii). The comment
// length is read afresh from the file on every call; the magic and type are not
// checked again. The pixel block is read in as many requests as the system needs
// (one read returns at most about 2 GiB).
#include <fcntl.h>
#include <unistd.h>

#include "input/hipic_file.h"

namespace rhp {

void Read(const std::string& dir, const std::string& name, std::uint16_t /*clen*/, int width,
          int height, void* destination) {
  std::string path;
  if (!JoinPath(dir, name, &path)) Error(dir, name, "data read error.");
  const std::uint64_t pixel_bytes =
      2 * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) Error(dir, name, "data read error.");
  unsigned char header[kHeaderBytesChecked];
  bool ok = ReadFully(fd, header, sizeof header);
  if (ok) {
    const off_t skip = static_cast<off_t>(kHeaderSize - kHeaderBytesChecked) + Le16(header + 2);
    ok = lseek(fd, skip, SEEK_CUR) >= 0 &&
         ReadFully(fd, static_cast<unsigned char*>(destination), pixel_bytes);
  }
  if (::close(fd) != 0 || !ok) Error(dir, name, "data read error.");
}

}  // namespace rhp
