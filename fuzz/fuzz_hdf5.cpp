// An HDF5 scan file: the input's bytes as a file, opened and checked by the HDF5
// layer (the library's parsing included, in this process: anything it does wrong
// shows here), then row 0 and the last row of a few frames read. Either that
// succeeds or it ends with one message line, which is checked.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "input/hdf5_scan_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = ScratchDir() + "/scan.h5";
  WriteFile(path, std::string_view(reinterpret_cast<const char*>(data), size));
  std::string line;
  const std::unique_ptr<h5scan::ScanFile> scan = h5scan::ScanFile::Open(path, "", &line);
  if (!scan) {
    CheckFailureLine(line);
    return 0;
  }
  const h5scan::ScanLayout& layout = scan->layout();
  const std::size_t width = static_cast<std::size_t>(layout.width);
  std::vector<std::byte> scratch(width * 4);
  std::vector<float> row(width);
  const std::size_t n = layout.frames.size();
  for (std::size_t k : {std::size_t{0}, n / 2, n - 1}) {
    for (int r : {0, layout.height - 1}) {
      if (!scan->ReadRows(layout.frames[k], r, 1, scratch.data(), row.data(), width, &line)) {
        CheckFailureLine(line);
        return 0;
      }
    }
  }
  return 0;
}
