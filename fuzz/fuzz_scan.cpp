// A whole acquisition scan of a folder the input describes (fuzz_inputs.h):
// files with any names and contents, named pipes among the image files, folders,
// the log in the folder or through RHP_O. The scan must succeed (and then every
// view normalises) or end with one message line; it must never wait on a pipe.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_inputs.h"
#include "fuzz/fuzz_support.h"

namespace {

bool UsableName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

bool EndsInImg(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return tail == ".img";
}

// The scan allocates an image before it reads it, as designed; a header claiming
// far more pixels than any input could hold would only measure the allocator.
bool ClaimsHugeImage(const std::string& bytes) {
  if (bytes.size() < 8) return false;
  const auto at = [&bytes](std::size_t i) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[i]) |
                                 static_cast<unsigned char>(bytes[i + 1]) << 8);
  };
  return static_cast<std::uint64_t>(at(4)) * at(6) > (1u << 16);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz_inputs::Scan input =
      fuzz_inputs::Unpack(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const auto& e : input.entries)
    if (e.kind == fuzz_inputs::Entry::kFile && ClaimsHugeImage(e.bytes)) return 0;

  const std::string& scratch = ScratchDir();
  EmptyFolder(scratch);
  const std::string dir = scratch + "/acq";
  mkdir(dir.c_str(), 0755);
  if (input.flags & fuzz_inputs::kLogThroughRhpO) {
    WriteFile(scratch + "/log.txt", input.log);
    setenv("RHP_O", (scratch + "/log.txt").c_str(), 1);
  } else {
    WriteFile(dir + "/output.log", input.log);
    unsetenv("RHP_O");
  }
  unsetenv("RHP_D");
  if (input.flags & fuzz_inputs::kLetterZ) setenv("RHP_Q", "z", 1);
  else unsetenv("RHP_Q");
  // The first entry of a name wins.
  for (const auto& e : input.entries) {
    if (!UsableName(e.name)) continue;
    const std::string path = dir + "/" + e.name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) continue;
    switch (e.kind) {
      case fuzz_inputs::Entry::kFile:
        WriteFile(path, e.bytes);
        break;
      case fuzz_inputs::Entry::kFifo:
        if (EndsInImg(e.name)) mkfifo(path.c_str(), 0644);
        break;
      case fuzz_inputs::Entry::kFolder:
        mkdir(path.c_str(), 0755);
        break;
    }
  }

  ScanAndReadEveryView(dir);
  return 0;
}
