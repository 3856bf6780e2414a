// A TIFF projection folder whose every file is the input: tomo/, darks/ and flats/
// each hold it as their one file (so their sizes agree and the reading goes on past
// the scan). The folder must open and then every read either give rows or one
// message line, or the opening must end with one message line; libtiff must never
// print, crash, hang or exhaust memory on it.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "input/tiff_folder.h"

namespace {

// Reads rows row_first .. row_first + count - 1 of view or frame i; a failure must be one line.
void ReadBand(const ViewSource& s, bool frame, int i, int row_first, int count) {
  std::vector<float> out(static_cast<std::size_t>(s.Width()) * static_cast<std::size_t>(count));
  std::string failure;
  const bool ok = frame ? s.ReadFrameRows(i, row_first, count, {}, out.data(), static_cast<std::size_t>(s.Width()), &failure)
                        : s.ReadViewRows(i, row_first, count, {}, out.data(), static_cast<std::size_t>(s.Width()), &failure);
  if (!ok) CheckFailureLine(failure);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string& scratch = ScratchDir();
  EmptyFolder(scratch);
  for (const char* sub : {"/tomo", "/darks", "/flats"}) {
    mkdir((scratch + sub).c_str(), 0755);
    WriteFile(scratch + sub + "/a.tif", bytes);
  }
  try {
    const std::unique_ptr<ViewSource> s = OpenTiffFolder(scratch.c_str());
    // The first row, the last three and, for images of up to a million pixels, all of them.
    const int h = s->Height();
    const bool whole = static_cast<std::uint64_t>(s->Width()) * static_cast<std::uint64_t>(h) <= (1u << 20);
    for (int v = 0; v < s->Views() && v < 4; ++v) {
      ReadBand(*s, false, v, 0, 1);
      ReadBand(*s, false, v, h > 3 ? h - 3 : 0, h > 3 ? 3 : h);
      if (whole) ReadBand(*s, false, v, 0, h);
    }
    for (int f = 0; f < s->Frames() && f < 2; ++f) ReadBand(*s, true, f, h / 2, 1);
  } catch (const Failure& f) {
    CheckFailureLine(f.line);
  }
  return 0;
}
