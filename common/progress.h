// Progress of a run on standard error: the phase (views read n/M, slices done i/n),
// the rate and the time left. On a terminal it is one line that rewrites itself and
// is erased at the end; written to a file (only when asked for) it is a plain line at
// most every few seconds. Scripts and logs see nothing unless they ask.
//
// Any thread may report; a mutex orders the writes. The output thread erases the line
// before it prints a slice line, so a terminal shows slice lines cleanly above it,
// and a failure's message erases it too (through the failure prelude).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

class Progress {
 public:
  enum class Mode { kOff, kTerminal, kLines };
  using Clock = std::function<double()>;               // seconds, never going back
  using Sink = std::function<void(std::string_view)>;  // writes to standard error

  // Seconds between plain lines, and between redraws of the terminal line.
  static constexpr double kLineInterval = 5.0;
  static constexpr double kRedrawInterval = 0.2;

  // QUELMO_PROGRESS unset: the line on a terminal, nothing otherwise; "0": nothing;
  // "1": the line on a terminal, plain lines otherwise. Any other value ends the run
  // with "bad QUELMO_PROGRESS.".
  static Mode ModeFor(const char* setting, bool stderr_is_terminal);

  Progress(Mode mode, Clock clock, Sink sink);
  // For a run: the steady clock and standard error.
  explicit Progress(Mode mode);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Starts a phase ("views read", "slices done") of total steps; a note ("2 at
  // once") follows the count.
  void Begin(const char* phase, std::int64_t total, std::string note = {});
  // count more steps of the current phase are done.
  void Advance(std::int64_t count = 1);
  // Erases the terminal line before a slice line goes to standard output, when that
  // is a terminal too; the next Advance draws it again.
  void Erase();
  // Ends the current phase: the terminal line is erased, a closing plain line written.
  void End();

  // "phase done/total, rate/s, m:ss left" for done steps after elapsed seconds;
  // "phase done/total (note), ..." with a note.
  static std::string Text(const char* phase, std::int64_t done, std::int64_t total, double elapsed,
                          const std::string& note = {});

 private:
  void Draw(double now);
  void SetShown(bool shown);

  Mode mode_;
  Clock clock_;
  Sink sink_;
  std::mutex mutex_;
  const char* phase_ = nullptr;
  std::string note_;
  std::int64_t done_ = 0, total_ = 0;
  double start_ = 0, last_ = 0;
  bool shown_ = false;  // the terminal line is on the screen
  bool onStandardError_ = false;  // the process's own line: the failure prelude erases it
  bool stdoutOnTerminal_ = true;  // slice lines go to the same terminal
};
