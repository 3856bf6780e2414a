// quelmo / quelmo_ii: reconstructs slices of a parallel-beam CT acquisition.
//   quelmo HiPic/ Dr RC {Dz} {layer1 layer2} RA0 TG/
#include "common/error.h"
#include "driver/run_params.h"
#include "input/rhp.h"

int main(int argc, char** argv) {
  if (!WordCountOk(argc)) Error(kUsage);
  HiPicScan scan;
  InitReadHiPic(argv[1], &scan);
  const RunParams params = CheckRunParameters(argc, argv, scan.width, scan.height, scan.nviews);
  (void)params;
  TermReadHiPic(&scan);
  return 0;
}
