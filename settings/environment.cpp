// The one place the programs read their environment.
#include "settings/environment.h"

#include <cstdlib>

namespace {

// getenv's text is copied into a string at once; a set but empty variable stays a value, unlike
// nullopt for unset.
std::optional<std::string> Variable(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

}  // namespace

// Each variable is read once here, and nothing is checked; the checks are left to ReadRunSettings
// and the functions it calls.
Environment ReadEnvironment() {
  Environment e;
  e.cbp_threads = Variable("CBP_THREADS");
  e.rhp_o = Variable("RHP_O");
  e.rhp_d = Variable("RHP_D");
  e.rhp_q = Variable("RHP_Q");
  e.quelmo_cores = Variable("QUELMO_CORES");
  e.quelmo_turn = Variable("QUELMO_TURN");
  e.quelmo_memory = Variable("QUELMO_MEMORY");
  e.quelmo_progress = Variable("QUELMO_PROGRESS");
  e.quelmo_isa = Variable("QUELMO_ISA");
  e.quelmo_centre_slope = Variable("QUELMO_CENTRE_SLOPE");
  e.quelmo_rings = Variable("QUELMO_RINGS");
  e.quelmo_angles = Variable("QUELMO_ANGLES");
  e.slurm_mem_per_node = Variable("SLURM_MEM_PER_NODE");
  e.slurm_mem_per_cpu = Variable("SLURM_MEM_PER_CPU");
  e.slurm_cpus_on_node = Variable("SLURM_CPUS_ON_NODE");
  return e;
}
