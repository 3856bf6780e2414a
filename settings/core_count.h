// QUELMO_CORES: how many processor threads a run uses for reconstruction, whatever
// the number of view shares (CBP_THREADS) each slice is split into.
#pragma once

// The most threads a run starts for reconstruction.
inline constexpr int kMaxCores = 1024;

// Decimal digits only, 1 to kMaxCores; anything else gives 0.
int ParseCoreCount(const char* text);

// The count QUELMO_CORES' text gives, or when it is unset (null) the processors
// this process may run on (its affinity mask bounded by its control group's CPU
// quota, common/processor_count.h), at most kMaxCores: the slices' bytes depend
// on CBP_THREADS alone, so every processor may work. A bad value ends the run with
// "bad number of QUELMO_CORES.".
int CheckCoreCount(const char* text);
