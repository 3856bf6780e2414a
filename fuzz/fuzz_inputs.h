// What the fuzz targets' inputs mean, shared with the corpus writer
// (tools/make_fuzz_corpus) so that seeds and targets agree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/acquisition_fixture.h"
#include "tools/acq/acquisition.h"

namespace fuzz_inputs {

// fuzz_log: the input is the log of this folder (dark image, I0 images q0000 and
// q0001, views q0002 .. q0004, 4 x 3 pixels).
inline acq::Acquisition LogFolder() { return MakeScan(4, 3, 3, 1.5, {acq::Ellipse{0, 0, 1, 1, 0, 0.1}}); }

// fuzz_names: the first byte picks the prefix letter ('a' + byte % 26), the rest
// is the directory entry's name.

// fuzz_scan: a whole acquisition folder.
//   byte 0      flags (kLogThroughRhpO, kLetterZ)
//   2 bytes     log length L, little-endian; then L bytes of log
//   entries     kind (1 byte: 0 file, 1 named pipe, 2 folder), name length (1 byte),
//               name, content length (2 bytes, little-endian), content
// A cut-off entry ends the list. Names that cannot be a folder entry (empty, "."
// or "..", holding "/" or a zero byte) are skipped, and so are named pipes whose
// name does not end in ".img" (only image files must never be waited on).
inline constexpr std::uint8_t kLogThroughRhpO = 1;  // log outside the folder, RHP_O names it
inline constexpr std::uint8_t kLetterZ = 2;         // RHP_Q=z

struct Entry {
  enum Kind : std::uint8_t { kFile = 0, kFifo = 1, kFolder = 2 };
  Kind kind = kFile;
  std::string name, bytes;
};

struct Scan {
  std::uint8_t flags = 0;
  std::string log;
  std::vector<Entry> entries;
};

inline void PutU16(std::string* out, std::size_t v) {
  *out += static_cast<char>(v & 0xff);
  *out += static_cast<char>((v >> 8) & 0xff);
}

inline std::string Pack(const Scan& s) {
  std::string out(1, static_cast<char>(s.flags));
  PutU16(&out, s.log.size());
  out += s.log.substr(0, 0xffff);
  for (const Entry& e : s.entries) {
    out += static_cast<char>(e.kind);
    out += static_cast<char>(e.name.size());
    out += e.name.substr(0, 0xff);
    PutU16(&out, e.bytes.size());
    out += e.bytes.substr(0, 0xffff);
  }
  return out;
}

inline Scan Unpack(std::string_view in) {
  Scan s;
  auto take = [&in](std::size_t n, std::string* into) {
    if (in.size() < n) return false;
    if (into) *into = std::string(in.substr(0, n));
    in.remove_prefix(n);
    return true;
  };
  auto u8 = [&in](std::size_t* v) {
    if (in.empty()) return false;
    *v = static_cast<unsigned char>(in[0]);
    in.remove_prefix(1);
    return true;
  };
  auto u16 = [&u8](std::size_t* v) {
    std::size_t lo = 0, hi = 0;
    if (!u8(&lo) || !u8(&hi)) return false;
    *v = lo | hi << 8;
    return true;
  };
  std::size_t flags = 0, length = 0;
  if (!u8(&flags)) return s;
  s.flags = static_cast<std::uint8_t>(flags);
  if (!u16(&length) || !take(length, &s.log)) return s;
  for (;;) {
    Entry e;
    std::size_t kind = 0, name_length = 0, bytes_length = 0;
    if (!u8(&kind) || !u8(&name_length) || !take(name_length, &e.name) || !u16(&bytes_length) ||
        !take(bytes_length, &e.bytes))
      break;
    e.kind = static_cast<Entry::Kind>(kind % 3);
    s.entries.push_back(std::move(e));
  }
  return s;
}

}  // namespace fuzz_inputs
