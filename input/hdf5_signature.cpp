// Telling an HDF5 scan by its content, without the library.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "input/hdf5_scan.h"

namespace {

// The file's superblock signature lies at 0 or at 512, 1024, 2048, ... bytes (after
// a user block), before the end of the file.
bool HasSignature(const std::string& file) {
  static const unsigned char kSignature[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
  const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool found = false;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    for (off_t at = 0; !found && at + 8 <= st.st_size; at = at == 0 ? 512 : at * 2) {
      unsigned char head[8];
      if (pread(fd, head, 8, at) != 8) break;
      found = std::memcmp(head, kSignature, 8) == 0;
      if (at > (off_t{1} << 50)) break;
    }
  }
  close(fd);
  return found;
}

}  // namespace

void SplitHdf5Path(const std::string& path, std::string* file, std::string* group) {
  *file = path;
  group->clear();
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return;
  const std::size_t colon = path.rfind(":/");
  if (colon == std::string::npos || colon == 0) return;
  *file = path.substr(0, colon);
  *group = path.substr(colon + 1);
  while (group->size() > 1 && group->back() == '/') group->pop_back();
}

bool IsHdf5Scan(const char* path) {
  std::string file, group;
  SplitHdf5Path(path, &file, &group);
  return HasSignature(file);
}
