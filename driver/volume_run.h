// The wiring of a whole-volume run, from the checked arguments and settings to the
// slices written.
#pragma once

#include "driver/run_params.h"
#include "settings/run_settings.h"

#include <memory>

class Scan;

// The checks of the settings against the range a run makes before anything is read:
// a slope on a full turn, a tilted axis leaving the row. Ends the run with the first
// one's message.
void CheckVolumeSettings(const RunParams& params, const RunSettings& settings, int width);

// Checks the settings (as above), sets up the engine's plan and centre, plans the slices in flight and the slabs
// within the memory budget, obtains everything, then either reads the rows of the
// whole range once, releases the projection input and runs the slice loop, or runs
// it over slabs read as it goes (releasing the input at the end). Every failure ends
// the run with its message.
void RunVolume(const RunParams& params, const RunSettings& settings, std::unique_ptr<Scan> scan);
