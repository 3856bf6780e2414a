// The checked settings of a run, read once from the environment and handed down:
// nothing below a program's main reads a variable itself.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/progress.h"
#include "engine/full_turn.h"
#include "engine/kernels.h"
#include "input/open_scan.h"
#include "input/rhp.h"
#include "settings/environment.h"
#include "settings/view_angles.h"
#include "store/ring_removal.h"

struct RunSettings {
  int shares = 2;                        // CBP_THREADS: view shares of every slice, and reading threads
  int cores = 1;                         // QUELMO_CORES (default: the usable processors): threads that reconstruct
  Turn turn = Turn::kHalf;               // QUELMO_TURN: the views span a half or a full turn
  const KernelTable* kernels = nullptr;  // QUELMO_ISA: the kernel table
  std::optional<std::uint64_t> memory;   // QUELMO_MEMORY; nothing: the machine's default budget
  std::optional<std::uint64_t> job_memory;  // a SLURM job's memory on this node (bounds the default)
  Progress::Mode progress = Progress::Mode::kOff;  // QUELMO_PROGRESS and whether stderr is a terminal
  double centre_slope = 0;               // QUELMO_CENTRE_SLOPE: channels per slice (a tilted axis)
  RingRemoval rings;                     // QUELMO_RINGS: the stripe removal on each slice's sinogram
  ViewAngles angles;                     // QUELMO_ANGLES or the scan's own list: t0 and the views kept
};

// The reader's overrides (RHP_O, RHP_D, RHP_Q), which the scan takes as they are.
ReaderSettings ReaderSettingsOf(const Environment& env);
// Every format's reader settings (input/open_scan.h).
SourceSettings SourceSettingsOf(const Environment& env);

// Checks the variables for an acquisition of nviews views, in this order, ending the
// run with the first one's message: CBP_THREADS ("bad number of CBP_THREADS."; below
// 1 or above nviews), QUELMO_CORES ("bad number of QUELMO_CORES."), QUELMO_TURN
// ("bad QUELMO_TURN."), QUELMO_ISA
// ("bad QUELMO_ISA."), QUELMO_MEMORY ("bad QUELMO_MEMORY."), QUELMO_PROGRESS
// ("bad QUELMO_PROGRESS."), QUELMO_CENTRE_SLOPE ("bad QUELMO_CENTRE_SLOPE."), QUELMO_RINGS
// ("bad QUELMO_RINGS."), then the angles (settings/view_angles.h: QUELMO_ANGLES or
// the scan's recorded list) and CBP_THREADS again against the views they keep.
RunSettings ReadRunSettings(const Environment& env, int nviews, std::span<const double> recorded_angles = {});
