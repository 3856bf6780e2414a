// quelmo / quelmo_ii: reconstructs slices of a parallel-beam CT acquisition.
//   quelmo HiPic/ Dr RC {Dz} {layer1 layer2} RA0 TG/
// The two programs differ only in how the projection input fetches pixels.
//
// The road of a run: scan the acquisition, check the arguments against it, set up
// the engine, obtain the projection store and the output image, read the rows
// the slices need from every view, release the projection input, then the slice
// loop; every failure on the way ends the run with its message.
#include <csignal>
#include <cstdio>

#include "common/error.h"
#include "driver/projection_store.h"
#include "driver/run_params.h"
#include "driver/slice_loop.h"
#include "engine/cbp.h"
#include "input/rhp.h"

int main(int argc, char** argv) {
  if (!WordCountOk(argc)) Error(kUsage);
  // A file-size limit makes a slice write fail with a message instead of a signal.
  std::signal(SIGXFSZ, SIG_IGN);
  HiPicScan scan;
  InitReadHiPic(argv[1], &scan);
  const RunParams params = CheckRunParameters(argc, argv, scan.width, scan.height, scan.nviews);

  // The views are read on as many threads as the engine reconstructs with.
  const int threads = ReadThreadCount(scan.nviews);
  float** P = InitCBP(scan.width, scan.nviews);
  if (!P) Error("memory allocation error.");
  {
    const KeptRows kept = WorkOutKeptRows(params.layer1, params.layer2, params.Dz, scan.height);
    ProjectionStore store = ObtainProjectionStore(kept, params.Dz, scan.nviews, scan.width);
    SliceLoop loop(params, scan.width);
    store.Fill(&scan, threads);
    TermReadHiPic(&scan);

    loop.Run(store, P);
  }
  TermCBP();
  // The slice lines are part of the result: a failed standard output is a failed run.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) Error("standard output write error.");
  return 0;
}
