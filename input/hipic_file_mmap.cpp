// Pixel fetch by mapping the file read-only (quelmo). The file's length is checked
// before the mapping is touched; a file that shrinks while it is being copied
// raises SIGBUS, which is caught during the copy and turned into a read error
// instead of killing the process. Only the pages of the rows asked for are mapped.
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "input/hipic_file.h"

namespace rhp {
namespace {

// The jump target of the copy running on this thread, if any.
thread_local sigjmp_buf* bus_jump = nullptr;
struct sigaction previous_bus_action {};

void OnBusError(int sig) {
  if (bus_jump) siglongjmp(*bus_jump, 1);
  // Not one of our copies: behave as if we had never been here.
  sigaction(SIGBUS, &previous_bus_action, nullptr);
  raise(sig);
}

void InstallBusHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction guard {};
    guard.sa_handler = OnBusError;
    sigemptyset(&guard.sa_mask);
    sigaction(SIGBUS, &guard, &previous_bus_action);
  });
}

// Copies count bytes, returning false if the mapping faulted underneath.
bool GuardedCopy(void* destination, const unsigned char* source, std::size_t count) {
  InstallBusHandler();
  sigjmp_buf here;
  volatile bool ok = true;
  if (sigsetjmp(here, 1) == 0) {
    bus_jump = &here;
    std::memcpy(destination, source, count);
  } else {
    ok = false;
  }
  bus_jump = nullptr;
  return ok;
}

}  // namespace

bool FetchRows(const std::string& dir, const std::string& name, std::uint16_t clen, int width,
               int height, int row_first, int row_count, void* destination) {
  std::string path;
  if (!JoinPath(dir, name, &path)) return false;
  const std::uint64_t row_bytes = 2 * static_cast<std::uint64_t>(width);
  const std::uint64_t offset = kHeaderSize + clen;
  const std::uint64_t length = offset + row_bytes * static_cast<std::uint64_t>(height);
  int fd = OpenRegularFile(path);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) < length) {
    ::close(fd);
    return false;
  }
  // Only the pages that hold the rows asked for are mapped, and populated in one
  // go rather than one fault per page.
  const std::uint64_t first = offset + row_bytes * static_cast<std::uint64_t>(row_first);
  const std::uint64_t count = row_bytes * static_cast<std::uint64_t>(row_count);
  const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  const std::uint64_t map_start = first / page * page;
  const std::uint64_t map_length = first + count - map_start;
  if (count == 0) return ::close(fd) == 0;
  void* map = mmap(nullptr, map_length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd,
                   static_cast<off_t>(map_start));
  if (map == MAP_FAILED) {
    ::close(fd);
    return false;
  }
  const bool copied =
      GuardedCopy(destination, static_cast<const unsigned char*>(map) + (first - map_start), count);
  const bool unmapped = munmap(map, map_length) == 0;
  const bool closed = ::close(fd) == 0;
  return copied && unmapped && closed;
}

}  // namespace rhp
