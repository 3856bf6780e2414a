// The HiPic header check and the pixel fetch (mapped variant) on a file holding
// the input: Open must accept exactly the files with at least 14 bytes, "IM" and
// type 2, hand back the header's fields, and refuse the rest with the message of
// the first failed check; Read must copy exactly the file's pixels when the file
// holds them and fail, without touching the destination, when it does not.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "input/hipic_file.h"

namespace {

std::uint16_t At16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

void Expect(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& dir = ScratchDir();
  WriteFile(dir + "/q0001.img", std::string_view(reinterpret_cast<const char*>(data), size));
  const char* expected = size < 14                          ? "file not open."
                         : data[0] != 'I' || data[1] != 'M' ? "bad magic number."
                         : At16(data + 12) != 2             ? "bad image type."
                                                            : nullptr;
  std::uint16_t clen = 0;
  int width = 0, height = 0;
  try {
    rhp::Open(dir, "q0001.img", &clen, &width, &height);
  } catch (const Failure& f) {
    CheckFailureLine(f.line);
    Expect(expected && f.line == dir + "/q0001.img : " + expected);
    return 0;
  }
  Expect(!expected && clen == At16(data + 2) && width == At16(data + 4) && height == At16(data + 6));

  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  const std::uint64_t length = 64 + clen + 2 * pixels;
  if (length > size) {
    std::uint16_t untouched = 0x5a5a;  // one pixel: a copy of more would overflow it
    try {
      rhp::Read(dir, "q0001.img", clen, width, height, pixels == 0 ? nullptr : &untouched);
      Expect(false);
    } catch (const Failure& f) {
      CheckFailureLine(f.line);
      Expect(f.line == dir + "/q0001.img : data read error." && untouched == 0x5a5a);
    }
    return 0;
  }
  std::vector<std::uint16_t> got(pixels + 1, 0x5a5a);
  rhp::Read(dir, "q0001.img", clen, width, height, got.data());
  Expect(std::memcmp(got.data(), data + 64 + clen, 2 * pixels) == 0 && got[pixels] == 0x5a5a);
  // A band of rows, as the view reader fetches them.
  if (height > 1 && width > 0) {
    const int first = height / 2, count = height - first;
    std::vector<std::uint16_t> band(static_cast<std::size_t>(count) * width);
    Expect(rhp::FetchRows(dir, "q0001.img", clen, width, height, first, count, band.data()));
    Expect(std::memcmp(band.data(), data + 64 + clen + 2 * static_cast<std::uint64_t>(first) * width,
                       band.size() * 2) == 0);
  }
  return 0;
}
