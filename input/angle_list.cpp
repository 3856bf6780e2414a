// Reading a list of view angles (see angle_list.h).
#include "input/angle_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "input/hipic_file.h"

namespace {

// A word longer than this is no angle.
constexpr std::size_t kWordSize = 64;

}  // namespace

AngleList ReadAngleList(const std::string& path, std::size_t keep) {
  // Opened without waiting for a writer (a named pipe without one reads as empty),
  // then read as an ordinary stream.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) rhp::Error("", path, "file not open.");
  const int flags = fcntl(fd, F_GETFL);
  std::FILE* f = flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0 ? nullptr : fdopen(fd, "r");
  if (!f) {
    ::close(fd);
    rhp::Error("", path, "file not open.");
  }
  AngleList file;
  std::string word;
  std::int64_t line = 1;
  bool failed = false;
  auto end_word = [&] {
    if (word.empty()) return;
    char* end = nullptr;
    const double value = std::strtod(word.c_str(), &end);
    if (word.size() > kWordSize || end != word.c_str() + word.size() || !std::isfinite(value)) {
      std::fclose(f);
      rhp::Error("", path, ("bad angle on line " + std::to_string(line) + ".").c_str());
    }
    if (file.angles.size() < keep) file.angles.push_back(value);
    ++file.count;
    word.clear();
  };
  for (int c; (c = std::getc(f)) != EOF;) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') {
      end_word();
      if (c == '\n') ++line;
    } else if (word.size() <= kWordSize) {
      word += static_cast<char>(c);
    }
  }
  failed = std::ferror(f) != 0;
  end_word();
  std::fclose(f);
  if (failed) rhp::Error("", path, "file not open.");
  return file;
}


void CheckAngleCount(const std::string& path, const AngleList& list, int views) {
  if (list.count != views)
    rhp::Error("", path, (std::to_string(list.count) + " angles for " + std::to_string(views) + " views.").c_str());
}
