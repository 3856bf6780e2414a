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
#include "input/angle_list.h"

namespace {

[[noreturn]] void Fail(std::string_view name, const std::string& message) {
  std::string line;
  AppendPrintable(&line, name);
  line += " : ";
  line += message;
  FailLine(line);
}

double TurnDegrees(Turn turn) { return turn == Turn::kFull ? 360.0 : 180.0; }

}  // namespace

ViewAngles CheckViewAngles(std::span<const double> degrees, int views, Turn turn, std::string_view name) {
  const double full = TurnDegrees(turn);
  const std::size_t L = degrees.size();
  if (L != static_cast<std::size_t>(views))
    Fail(name, std::to_string(L) + " angles for " + std::to_string(views) + " views.");
  std::size_t M = L;
  if (L >= 3) {
    const double closing_step = full / static_cast<double>(L - 1);
    if (std::fabs(degrees[L - 1] - degrees[0] - full) <= kAngleTolerance * closing_step) M = L - 1;
  }
  const double step = full / static_cast<double>(M);
  std::size_t worst = 0;
  double worst_off = 0;
  for (std::size_t j = 0; j < M; ++j) {
    const double off = std::fabs(degrees[j] - (degrees[0] + static_cast<double>(j) * step));
    if (off > worst_off) {
      worst_off = off;
      worst = j;
    }
  }
  if (!(worst_off <= kAngleTolerance * step)) {
    char off[32];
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
    const AngleList file = ReadAngleList(*angles_file, static_cast<std::size_t>(views));
    CheckAngleCount(*angles_file, file, views);
    return CheckViewAngles(file.angles, views, turn, *angles_file);
  }
  if (!recorded.empty()) return CheckViewAngles(recorded, views, turn, "recorded angles");
  return ViewAngles{false, 0.0, views};
}
