// The road of quelmo_centre's automatic and scan forms on one image row.
#pragma once

#include "centre/centre_args.h"
#include <memory>

#include "input/scan.h"
#include "settings/centre_settings.h"

// The engine and the candidates' room, the stack opened, the row's sinogram read
// (the scan closed), the search, the stack completed, the lines printed, what the
// run is unsure of said, the stack renamed. Returns the exit status (failures end
// the process).
int RunCentreSearch(const CentreArgs& args, const CentreSettings& settings, std::unique_ptr<Scan> scan);
