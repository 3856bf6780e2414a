// Reading and checking a list of view angles.
#include "settings/view_angles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/printable.h"

namespace {

// The list's name is made printable, and the line reads "name : message".
[[noreturn]] void Fail(std::string_view name, const std::string& message) {
  std::string line;
  AppendPrintable(&line, name);
  line += " : ";
  line += message;
  FailLine(line);
}

double TurnDegrees(Turn turn) { return turn == Turn::kFull ? 360.0 : 180.0; }

// A word longer than this is no angle.
constexpr std::size_t kWordSize = 64;

// The numbers of the file, at most keep of them kept (the rest only counted).
struct AngleFile {
  // At most keep angles are stored; count goes on counting past them, so a long file reports its
  // true length.
  std::vector<double> angles;
  std::int64_t count = 0;
};

AngleFile ReadAngleFile(const std::string& path, std::size_t keep) {
  // Opened without waiting for a writer (a named pipe without one reads as empty),
  // then read as an ordinary stream.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) Fail(path, "file not open.");
  const int flags = fcntl(fd, F_GETFL);
  // Non-blocking mode is turned off after opening, so reads wait normally; if that fails, the
  // descriptor is closed here because no FILE owns it yet.
  std::FILE* f = flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0 ? nullptr : fdopen(fd, "r");
  if (!f) {
    ::close(fd);
    Fail(path, "file not open.");
  }
  AngleFile file;
  std::string word;
  std::int64_t line = 1;
  bool failed = false;
  auto end_word = [&] {
    if (word.empty()) return;
    char* end = nullptr;
    const double value = std::strtod(word.c_str(), &end);
    // Words stop growing one character past kWordSize, so an overlong word fails here instead of
    // being cut into a valid number. The whole word must parse, and inf or nan fail.
    if (word.size() > kWordSize || end != word.c_str() + word.size() || !std::isfinite(value)) {
      std::fclose(f);
      Fail(path, "bad angle on line " + std::to_string(line) + ".");
    }
    // All words are checked, but only the first keep are stored.
    if (file.angles.size() < keep) file.angles.push_back(value);
    ++file.count;
    word.clear();
  };
  for (int c; (c = std::getc(f)) != EOF;) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') {
      end_word();
      // The line count rises only after the word has ended, so an error names the line that holds
      // the bad word.
      if (c == '\n') ++line;
    } else if (word.size() <= kWordSize) {
      word += static_cast<char>(c);
    }
  }
  // A read error is recorded before the last word is checked, so a bad final word is reported
  // before the read failure.
  failed = std::ferror(f) != 0;
  // The last word may have no whitespace after it.
  end_word();
  std::fclose(f);
  if (failed) Fail(path, "file not open.");
  return file;
}

}  // namespace

ViewAngles CheckViewAngles(std::span<const double> degrees, int views, Turn turn, std::string_view name) {
  const double full = TurnDegrees(turn);
  const std::size_t L = degrees.size();
  if (L != static_cast<std::size_t>(views))
    Fail(name, std::to_string(L) + " angles for " + std::to_string(views) + " views.");
  std::size_t M = L;
  // A closing view is looked for only when L >= 3. Example: 181 angles from 0 to 180 by 1 on a
  // half turn give a closing step of 1 and a gap of exactly 180, so M = 180 and step = 1.
  if (L >= 3) {
    const double closing_step = full / static_cast<double>(L - 1);
    if (std::fabs(degrees[L - 1] - degrees[0] - full) <= kAngleTolerance * closing_step) M = L - 1;
  }
  const double step = full / static_cast<double>(M);
  std::size_t worst = 0;
  double worst_off = 0;
  for (std::size_t j = 0; j < M; ++j) {
    // Each angle is measured from the first plus j steps, not from its neighbour, so small errors
    // cannot add up unseen.
    const double off = std::fabs(degrees[j] - (degrees[0] + static_cast<double>(j) * step));
    if (off > worst_off) {
      worst_off = off;
      worst = j;
    }
  }
  // The negated test also refuses a NaN offset.
  if (!(worst_off <= kAngleTolerance * step)) {
    char off[32];
    // The reported offset keeps its sign, unlike the absolute value used to find the worst view.
    std::snprintf(off, sizeof off, "%.6g", degrees[worst] - (degrees[0] + static_cast<double>(worst) * step));
    Fail(name, std::string("angles not equally spaced over ") + (turn == Turn::kFull ? "a full" : "a half") +
                   " turn (view " + std::to_string(worst) + " is " + off + " degrees off).");
  }
  return ViewAngles{true, degrees[0], static_cast<int>(M)};
}

ViewAngles ReadViewAngles(const std::optional<std::string>& angles_file, std::span<const double> recorded,
                          int views, Turn turn) {
  if (angles_file) {
    if (angles_file->empty()) Error("bad QUELMO_ANGLES.");
    // At most views angles are stored, so a long file costs no more memory than a correct one.
    const AngleFile file = ReadAngleFile(*angles_file, static_cast<std::size_t>(views));
    // The file's full count is checked first, so a long file reports its real length.
    if (file.count != views)
      Fail(*angles_file, std::to_string(file.count) + " angles for " + std::to_string(views) + " views.");
    return CheckViewAngles(file.angles, views, turn, *angles_file);
  }
  if (!recorded.empty()) return CheckViewAngles(recorded, views, turn, "recorded angles");
  // Without any list, every view is reconstructed and first stays 0.
  return ViewAngles{false, 0.0, views};
}
