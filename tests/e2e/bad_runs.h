// The pieces of the tables of refused runs: a small valid acquisition, ways to
// damage it, and the expected standard error built from the fixture's folders.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/acquisition_fixture.h"
#include "tests/support/run_program.h"
#include "tools/acq/acquisition.h"

namespace bad_runs {

// A small valid acquisition: 8 x 4 pixels, 2 I0 images (q0000, q0001), 3 views
// (q0002 .. q0004). Arguments that pass: Dr 1, RC 3.5, RA0 0.
inline acq::Acquisition Small() { return MakeScan(8, 4, 3, 3.5, {acq::Ellipse{0, 0, 2, 1.5, 0, 0.05}}); }

inline std::string Header(const char* magic, std::uint16_t type, std::uint16_t w = 8,
                   std::uint16_t h = 4) {
  std::string b(64, '\0');
  b[0] = magic[0];
  b[1] = magic[1];
  b[4] = static_cast<char>(w & 0xff);
  b[5] = static_cast<char>(w >> 8);
  b[6] = static_cast<char>(h & 0xff);
  b[7] = static_cast<char>(h >> 8);
  b[12] = static_cast<char>(type);
  return b;
}

// Writes the log text as output.log.
inline void WriteLog(const std::string& dir, const std::string& text) {
  acq::WriteBytes(dir + "/output.log", text);
}

struct Fixture {
  std::string dir;  // the acquisition directory
  std::string out;  // an output directory that exists
  RunOptions options;
};

struct BadRun {
  const char* name;
  std::function<void(Fixture&)> prepare;          // writes the fixture
  std::function<std::vector<std::string>(const Fixture&)> args;
  std::function<std::string(const Fixture&)> err;  // the whole expected stderr
};

inline void PrintTo(const BadRun& run, std::ostream* os) { *os << run.name; }

inline std::vector<std::string> Args(const Fixture& s, std::vector<std::string> middle) {
  std::vector<std::string> v{s.dir};
  v.insert(v.end(), middle.begin(), middle.end());
  v.push_back(s.out);
  return v;
}

inline auto Plain(std::vector<std::string> middle) {
  return [middle](const Fixture& s) { return Args(s, middle); };
}
inline auto Fixed(std::string text) {
  return [text](const Fixture&) { return text; };
}
inline auto InDir(std::string file_and_msg) {
  return [file_and_msg](const Fixture& s) { return s.dir + "/" + file_and_msg; };
}
inline void Write(Fixture& s) { acq::WriteAcquisition(s.dir, Small()); }
inline auto WriteWith(std::function<void(acq::Acquisition&)> change) {
  return [change](Fixture& s) {
    acq::Acquisition a = Small();
    change(a);
    acq::WriteAcquisition(s.dir, a);
  };
}
inline auto WriteThen(std::function<void(Fixture&)> then) {
  return [then](Fixture& s) {
    Write(s);
    then(s);
  };
}

// Name of the entry that readdir yields second among the given ones.
inline std::string MetSecond(const std::string& dir, const std::vector<std::string>& names) {
  DIR* d = opendir(dir.c_str());
  int seen = 0;
  std::string second;
  while (struct dirent* e = readdir(d)) {
    for (const auto& n : names)
      if (n == e->d_name && ++seen == 2) second = n;
  }
  closedir(d);
  return second;
}

// Puts something that is not a regular file where an image file is expected: a
// named pipe (whose open would wait for a writer for ever), a directory, or a
// link to a character device.
enum class Special { kFifo, kDirectory, kDevice };
inline auto WriteThenReplace(const char* name, Special kind) {
  return WriteThen([name, kind](Fixture& s) {
    const std::string path = s.dir + "/" + name;
    unlink(path.c_str());
    if (kind == Special::kFifo) mkfifo(path.c_str(), 0644);
    if (kind == Special::kDirectory) mkdir(path.c_str(), 0755);
    if (kind == Special::kDevice) symlink("/dev/zero", path.c_str());
  });
}

inline const std::string kDefaultLog = "0 0 0 0\n1 4 0 0\n2 0.5 0 1\n3 1.5 1 1\n4 2.5 2 1\n";

}  // namespace bad_runs
