// Opening a scan: the format is told by the path's content, never by a flag or a
// name's ending, and the path is handed to that format's source.
//   a directory holding a folder "tomo"        a folder of TIFF projections
//   a regular file starting with HDF5's mark   an HDF5 scan file
//   anything else                              a HiPic acquisition directory (whose
//                                              reader says what is wrong with it)
#pragma once

#include <memory>

#include "input/rhp.h"
#include "input/view_source.h"

// Every setting a format's reader takes, as the environment gives them.
struct SourceSettings {
  ReaderSettings hipic;  // RHP_O, RHP_D, RHP_Q
};

enum class ScanFormat { kHiPic, kTiffFolder, kHdf5 };

// What the path holds, by its content; kHiPic for anything not recognised.
ScanFormat FormatOf(const char* path);

// The source of the scan at path, opened and checked; a failure ends the run with
// the format's one-line message.
std::unique_ptr<ViewSource> OpenScan(const char* path, const SourceSettings& settings);
