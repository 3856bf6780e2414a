// The acquisition scan: finds the log, the dark image and the numbered image files
// in the directory, reads the log, checks every image it refers to, loads the dark
// and I0 images and puts the views in order. Runs once, on the main thread.
//
// Image files are indexed sparsely (a sorted table of the files present), so a
// stray file with a huge sequence number costs one entry, not billions.
#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>

#include "common/checked_size.h"
#include "common/stop_request.h"
#include "input/hipic_file.h"
#include "input/rhp_internal.h"

namespace rhp {

bool SameName(std::string_view name, std::string_view wanted) {
  if (name.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != wanted[i]) return false;
  }
  return true;
}

// Reads a decimal integer the way "%d" does (white space, sign, at least one
// digit). Sets *fits to false when it does not fit an int. Returns the position
// after the number, or nullptr when there is none.
const char* ScanInt(const char* p, long long* value, bool* fits) {
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  if (!std::isdigit(static_cast<unsigned char>(*p))) return nullptr;
  long long v = 0;
  *fits = true;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    if (v <= static_cast<long long>(INT_MAX) + 1) v = v * 10 + (*p - '0');
  }
  v = negative ? -v : v;
  if (v > INT_MAX || v < INT_MIN) *fits = false;
  *value = v;
  return p;
}

int ImageNumber(std::string_view name, char letter) {
  if (name.empty() || (name[0] | 0x20) != letter) return -1;
  if (name.size() < 6) return -1;
  if (!SameName(name.substr(name.size() - 4), ".img")) return -1;
  std::string text(name.substr(1));
  long long value = 0;
  bool fits = false;
  if (!ScanInt(text.c_str(), &value, &fits) || !fits || value < 0) return -1;
  return static_cast<int>(value);
}

namespace {

bool IsLetter(char c, char lower) { return (c | 0x20) == lower; }

bool StartsWithWord(const char* p, const char* word) {
  for (; *word; ++p, ++word) {
    if (!IsLetter(*p, *word)) return false;
  }
  return true;
}

}  // namespace

// Reads a number the way "%lf" does in the GNU C library, so that a log line reads
// the same on every C library. The field is the longest text of the form
//   [sign] (digits [. digits] | . digits) [e [sign] digits]
//   [sign] 0x hexdigits [. hexdigits] [p [sign] digits]
//   [sign] nan | inf | infinity           (letters in either case)
// except that an exponent letter and its sign are taken even when no digit
// follows ("1e" and "1e+" read as 1, the text after them is the next field's),
// a point alone after "0x" is taken ("0x." reads as 0, a bare "0x" is no number)
// and "nan(...)" ends after "nan". The value is the C library's conversion of the
// field (strtod, exact to the last bit on every C library), which must use at
// least one of its characters. Returns the position after the field, or nullptr.
const char* ScanDouble(const char* p, double* value) {
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  const char* const start = p;
  const char* q = p;
  if (*q == '+' || *q == '-') ++q;
  if (IsLetter(*q, 'n') || IsLetter(*q, 'i')) {
    if (StartsWithWord(q, "nan")) {
      q += 3;
    } else if (StartsWithWord(q, "inf")) {
      q += 3;
      if (IsLetter(*q, 'i')) {
        if (!StartsWithWord(q, "inity")) return nullptr;
        q += 5;
      }
    } else {
      return nullptr;
    }
  } else {
    bool hex = false, got_digit = false, got_dot = false, got_e = false;
    char exponent = 'e';
    const char* after_x = nullptr;
    if (*q == '0') {
      ++q;
      if (IsLetter(*q, 'x')) {
        after_x = ++q;
        hex = true;
        exponent = 'p';
      } else {
        got_digit = true;
      }
    }
    for (;; ++q) {
      const unsigned char c = static_cast<unsigned char>(*q);
      if (std::isdigit(c) || (hex && !got_e && std::isxdigit(c))) {
        got_digit = true;
      } else if (got_e && IsLetter(q[-1], exponent) && (c == '+' || c == '-')) {
      } else if (got_digit && !got_e && IsLetter(*q, exponent)) {
        got_e = got_dot = true;
      } else if (!got_dot && c == '.') {
        got_dot = true;
      } else {
        break;
      }
    }
    if (q == start || q == after_x) return nullptr;
  }
  const std::string field(start, q);
  char* end = nullptr;
  *value = std::strtod(field.c_str(), &end);
  return end == field.c_str() ? nullptr : q;
}

