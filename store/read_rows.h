// Views to -ln rows: the kept rows of every view read from the scan on several
// threads, each row normalised against its references and turned into -ln of its
// transmission. The one road from any source's counts to the store's rows.
#pragma once

#include <cstddef>
#include <string>

#include "common/minus_log.h"
#include "store/row_window.h"

class Scan;
class Progress;
class StopFlag;

// The first view that could not be read (the one a single thread meets first,
// whatever the thread count), and the line the run ends with.
struct ViewFailure {
  int view = -1;  // -1: every view was read
  std::string line;
};

// Reads image rows kept.kfirst .. kept.klast of every view of the scan, -ln taken by
// minus_ln_row (0 where the transmission is not positive or not a number), into data:
// row r of view j at (r * views + j) * width floats. With repair_pixels each row's
// unusable pixels are first filled from their neighbours in the row
// (store/pixel_repair.h). The views are shared among
// nthreads threads; scratch holds nthreads * kept.nkept * scan.ScratchBytesPerRow()
// bytes; progress (when given) is told of each view read. A raised stop request
// (common/stop_request.h) ends the reading at the next view, as a failure of that
// view with the line "stopped.".
ViewFailure ReadKeptRows(const Scan& scan, const KeptRows& kept, float* data, std::byte* scratch, int nthreads,
                         MinusLnRowFn minus_ln_row, bool repair_pixels, Progress* progress,
                         const StopFlag* stop = nullptr);
