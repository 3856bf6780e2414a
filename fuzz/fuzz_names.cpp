// The image-name rules and the message escaping, against plain restatements:
// a name is an image file with number n when its first character with bit 0x20
// set is the letter, it has at least 6 characters, ends in ".img" (A-Z folded),
// and what follows the letter begins with a decimal int that is not negative
// (strtoll's reading); "output.log" and "dark.img" match A-Z folded, same length.
// Escaped text must be free of control characters other than tab and be the
// text itself when it has none.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/printable.h"
#include "input/rhp_internal.h"

namespace {

void Expect(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "mismatch: %s\n", what);
    std::abort();
  }
}

std::string Folded(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

int ReferenceNumber(std::string_view name, char letter) {
  if (name.empty() || (name[0] | 0x20) != letter || name.size() < 6) return -1;
  if (Folded(name.substr(name.size() - 4)) != ".img") return -1;
  const std::string rest(name.substr(1));
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(rest.c_str(), &end, 10);
  if (end == rest.c_str() || errno == ERANGE || v < 0 || v > INT_MAX) return -1;
  return static_cast<int>(v);
}

bool IsControl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char letter = static_cast<char>('a' + data[0] % 26);
  const std::string_view name(reinterpret_cast<const char*>(data) + 1, size - 1);

  Expect(rhp::ImageNumber(name, letter) == ReferenceNumber(name, letter), "image number");
  for (const char* wanted : {"output.log", "dark.img"})
    Expect(rhp::SameName(name, wanted) == (Folded(name) == wanted), "special name");

  std::string shown;
  AppendPrintable(&shown, name);
  bool has_control = false;
  for (const char c : name) has_control |= IsControl(static_cast<unsigned char>(c));
  for (const char c : shown) Expect(!IsControl(static_cast<unsigned char>(c)), "control character shown");
  Expect(has_control ? shown.size() > name.size() : shown == name, "ordinary text kept");
  return 0;
}
