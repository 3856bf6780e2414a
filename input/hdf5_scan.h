// HDF5 scan files (NXtomo and Data Exchange) as a view source. The path is the file,
// or the file followed by ":/GROUP" to name the entry (or Data Exchange group) to
// read when the file holds several.
#pragma once

#include <memory>
#include <string>

#include "input/view_source.h"

// Whether path names an HDF5 file: a regular file with HDF5's signature at byte 0,
// 512, 1024, 2048, ... (where the library looks for it), or such a file followed by
// ":/GROUP". Needs no libhdf5.
bool IsHdf5Scan(const char* path);

// The file and the group of such a path ("" when none is named).
void SplitHdf5Path(const std::string& path, std::string* file, std::string* group);

// The scan, its metadata first opened and checked in a short-lived child process (a
// crash or hang of the library on a malformed file ends the child, not the run),
// then opened and checked again here. A failure ends the run with its one line. In a
// build without libhdf5: "FILE : HDF5 scans cannot be read: this build has no libhdf5."
std::unique_ptr<ViewSource> OpenHdf5Scan(const char* path);
