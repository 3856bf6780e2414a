// Pixel fetch by mapping the file read-only (quelmo). The file's length is checked
// before the mapping is touched; a file that shrinks while it is being copied
// raises SIGBUS, which is caught for the duration of the copy and reported as a
// read error instead of killing the process. Called on the main thread only.
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "input/hipic_file.h"

namespace rhp {
namespace {

sigjmp_buf bus_jump;

void OnBusError(int) { siglongjmp(bus_jump, 1); }

// Copies count bytes, returning false if the mapping faulted underneath.
bool GuardedCopy(void* destination, const unsigned char* source, std::size_t count) {
  struct sigaction guard {}, previous {};
  guard.sa_handler = OnBusError;
  sigemptyset(&guard.sa_mask);
  sigaction(SIGBUS, &guard, &previous);
  volatile bool ok = true;
  if (sigsetjmp(bus_jump, 1) == 0) {
    std::memcpy(destination, source, count);
  } else {
    ok = false;
  }
  sigaction(SIGBUS, &previous, nullptr);
  return ok;
}

}  // namespace

void Read(const std::string& dir, const std::string& name, std::uint16_t clen, int width,
          int height, void* destination) {
  std::string path;
  if (!JoinPath(dir, name, &path)) Error(dir, name, "data read error.");
  const std::uint64_t pixel_bytes =
      2 * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  const std::uint64_t offset = kHeaderSize + clen;
  const std::uint64_t length = offset + pixel_bytes;
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) Error(dir, name, "data read error.");
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) < length) {
    ::close(fd);
    Error(dir, name, "data read error.");
  }
  void* map = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) {
    ::close(fd);
    Error(dir, name, "data read error.");
  }
  bool copied = GuardedCopy(destination, static_cast<const unsigned char*>(map) + offset,
                            pixel_bytes);
  bool unmapped = munmap(map, length) == 0;
  bool closed = ::close(fd) == 0;
  if (!copied || !unmapped || !closed) Error(dir, name, "data read error.");
}

}  // namespace rhp