bool ParseLogLine(const char* line, ParsedLogLine* out) {
  const char* p = line;
  long long seq = 0, kind = 0;
  bool seq_fits = false, kind_fits = false;
  if (!(p = ScanInt(p, &seq, &seq_fits))) return false;
  double fields[2];
  for (double& field : fields) {
    if (!(p = ScanDouble(p, &field))) return false;
  }
  if (!(p = ScanInt(p, &kind, &kind_fits))) return false;
  out->seq = seq_fits ? seq : -1;
  out->seq_fits = seq_fits;
  out->time = fields[0];
  out->key = fields[1];
  out->kind = kind_fits ? kind : -1;
  out->kind_fits = kind_fits;
  out->length = static_cast<std::size_t>(p - line);
  return true;
}

int Compare(const LogEntry& a, const LogEntry& b) {
  if (a.kind != b.kind) return b.kind - a.kind;
  if (a.kind == 0) return a.time > b.time ? 1 : a.time < b.time ? -1 : 0;
  if (a.kind == 1) return a.key > b.key ? 1 : a.key < b.key ? -1 : 0;
  return 0;
}

namespace {

char PrefixLetter(const std::optional<std::string>& setting) {
  const char* q = setting ? setting->c_str() : nullptr;
  if (q && *q) {
    char c = static_cast<char>(*q | 0x20);
    if (c >= 'a' && c <= 'z') return c;
  }
  return 'q';
}

const HiPicName* FindName(const HiPicScan& scan, long long seq) {
  auto it = std::lower_bound(scan.names.begin(), scan.names.end(), seq,
                             [](const HiPicName& n, long long s) { return n.seq < s; });
  return it != scan.names.end() && it->seq == seq ? &*it : nullptr;
}

void FirstPass(DIR* d, HiPicScan* scan, char letter, bool find_log, bool find_dark) {
  while (struct dirent* entry = readdir(d)) {
    std::string_view name = entry->d_name;
    if (find_log && scan->log_path.empty() && SameName(name, "output.log")) {
      scan->log_path = scan->dir + "/" + std::string(name);
      continue;
    }
    if (find_dark && scan->dark_name.empty() && SameName(name, "dark.img")) {
      scan->dark_name = name;
      continue;
    }
    int n = ImageNumber(name, letter);
    if (n >= 0 && n >= scan->nnames) scan->nnames = static_cast<std::int64_t>(n) + 1;
  }
}

void SecondPass(DIR* d, HiPicScan* scan, char letter) {
  rewinddir(d);
  std::unordered_map<int, bool> seen;
  while (struct dirent* entry = readdir(d)) {
    std::string_view name = entry->d_name;
    int n = ImageNumber(name, letter);
    if (n < 0) continue;
    if (n >= scan->nnames) Error(scan->dir, name, "bad sequence number.");
    if (!seen.emplace(n, true).second) Error(scan->dir, name, "duplicated sequence number.");
    try {
      scan->names.push_back(HiPicName{n, std::string(name), 0});
    } catch (const std::bad_alloc&) {
      Error(scan->dir, name, "no memory for directory data.");
    }
  }
  std::sort(scan->names.begin(), scan->names.end(),
            [](const HiPicName& a, const HiPicName& b) { return a.seq < b.seq; });
}

struct CloseDir {
  void operator()(DIR* d) const { closedir(d); }
};
struct CloseFile {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// A log on a FIFO or a terminal is waited for (its opening and each of its lines);
// a signal that interrupts the wait resumes it, unless the caller wants the work
// stopped (stop_request.h).
void ResumeOrStop(const std::string& log_path) {
  if (StopAfterSignal()) Error("", log_path, "interrupted.");
}

std::FILE* OpenLog(const std::string& log_path) {
  for (;;) {
    std::FILE* f = std::fopen(log_path.c_str(), "r");
    if (f || errno != EINTR) return f;
    ResumeOrStop(log_path);
  }
}

// The log's next line as fgets reads it (up to size - 1 bytes, up to and with a
// newline), the bytes read before an interrupted wait kept. False at the end of the
// log with nothing read, or on a read error.
bool ReadLogLine(std::FILE* f, char* line, int size, const std::string& log_path) {
  int length = 0;
  while (length < size - 1) {
    const int c = getc(f);
    if (c == EOF) {
      if (std::ferror(f) && errno == EINTR) {
        std::clearerr(f);
        ResumeOrStop(log_path);
        continue;
      }
      if (std::ferror(f)) return false;
      break;
    }
    line[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  line[length] = '\0';
  return length > 0;
}

void ReadLog(HiPicScan* scan, double* tmin, double* tmax) {
  const bool from_stdin = scan->log_path[0] == '-';
  std::unique_ptr<std::FILE, CloseFile> owned;  // the log file; standard input stays open
  std::FILE* f = stdin;
  if (!from_stdin) {
    if (scan->log_path.size() < kTextSize) owned.reset(OpenLog(scan->log_path));
    f = owned.get();
    if (!f) Error("", scan->log_path, "file not open.");
  }
  char line[kTextSize];
  ParsedLogLine parsed;
  while (ReadLogLine(f, line, sizeof line, scan->log_path) && ParseLogLine(line, &parsed)) {
    line[parsed.length] = '\0';
    const HiPicName* file = nullptr;
    if (parsed.seq_fits && parsed.seq >= 0 && parsed.seq < scan->nnames)
      file = FindName(*scan, parsed.seq);
    if (!file) Error("", line, "bad sequence number.");
    if (!parsed.kind_fits || (parsed.kind != 0 && parsed.kind != 1) ||
        !std::isfinite(parsed.time) || !std::isfinite(parsed.key))
      Error("", line, "unacceptable log data.");
    HiPicName& name = scan->names[static_cast<std::size_t>(file - scan->names.data())];
    int width = 0, height = 0;
    Open(scan->dir, name.name, &name.clen, &width, &height);
    if (width != scan->width || height != scan->height)
      Error(scan->dir, name.name, "image size not match.");
    LogEntry& slot = scan->log[static_cast<std::size_t>(file - scan->names.data())];
    if (slot.kind != -1) Error("", line, "duplicated sequence number.");
    if (parsed.kind == 0) ++scan->ni0;
    else ++scan->nviews;
    *tmin = std::min(*tmin, parsed.time);
    *tmax = std::max(*tmax, parsed.time);
    slot = LogEntry{static_cast<int>(parsed.seq), parsed.time, parsed.key,
                    static_cast<int>(parsed.kind)};
  }
  // A read error is not the end of the log.
  if (std::ferror(f)) Error("", scan->log_path, "file not open.");
}

}  // namespace

const HiPicName& NameOf(const HiPicScan& scan, int seq) { return *FindName(scan, seq); }

}  // namespace rhp

using namespace rhp;

void InitReadHiPic(const char* dir_arg, HiPicScan* scan) { InitReadHiPic(dir_arg, ReaderSettings{}, scan); }

void InitReadHiPic(const char* dir_arg, const ReaderSettings& settings, HiPicScan* scan) {
  const std::string dir = dir_arg;
  const bool find_log = !(settings.log && !settings.log->empty());
  const bool find_dark = !(settings.dark && !settings.dark->empty());
  scan->log_path = find_log ? "" : *settings.log;
  scan->dark_name = find_dark ? "" : *settings.dark;
  const char letter = PrefixLetter(settings.letter);
  const std::string pattern = std::string(1, letter) + "[0-9]*[0-9].img";

  scan->nnames = 0;
  std::unique_ptr<DIR, CloseDir> d(opendir(dir.c_str()));
  if (!d) Error("", dir, "directory not open.");
  scan->dir = dir;
  FirstPass(d.get(), scan, letter, find_log, find_dark);
  if (scan->log_path.empty()) Error(dir, "output.log", "file not found.");
  if (scan->dark_name.empty()) Error(dir, "dark.img", "file not found.");
  if (scan->nnames == 0) Error(dir, pattern, "file not found.");
  SecondPass(d.get(), scan, letter);
  d.reset();

  // One log slot per file present, plus one for the single-I0 rule.
  try {
    scan->log.assign(scan->names.size() + 1, LogEntry{});
  } catch (const std::bad_alloc&) {
    Error("", scan->log_path, "no memory for log data.");
  }
  Open(dir, scan->dark_name, &scan->dark_clen, &scan->width, &scan->height);
  scan->ni0 = 0;
  scan->nviews = 0;
  double tmin = std::numeric_limits<double>::infinity();
  double tmax = -tmin;
  ReadLog(scan, &tmin, &tmax);
  if (scan->ni0 == 0) Error(dir, pattern, "no file referred as I0-image.");
  if (scan->nviews == 0) Error(dir, pattern, "no file referred as I-image.");

  // Image buffers; every size is checked (an image of floats must fit too).
  std::size_t pixels = 0;
  try {
    pixels = CheckedProduct(static_cast<std::size_t>(scan->width), static_cast<std::size_t>(scan->height));
    const std::size_t i0_pixels = CheckedProduct(static_cast<std::size_t>(scan->ni0), pixels);
    CheckedProduct(std::max(pixels, i0_pixels), sizeof(float));
    scan->dark = std::make_unique_for_overwrite<std::uint16_t[]>(pixels);
    scan->i0 = std::make_unique<std::uint16_t*[]>(std::max<std::size_t>(scan->ni0, 2));
    scan->i0_block = std::make_unique_for_overwrite<std::uint16_t[]>(i0_pixels);
  } catch (const std::bad_alloc&) {
    Error("", dir, "no memory for image data.");
  }
  Read(dir, scan->dark_name, scan->dark_clen, scan->width, scan->height, scan->dark.get());

  // Views first (ascending key), then I0 images (ascending time), then empty slots.
  // Equal keys are served in ascending sequence number, so the order is the same
  // in every build.
  std::sort(scan->log.begin(), scan->log.end(), [](const LogEntry& a, const LogEntry& b) {
    const int c = Compare(a, b);
    return c != 0 ? c < 0 : a.seq < b.seq;
  });

  LogEntry* i0_log = scan->log.data() + scan->nviews;
  scan->i0[0] = scan->i0_block.get();
  for (int k = 0; k < scan->ni0; ++k) {
    const HiPicName& file = NameOf(*scan, i0_log[k].seq);
    Read(dir, file.name, file.clen, scan->width, scan->height,
         scan->i0[k]);
    if (k + 1 < scan->ni0) {
      if (!(i0_log[k + 1].time > i0_log[k].time + 1e-9))
        Error("", scan->log_path, "bad time interval.");
      scan->i0[k + 1] = scan->i0[k] + pixels;
    }
  }

  // A single I0 image serves as both references, spanning every time in the log.
  if (scan->ni0 == 1) {
    i0_log[1] = i0_log[0];
    i0_log[0].time = tmin - 1e-9;
    i0_log[1].time = tmax + 1e-9;
    scan->i0[1] = scan->i0[0];
    scan->ni0 = 2;
  }
}

void TermReadHiPic(HiPicScan* scan) {
  scan->trans_scan.reset();
  scan->trans = nullptr;
  scan->trans_table.Reset();
  scan->i0_block.reset();
  scan->i0.reset();
  scan->dark.reset();
  scan->log = {};
  scan->names = {};
  scan->dir = {};
}
