// A folder of TIFF projections as lab systems and facility exports write it:
//   tomo/     the views, in time order by name
//   darks/    dark frames (no beam), taken together
//   flats/    flat frames (beam, no sample) taken together before the views
//   flats2/   optional: flat frames taken together after the views
//   angles.txt  optional: one angle in degrees per view
// Each subfolder is a series of TIFF files (single-page, or one multi-page file;
// input/tiff_pages.h says which pages are read). The views are served in file order;
// their times count them (view v at time v), the darks and flats/ stand together at
// time -1, flats2/ at time Views(): each folder of references is one block, held
// before the first view and after the last, interpolated between them.
#pragma once

#include <memory>

#include "input/view_source.h"

// Opens and checks the folder (OpenScan has told it by its folder tomo/) (every page's header, the sizes, angles.txt), or ends
// the run with the line naming what is wrong. Without libtiff in the build every
// folder is refused with one line.
std::unique_ptr<ViewSource> OpenTiffFolder(const char* path);
