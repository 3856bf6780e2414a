// Pixel fetch with plain reads (quelmo_ii). The comment length is read afresh from
// the file on every call; the magic and type are not checked again. A file shorter
// than its whole pixel block is refused before anything is copied, then only the
// rows asked for are read, in as many requests as the system needs (one read
// returns at most about 2 GiB).
#include <sys/stat.h>
#include <unistd.h>


#include "input/hipic_file.h"
#include "input/read_exactly_at.h"

namespace rhp {

bool FetchRows(const std::string& dir, const std::string& name, std::uint16_t /*clen*/, int width,
               int height, int row_first, int row_count, void* destination) {
  std::string path;
  if (!JoinPath(dir, name, &path)) return false;
  const std::uint64_t row_bytes = 2 * static_cast<std::uint64_t>(width);
  int fd = OpenRegularFile(path);
  if (fd < 0) return false;
  unsigned char header[kHeaderBytesChecked];
  struct stat st {};
  bool ok = ReadFully(fd, header, sizeof header) && fstat(fd, &st) == 0;
  if (ok) {
    const std::uint64_t offset = kHeaderSize + Le16(header + 2);
    const std::uint64_t length = offset + row_bytes * static_cast<std::uint64_t>(height);
    ok = st.st_size >= 0 && static_cast<std::uint64_t>(st.st_size) >= length &&
         ReadExactlyAt(fd, static_cast<unsigned char*>(destination),
                       static_cast<std::size_t>(row_bytes * static_cast<std::uint64_t>(row_count)),
                       offset + row_bytes * static_cast<std::uint64_t>(row_first));
  }
  return ::close(fd) == 0 && ok;
}

}  // namespace rhp
