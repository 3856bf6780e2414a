// quelmo / quelmo_ii: reconstructs slices of a parallel-beam CT acquisition.
//   quelmo HiPic/ Dr RC {Dz} {layer1 layer2} RA0 TG/
// The two programs differ only in how the projection input fetches pixels.
//
// The road of a run: the words, the environment read once, the scan of the
// acquisition (with the reader's overrides), the checks of the arguments against it,
// the checks of the settings, then the run itself (driver/volume_run.h); every
// failure on the way ends the run with its message.
#include <cstdio>

#include "common/error.h"
#include "common/pending_file.h"
#include "driver/run_params.h"
#include "driver/volume_run.h"
#include "input/rhp.h"
#include "settings/environment.h"
#include "settings/run_settings.h"

int main(int argc, char** argv) {
  if (!WordCountOk(argc)) Error(kUsage);
  SetUpSignalsForOutput();
  const Environment environment = ReadEnvironment();
  HiPicScan scan;
  InitReadHiPic(argv[1], ReaderSettingsOf(environment), &scan);
  const RunParams params = CheckRunParameters(argc, argv, scan.width, scan.height, scan.nviews);
  const RunSettings settings = ReadRunSettings(environment, scan.nviews);
  RunVolume(params, settings, &scan);
  // The slice lines are part of the result: a failed standard output is a failed run.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) Error("standard output write error.");
  return 0;
}
