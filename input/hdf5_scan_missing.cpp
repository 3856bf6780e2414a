// The HDF5 scan source of a build without libhdf5: such a file is refused.
#include "common/error.h"
#include "common/printable.h"
#include "input/hdf5_scan.h"

std::unique_ptr<ViewSource> OpenHdf5Scan(const char* path) {
  std::string file, group, line;
  SplitHdf5Path(path, &file, &group);
  AppendPrintable(&line, file);
  line += " : HDF5 scans cannot be read: this build has no libhdf5.";
  Error(line.c_str());
}
