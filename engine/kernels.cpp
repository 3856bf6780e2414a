// The kernel tables and the run-time choice among them.
#include "engine/kernels.h"

namespace {

constexpr Isa kAllIsas[] = {Isa::kPortable, Isa::kAvx2, Isa::kAvx512};

// Without AVX2 the tiled walk has no lanes to fill, and adding view by view
// through the scalar row kernel measured faster than the scalar tiled kernel.
constexpr KernelTable kPortable{Isa::kPortable, "portable", 1, nullptr, nullptr, BackprojectRowScalar};
constexpr KernelTable kReference{Isa::kPortable, "reference", 1, nullptr, nullptr, BackprojectRowRef};
#if defined(__x86_64__)
constexpr KernelTable kAvx2{Isa::kAvx2, "avx2", 4, FilterViewsAvx2, BackprojectViewsAvx2, BackprojectRowScalar};
constexpr KernelTable kAvx512{Isa::kAvx512, "avx512", 8, FilterViewsAvx512, BackprojectViewsAvx512,
                              BackprojectRowScalar};
#endif

}  // namespace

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

std::span<const Isa> AvailableIsas() {
  return std::span<const Isa>(kAllIsas, static_cast<std::size_t>(SupportedIsa()) + 1);
}

const KernelTable& KernelsFor(Isa isa) {
  const Isa supported = SupportedIsa();
  if (isa > supported) isa = supported;
#if defined(__x86_64__)
  if (isa == Isa::kAvx512) return kAvx512;
  if (isa == Isa::kAvx2) return kAvx2;
#endif
  return kPortable;
}

const KernelTable& DefaultKernels() { return KernelsFor(SupportedIsa()); }

const KernelTable& ReferenceKernels() { return kReference; }

const char* IsaName(Isa isa) {
  switch (isa) {
    case Isa::kAvx512: return "avx512";
    case Isa::kAvx2: return "avx2";
    case Isa::kPortable: break;
  }
  return "portable";
}
