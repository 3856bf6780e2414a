// Reading a list of view angles (see angle_list.h).
#include "input/angle_list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include "input/hipic_file.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

const char* ReadAngleList(const std::string& path, std::vector<double>* degrees) {
  degrees->clear();
  const int fd = rhp::OpenRegularFile(path);
  if (fd < 0) return "file not open.";
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size < 0) {
    ::close(fd);
    return "file not open.";
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxAngleListBytes) {
    ::close(fd);
    return "bad angle list.";
  }
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  const bool got = rhp::ReadFully(fd, reinterpret_cast<unsigned char*>(text.data()), text.size());
  if (::close(fd) != 0 || !got) return "file not open.";
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::size_t first = at, last = end;
    while (first < last && IsBlank(text[first])) ++first;
    while (last > first && IsBlank(text[last - 1])) --last;
    at = end + 1;
    if (first == last) continue;
    if (degrees->size() == kMaxAngleListLines) return "bad angle list.";
    // One number filling the line, nothing else (a zero byte included).
    const std::string field = text.substr(first, last - first);
    char* stop = nullptr;
    const double v = std::strtod(field.c_str(), &stop);
    if (stop != field.c_str() + field.size() || !std::isfinite(v)) return "bad angle list.";
    degrees->push_back(v);
  }
  return nullptr;
}
