// Every environment variable the programs read, each read once, when a program
// starts; nothing below the programs reads the environment. A new setting is a field
// here, its name in ReadEnvironment, and its check in ReadRunSettings.
#pragma once

#include <optional>
#include <string>

struct Environment {
  // Nothing: the variable is unset ("" is a value, set and empty).
  std::optional<std::string> cbp_threads;      // CBP_THREADS
  std::optional<std::string> rhp_o;            // RHP_O
  std::optional<std::string> rhp_d;            // RHP_D
  std::optional<std::string> rhp_q;            // RHP_Q
  std::optional<std::string> quelmo_cores;     // QUELMO_CORES
  std::optional<std::string> quelmo_turn;      // QUELMO_TURN
  std::optional<std::string> quelmo_memory;    // QUELMO_MEMORY
  std::optional<std::string> quelmo_progress;  // QUELMO_PROGRESS
  std::optional<std::string> quelmo_isa;       // QUELMO_ISA
  std::optional<std::string> quelmo_centre_slope;  // QUELMO_CENTRE_SLOPE
  std::optional<std::string> quelmo_rings;     // QUELMO_RINGS
  std::optional<std::string> quelmo_angles;    // QUELMO_ANGLES
  // A SLURM job's memory, which bounds the default memory budget.
  std::optional<std::string> slurm_mem_per_node;   // SLURM_MEM_PER_NODE
  std::optional<std::string> slurm_mem_per_cpu;    // SLURM_MEM_PER_CPU
  std::optional<std::string> slurm_cpus_on_node;   // SLURM_CPUS_ON_NODE
};

Environment ReadEnvironment();

// The value's text, or null when unset.
inline const char* TextOf(const std::optional<std::string>& value) { return value ? value->c_str() : nullptr; }
