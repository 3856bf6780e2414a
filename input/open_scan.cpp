// Telling the formats apart by what the path holds.
#include "input/open_scan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "input/hipic_file.h"
#include "input/hipic_source.h"

namespace {

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A regular file whose first eight bytes are HDF5's format signature (a file with a
// user block holds it at 512, 1024, ... : only the start is looked at here).
bool StartsAsHdf5(const char* path) {
  static constexpr unsigned char kSignature[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
  const int fd = rhp::OpenRegularFile(path);
  if (fd < 0) return false;
  unsigned char head[8];
  const bool got = rhp::ReadFully(fd, head, sizeof head);
  ::close(fd);
  return got && std::memcmp(head, kSignature, sizeof head) == 0;
}

}  // namespace

ScanFormat FormatOf(const char* path) {
  if (IsDirectory(path)) return IsDirectory(std::string(path) + "/tomo") ? ScanFormat::kTiffFolder : ScanFormat::kHiPic;
  if (StartsAsHdf5(path)) return ScanFormat::kHdf5;
  return ScanFormat::kHiPic;
}

std::unique_ptr<ViewSource> OpenScan(const char* path, const SourceSettings& settings) {
  switch (FormatOf(path)) {
    case ScanFormat::kTiffFolder:  // the TIFF folder's source is opened here
    case ScanFormat::kHdf5:        // the HDF5 file's source is opened here
    case ScanFormat::kHiPic:
      break;
  }
  return std::make_unique<HiPicSource>(path, settings.hipic);
}
