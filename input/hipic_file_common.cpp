// The projection input's reporter and the header check, shared by both
// file-access variants; only the pixel fetch (Read) differs between them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/error.h"
#include "common/printable.h"
#include "input/hipic_file.h"
#include "input/pixel_order.h"

namespace rhp {

std::string ErrorLine(std::string_view dir, std::string_view file, const char* msg) {
  // The directory and file parts come from the command line, the environment, the
  // directory's entries or the log: their control characters are spelled out.
  std::string line;
  if (!dir.empty()) {
    AppendPrintable(&line, dir);
    line += '/';
  }
  AppendPrintable(&line, file);
  line += " : ";
  line += msg;
  return line;
}

void Error(std::string_view dir, std::string_view file, const char* msg) { FailLine(ErrorLine(dir, file, msg)); }

bool JoinPath(const std::string& dir, const std::string& name, std::string* path) {
  if (dir.size() + 1 + name.size() + 1 > kTextSize) return false;
  *path = dir;
  *path += '/';
  *path += name;
  return true;
}

int OpenRegularFile(const std::string& path) {
  // Without O_NONBLOCK, opening a named pipe would wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool ReadFully(int fd, unsigned char* buf, std::size_t count) {
  while (count > 0) {
    ssize_t got = ::read(fd, buf, count);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buf += got;
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

std::uint16_t Le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void Open(const std::string& dir, const std::string& name, std::uint16_t* clen, int* width,
          int* height) {
  std::string path;
  if (!JoinPath(dir, name, &path)) Error(dir, name, "file not open.");
  unsigned char header[kHeaderBytesChecked];
  int fd = OpenRegularFile(path);
  if (fd < 0) Error(dir, name, "file not open.");
  bool got = ReadFully(fd, header, sizeof header);
  if (::close(fd) != 0 || !got) Error(dir, name, "file not open.");
  // The file is closed before its header is examined.
  if (header[0] != 'I' || header[1] != 'M') Error(dir, name, "bad magic number.");
  if (Le16(header + 12) != 2) Error(dir, name, "bad image type.");
  *clen = Le16(header + 2);
  *width = Le16(header + 4);
  *height = Le16(header + 6);
}

void Read(const std::string& dir, const std::string& name, std::uint16_t clen, int width,
          int height, void* destination) {
  if (!FetchRows(dir, name, clen, width, height, 0, height, destination))
    Error(dir, name, "data read error.");
  PixelsToHostOrder(destination,
                    static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
}

}  // namespace rhp
