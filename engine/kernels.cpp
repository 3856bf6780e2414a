// The kernel tables and the run-time choice among them.
#include "engine/kernels.h"

#include <algorithm>
#include <cstring>

#include "common/error.h"

namespace {

// Same order as the enum values, so the first SupportedIsa() + 1 entries are exactly the sets this
// processor runs.
constexpr Isa kAllIsas[] = {Isa::kPortable, Isa::kAvx2, Isa::kAvx512};

int PackedWords(int n) { return PackedTableWords(n); }
int PairWords(int n) { return PairTableWords(n); }

// Plain and reference have one lane and null filterViews and addViews, so views are filtered one
// at a time by FilterView and added through the row kernel. The two entries differ only in that
// row kernel.
constexpr KernelTable kPlain{Isa::kPortable, "plain", 1, nullptr, nullptr, BackprojectRowScalar, PackedWords, PackTable,
                             MinusLnRow};
constexpr KernelTable kReference{Isa::kPortable, "reference", 1, nullptr, nullptr, BackprojectRowRef, PackedWords,
                                 PackTable, MinusLnRow};
// The portable addViews reads the pair layout, so its size and packing come from PairWords and
// PackPairTable rather than the packed table.
constexpr KernelTable kPortable{Isa::kPortable, "portable", kPortableFilterLanes, FilterViewsPortable,
                                BackprojectViewsPortable, BackprojectRowScalar, PairWords, PackPairTable, MinusLnRow};
#if defined(__x86_64__)
// The -ln row has no AVX-512 form: its four-double vectors fill an AVX2 register.
constexpr KernelTable kAvx2{Isa::kAvx2, "avx2", 4, FilterViewsAvx2, BackprojectViewsAvx2, BackprojectRowScalar,
                            PackedWords, PackTable, MinusLnRowAvx2};
// AVX-512 reuses the scalar row kernel and the AVX2 -ln row.
constexpr KernelTable kAvx512{Isa::kAvx512, "avx512", 8, FilterViewsAvx512, BackprojectViewsAvx512,
                              BackprojectRowScalar, PackedWords, PackTable, MinusLnRowAvx2};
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
  // On an AVX2 processor SupportedIsa() is 1, giving the two entries {kPortable, kAvx2}.
  return std::span<const Isa>(kAllIsas, static_cast<std::size_t>(SupportedIsa()) + 1);
}

const KernelTable& KernelsFor(Isa isa) {
  const Isa supported = SupportedIsa();
  // A request wider than the processor is lowered first: kAvx512 on an AVX2 processor returns the
  // avx2 table.
  if (isa > supported) isa = supported;
#if defined(__x86_64__)
  if (isa == Isa::kAvx512) return kAvx512;
  if (isa == Isa::kAvx2) return kAvx2;
#endif
  // Off x86-64 every request ends here.
  return kPortable;
}

Isa ParseIsaLimit(const char* text) {
  if (text == nullptr) return SupportedIsa();
  for (Isa isa : kAllIsas)
    if (std::strcmp(text, IsaName(isa)) == 0) return std::min(isa, SupportedIsa());
  Error("bad QUELMO_ISA.");
}

const KernelTable& DefaultKernels() { return KernelsFor(SupportedIsa()); }

const KernelTable& PlainKernels() { return kPlain; }

const KernelTable& ReferenceKernels() { return kReference; }

// Sizing for the larger of the two layouts lets one buffer hold the table of any entry.
int LargestTableWords(int n) { return std::max(PackedTableWords(n), PairTableWords(n)); }

const char* IsaName(Isa isa) {
  switch (isa) {
    case Isa::kAvx512: return "avx512";
    case Isa::kAvx2: return "avx2";
    case Isa::kPortable: break;
  }
  return "portable";
}
