// Telling the formats apart by what the path holds.
#include "input/open_scan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "input/hdf5_scan.h"
#include "input/hipic_file.h"
#include "input/hipic_source.h"
#include "input/tiff_folder.h"

namespace {

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

ScanFormat FormatOf(const char* path) {
  if (IsDirectory(path)) return IsDirectory(std::string(path) + "/tomo") ? ScanFormat::kTiffFolder : ScanFormat::kHiPic;
  if (IsHdf5Scan(path)) return ScanFormat::kHdf5;
  return ScanFormat::kHiPic;
}

std::unique_ptr<ViewSource> OpenScan(const char* path, const SourceSettings& settings) {
  switch (FormatOf(path)) {
    case ScanFormat::kHdf5:
      return OpenHdf5Scan(path);
    case ScanFormat::kTiffFolder:
      return OpenTiffFolder(path);
    case ScanFormat::kHiPic:
      break;
  }
  return std::make_unique<HiPicSource>(path, settings.hipic);
}
