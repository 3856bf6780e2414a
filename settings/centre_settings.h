// The settings of a quelmo_centre run, read once from the environment with the
// other programs' (settings/run_settings.h) and handed down to every form.
#pragma once

#include <span>

#include "settings/environment.h"
#include "settings/run_settings.h"

struct CentreSettings {
  RunSettings run;  // as quelmo reads them
  // Threads reconstructing each candidate: one slice in flight, its CBP_THREADS
  // shares on at most QUELMO_CORES threads, as quelmo runs them.
  int threads = 1;
};

// Checks the variables for an acquisition of nviews views as quelmo checks them;
// the rows form (rows_form) measures half turns only and ends the run with "bad
// QUELMO_TURN." for a full turn.
// recorded_angles: the scan's own angles, as quelmo takes them.
CentreSettings ReadCentreSettings(const Environment& env, int nviews, std::span<const double> recorded_angles,
                                  bool rows_form);
