// Views to -ln rows: the kept rows of every view read from the projection input on
// several threads, each row turned into -ln of its transmission.
#pragma once

#include <cstdint>

#include "common/minus_log.h"
#include "store/row_window.h"

struct HiPicScan;
class Progress;

// Reads image rows kept.kfirst .. kept.klast of every view, -ln taken by minus_ln_row
// (0 where the transmission is not positive or not a number), into data: row r of view
// j at (r * nviews + j) * width floats. With repair_pixels each row's unusable pixels
// are first filled from their neighbours in the row (store/pixel_repair.h). The views are shared among nthreads threads,
// raw holds nthreads * kept.nkept * width pixels of scratch, progress (when given) is
// told of each view read. Returns -1, or the first view that could not be read (the
// one a single thread meets first, whatever the thread count).
int ReadKeptRows(const HiPicScan* scan, const KeptRows& kept, float* data, std::uint16_t* raw, int nthreads,
                 MinusLnRowFn minus_ln_row, bool repair_pixels, Progress* progress);
