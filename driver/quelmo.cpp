// quelmo / quelmo_ii: reconstructs slices of a parallel-beam CT acquisition.
//   quelmo HiPic/ Dr RC {Dz} {layer1 layer2} RA0 TG/
// The two programs differ only in how the projection input fetches pixels.
#include <csignal>
#include <cstdio>
#include <new>
#include <optional>

#include "common/error.h"
#include "common/pending_file.h"
#include "driver/projection_store.h"
#include "driver/run_params.h"
#include "driver/slice_loop.h"
#include "engine/cbp.h"
#include "input/rhp.h"

int main(int argc, char** argv) {
  if (!WordCountOk(argc)) Error(kUsage);
  // A file-size limit makes a slice write fail with a message instead of a signal.
  std::signal(SIGXFSZ, SIG_IGN);
  // A stopped run takes the slice file it was writing with it.
  RemovePendingFileOnStopSignals();
  HiPicScan scan;
  InitReadHiPic(argv[1], &scan);
  const RunParams params = CheckRunParameters(argc, argv, scan.width, scan.height, scan.nviews);

  float** P = InitCBP(scan.width, scan.nviews);
  if (!P) Error("memory allocation error.");
  const KeptRows kept = WorkOutKeptRows(params.layer1, params.layer2, params.Dz, scan.height);
  std::optional<DriverBuffers> buffers;
  try {
    buffers.emplace(kept, scan.nviews, scan.width);
  } catch (const std::bad_alloc&) {
    Error("memory allocation error.");
  }
  FillProjectionStore(&scan, kept, &*buffers);
  const int width = scan.width, nviews = scan.nviews;
  TermReadHiPic(&scan);

  RunSlices(params, kept, &*buffers, P, nviews, width);

  buffers.reset();
  TermCBP();
  // The slice lines are part of the result: a failed standard output is a failed run.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) Error("standard output write error.");
  return 0;
}
