// Each variable checked with its message, in the order a run meets them.
#include "settings/run_settings.h"

#include <unistd.h>

#include "common/error.h"
#include "engine/cbp.h"
#include "settings/centre_slope.h"
#include "settings/core_count.h"
#include "settings/memory_budget.h"

ReaderSettings ReaderSettingsOf(const Environment& env) { return ReaderSettings{env.rhp_o, env.rhp_d, env.rhp_q}; }

SourceSettings SourceSettingsOf(const Environment& env) { return SourceSettings{ReaderSettingsOf(env)}; }

RunSettings ReadRunSettings(const Environment& env, int nviews, std::span<const double> recorded_angles) {
  RunSettings s;
  s.shares = CheckThreadCount(TextOf(env.cbp_threads), nviews);
  s.cores = CheckCoreCount(TextOf(env.quelmo_cores));
  const std::optional<Turn> turn = ParseTurn(TextOf(env.quelmo_turn));
  if (!turn) Error("bad QUELMO_TURN.");
  s.turn = *turn;
  s.kernels = &KernelsFor(ParseIsaLimit(TextOf(env.quelmo_isa)));
  if (env.quelmo_memory) {
    s.memory = ParseMemorySize(env.quelmo_memory->c_str());
    if (!s.memory) Error("bad QUELMO_MEMORY.");
  }
  // SLURM's own values: one that is not a number leaves the default unbounded by it.
  s.job_memory = SlurmJobMemory(env.slurm_mem_per_node, env.slurm_mem_per_cpu, env.slurm_cpus_on_node);
  s.progress = Progress::ModeFor(TextOf(env.quelmo_progress), isatty(STDERR_FILENO) == 1);
  if (env.quelmo_centre_slope) {
    const std::optional<double> slope = ParseCentreSlope(env.quelmo_centre_slope->c_str());
    if (!slope) Error("bad QUELMO_CENTRE_SLOPE.");
    s.centre_slope = *slope;
  }
  const std::optional<RingRemoval> rings = ParseRingsMode(TextOf(env.quelmo_rings));
  if (!rings) Error("bad QUELMO_RINGS.");
  s.rings = *rings;
  s.angles = ReadViewAngles(env.quelmo_angles, recorded_angles, nviews, s.turn);
  // A closing view dropped leaves one view fewer for the shares.
  if (s.shares > s.angles.views) Error("bad number of CBP_THREADS.");
  return s;
}
