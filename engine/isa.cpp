// Run-time choice of the instruction set.
#include "engine/isa.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/error.h"
#include "engine/filter.h"

// AVX-512 is reported only when the F, BW and VL subsets are all present; a processor lacking any
// of them falls back to AVX2 if it has it. Off x86-64 only kPortable remains.
Isa SupportedIsa() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl"))
    return Isa::kAvx512;
  if (__builtin_cpu_supports("avx2")) return Isa::kAvx2;
#endif
  return Isa::kPortable;
}

Isa ReadIsaLimit() {
  const char* text = std::getenv("QUELMO_ISA");
  if (text == nullptr) return SupportedIsa();
  for (Isa isa : {Isa::kPortable, Isa::kAvx2, Isa::kAvx512})
    if (std::strcmp(text, IsaName(isa)) == 0) return std::min(isa, SupportedIsa());
  Error("bad QUELMO_ISA.");
}

const char* IsaName(Isa isa) {
  switch (isa) {
    case Isa::kAvx512: return "avx512";
    case Isa::kAvx2: return "avx2";
    case Isa::kPortable: break;
  }
  return "portable";
}

int FilterLanes(Isa isa) {
  switch (isa) {
    case Isa::kAvx512: return 8;
    case Isa::kAvx2: return 4;
    case Isa::kPortable: break;
  }
  // The portable lane count is the width of the compiler-vector path, not a fixed number.
  return kPortableFilterLanes;
}
