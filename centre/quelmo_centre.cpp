// quelmo_centre: finds the rotation centre of an acquisition.
//   quelmo_centre HiPic/ slice TG/                  estimate the centre of image row `slice`
//   quelmo_centre HiPic/ slice RC1 RC2 step TG/     score the candidates RC1, RC1 + step, ... <= RC2
//   quelmo_centre HiPic/ first last TG/             the centre along slices first..last (a tilted axis)
//
// The road of a run: the words, standard output checked, the environment read once,
// the scan of the acquisition (with the reader's overrides), the checks of the
// arguments against it, the checks of the settings, then the form's run
// (centre/centre_run.h, centre/rows_run.h); every failure on the way ends the run
// with its message.
#include <fcntl.h>
#include <unistd.h>

#include "centre/centre_args.h"
#include "centre/centre_run.h"
#include "centre/rows_run.h"
#include "common/error.h"
#include "common/pending_file.h"
#include "input/open_scan.h"
#include "input/scan.h"
#include "settings/centre_settings.h"
#include "settings/environment.h"

int main(int argc, char** argv) {
  if (!CentreWordCountOk(argc)) Error(kCentreUsage);
  // A closed standard output would hand its descriptor to the first file opened
  // (the stack among them), and the lines would land in it.
  if (fcntl(STDOUT_FILENO, F_GETFD) < 0) Error("standard output write error.");
  SetUpSignalsForOutput();
  const Environment environment = ReadEnvironment();
  std::unique_ptr<ViewSource> source = OpenScan(argv[1], SourceSettingsOf(environment));
  const CentreArgs args = CheckCentreArguments(argc, argv, source->Width(), source->Height(), source->Views());
  const CentreSettings settings = ReadCentreSettings(environment, source->Views(), source->RecordedAngles(), args.rows);
  auto scan = std::make_unique<Scan>(std::move(source), settings.run.angles.views);
  return args.rows ? RunRowsForm(args, settings, *scan) : RunCentreSearch(args, settings, std::move(scan));
}
