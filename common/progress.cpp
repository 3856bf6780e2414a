// The progress line and its plain-line form.
#include "common/progress.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>

#include "common/error.h"

namespace {

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void WriteStandardError(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// h:mm:ss or m:ss.
std::string ClockText(double seconds) {
  // Rounded to the nearest second: 59.6 gives 60, shown as "1:00"; 3725 is shown as "1:02:05".
  const std::int64_t s = static_cast<std::int64_t>(seconds + 0.5);
  char text[48];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%" PRId64 ":%02d:%02d", s / 3600, static_cast<int>(s / 60 % 60),
                  static_cast<int>(s % 60));
  else
    std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(s / 60), static_cast<int>(s % 60));
  return text;
}

// Whether a terminal line is on the screen, for the failure prelude, which may run on
// any thread while another holds the mutex: it only reads this flag.
std::atomic<bool> terminalLineShown{false};

void EraseTerminalLine() {
  // Carriage return, then clear to the end of the line; this reads only the atomic flag, so it can
  // run while another thread holds mutex_.
  if (terminalLineShown.load()) WriteStandardError("\r\033[K");
}

}  // namespace

Progress::Mode Progress::ModeFor(const char* setting, bool stderr_is_terminal) {
  // Unset: a line on a terminal, otherwise nothing; "1" falls back to plain lines when standard
  // error is not a terminal; any other value goes to Error.
  if (!setting) return stderr_is_terminal ? Mode::kTerminal : Mode::kOff;
  if (std::strcmp(setting, "0") == 0) return Mode::kOff;
  if (std::strcmp(setting, "1") == 0) return stderr_is_terminal ? Mode::kTerminal : Mode::kLines;
  Error("bad QUELMO_PROGRESS.");
}

Progress::Progress(Mode mode, Clock clock, Sink sink)
    : mode_(mode), clock_(std::move(clock)), sink_(std::move(sink)) {}

Progress::Progress(Mode mode) : Progress(mode, SteadySeconds, WriteStandardError) {
  onStandardError_ = mode == Mode::kTerminal;
  // Slice lines on another file never meet the line.
  stdoutOnTerminal_ = isatty(STDOUT_FILENO) == 1;
  // The failure prelude is registered only in terminal mode, and the destructor undoes it under
  // the same condition.
  if (onStandardError_) SetFailurePrelude(EraseTerminalLine);
}

Progress::~Progress() {
  if (!onStandardError_) return;
  SetFailurePrelude(nullptr);
  terminalLineShown.store(false);
}

void Progress::SetShown(bool shown) {
  shown_ = shown;
  if (onStandardError_) terminalLineShown.store(shown);
}

std::string Progress::Text(const char* phase, std::int64_t done, std::int64_t total, double elapsed,
                           const std::string& note) {
  char text[200];
  int length = std::snprintf(text, sizeof text, "%s %" PRId64 "/%" PRId64, phase, done, total);
  // The note is cut to 40 characters by %.40s.
  if (!note.empty()) length += std::snprintf(text + length, sizeof text - length, " (%.40s)", note.c_str());
  if (done > 0 && elapsed > 0) {
    // For example, 50 done of 100 in 20 s gives 2.5, shown by %.3g as "2.5/s", and (100 - 50) /
    // 2.5 = 20 s gives "0:20 left".
    const double rate = done / elapsed;
    length += std::snprintf(text + length, sizeof text - length, rate < 100 ? ", %.3g/s" : ", %.0f/s", rate);
    std::snprintf(text + length, sizeof text - length, ", %s left", ClockText((total - done) / rate).c_str());
  }
  return text;
}

void Progress::Begin(const char* phase, std::int64_t total, std::string note) {
  if (mode_ == Mode::kOff) return;
  std::lock_guard lock(mutex_);
  phase_ = phase;
  note_ = std::move(note);
  done_ = 0;
  total_ = total;
  start_ = last_ = clock_();
  if (mode_ == Mode::kTerminal) Draw(start_);
}

void Progress::Advance(std::int64_t count) {
  if (mode_ == Mode::kOff) return;
  std::lock_guard lock(mutex_);
  if (!phase_) return;
  done_ += count;
  const double now = clock_();
  const double interval = mode_ == Mode::kTerminal ? kRedrawInterval : kLineInterval;
  // In terminal mode a line that is not on the screen is drawn at once; otherwise a redraw waits
  // until the interval since the last draw has passed, which bounds how often the sink is written.
  if ((mode_ == Mode::kTerminal && !shown_) || now - last_ >= interval) Draw(now);
}

void Progress::Erase() {
  // Erase acts only when standard output is a terminal too, since otherwise slice lines on
  // standard output never share the screen line.
  if (mode_ != Mode::kTerminal || !stdoutOnTerminal_) return;
  std::lock_guard lock(mutex_);
  if (shown_) sink_("\r\033[K");
  SetShown(false);
}

void Progress::End() {
  if (mode_ == Mode::kOff) return;
  std::lock_guard lock(mutex_);
  // End without a Begin, or a second End, does nothing; with phase_ null, Advance also ignores
  // counts.
  if (!phase_) return;
  if (mode_ == Mode::kTerminal) {
    if (shown_) sink_("\r\033[K");
    SetShown(false);
  } else {
    char text[200];
    std::snprintf(text, sizeof text, "%s %" PRId64 "/%" PRId64 "%s%s%s in %s\n", phase_, done_, total_,
                  note_.empty() ? "" : " (", note_.c_str(), note_.empty() ? "" : ")",
                  ClockText(clock_() - start_).c_str());
    sink_(text);
  }
  // No phase is active until the next Begin.
  phase_ = nullptr;
}

void Progress::Draw(double now) {
  // The interval in Advance is measured from this draw.
  last_ = now;
  const std::string text = Text(phase_, done_, total_, now - start_, note_);
  if (mode_ == Mode::kTerminal) {
    sink_("\r" + text + "\033[K");
    SetShown(true);
  } else {
    sink_(text + "\n");
  }
}
