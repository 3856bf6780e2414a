// The rows form of quelmo_centre, for a tilted axis:
//   quelmo_centre HiPic/ first last TG/
// finds the centre of kRowsSlices image rows spread evenly from first to last
// (all of them when fewer), prints "slice<TAB>centre<TAB>score" for each, then
// "slope<TAB>s" and "centre<TAB>c0" of the least-squares line RC(slice) = c0 +
// s slice through the rows it is sure of, and writes TG/centres.tif with one page
// per slice at its centre.
#pragma once

#include "centre/centre_args.h"
#include "input/scan.h"
#include "settings/centre_settings.h"

// Each row's sinogram read on its own (the store of that one row, every view read
// again: a whole range of rows would not fit memory on large detectors) and its
// centre estimated, its page reconstructed at the printed centre; then the line,
// the stack completed, the lines printed, the unsure rows named, the stack renamed.
// Returns the exit status (failures end the process).
int RunRowsForm(const CentreArgs& args, const CentreSettings& settings, const Scan& scan);
