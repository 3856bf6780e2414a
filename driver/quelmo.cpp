// quelmo / quelmo_ii: reconstructs slices of a parallel-beam CT acquisition.
//   quelmo HiPic/ Dr RC {Dz} {layer1 layer2} RA0 TG/
// The two programs differ only in how the projection input fetches pixels.
//
// The road of a run: the words, the environment read once, the scan opened (its
// format told by its content, with the readers' overrides), the checks of the
// arguments against it, the checks of the settings (the angles among them: the
// first view's angle and the views kept), the references built, then the run itself
// (driver/volume_run.h); every failure on the way ends the run with its message.
#include <cstdio>
#include <memory>
#include <utility>

#include "common/error.h"
#include "common/pending_file.h"
#include "driver/run_params.h"
#include "driver/volume_run.h"
#include "input/open_scan.h"
#include "input/scan.h"
#include "settings/environment.h"
#include "settings/run_settings.h"

int main(int argc, char** argv) {
  if (!WordCountOk(argc)) Error(kUsage);
  SetUpSignalsForOutput();
  const Environment environment = ReadEnvironment();
  std::unique_ptr<ViewSource> source = OpenScan(argv[1], SourceSettingsOf(environment));
  RunParams params = CheckRunParameters(argc, argv, source->Width(), source->Height(), source->Views());
  const RunSettings settings = ReadRunSettings(environment, source->Views(), source->RecordedAngles());
  AddFirstAngle(settings.angles, &params);
  auto scan = std::make_unique<Scan>(std::move(source), settings.angles.views);
  RunVolume(params, settings, std::move(scan));
  // The slice lines are part of the result: a failed standard output is a failed run.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) Error("standard output write error.");
  return 0;
}
