// The kernels a run uses, as one table chosen once at set-up: how the views are
// filtered (one at a time by the scalar FFT, or several side by side in vector
// lanes), how they are added into the image (one at a time through a row kernel,
// or in groups by a tiled kernel, with the table layout it reads) and which row
// kernel that is; and, for the reading, the normalisation's -ln of a row. Every
// entry gives the same bits; they differ only in speed.
//
// The portable entry is vector code in the compiler's vector extensions, for any
// processor (SSE2 on x86-64, NEON on aarch64). The AVX2 and AVX-512 kernels are
// built for any x86-64 through function target attributes and are placed in the
// table only where the processor reports their instruction set, so the programs
// run on any x86-64, and elsewhere with the portable entry.
#pragma once

#include <cstdint>
#include <span>

#include "common/minus_log.h"
#include "engine/backproject_row.h"
#include "engine/backproject_views.h"
#include "engine/filter.h"

// Instruction sets, narrowest first; kPortable needs nothing beyond the base ISA.
enum class Isa { kPortable, kAvx2, kAvx512 };

struct KernelTable {
  Isa isa;
  const char* name;               // "portable", "avx2", "avx512", "plain" or "reference"
  int filterLanes;                // views filtered side by side (1: FilterView)
  FilterViewsFn filterViews;      // null when filterLanes is 1
  BackprojectViewsFn addViews;    // tiled addition of a group of views; null: view by view
  BackprojectRowFn row;           // the row kernel of the view-by-view addition
  int (*tableWords)(int n);       // words of the table addViews reads, for n channels
  void (*packTable)(const std::int32_t* a, int n, std::uint32_t* table);  // builds it
  MinusLnRowFn minusLnRow;        // the normalisation's -ln of a row (common/minus_log.h)
};

// Words of the largest table any entry's addViews reads, for n channels.
int LargestTableWords(int n);

// Most views any entry filters side by side (AVX-512: 8 lanes of 64-bit floats).
constexpr int kMaxFilterLanes = 8;

// The widest instruction set this processor runs (kPortable off x86-64).
Isa SupportedIsa();

// The instruction sets this processor runs, narrowest first (for tests and the
// benchmark).
std::span<const Isa> AvailableIsas();

// The table of an instruction set, lowered to what the processor runs. kPortable
// is vector code in the compiler's vector extensions, for any processor.
const KernelTable& KernelsFor(Isa isa);

// The instruction set the programs may use: QUELMO_ISA's text ("avx512", "avx2" or
// "portable") lowered to what the processor runs, or the widest it runs when the
// variable is unset (null). Any other value ends the run with "bad QUELMO_ISA.".
Isa ParseIsaLimit(const char* text);

// The table of the widest instruction set the processor runs.
const KernelTable& DefaultKernels();

// The plain path: the scalar FFT and the scalar row kernel, view by view; what
// the fast paths are measured against.
const KernelTable& PlainKernels();

// The plain path with the literal row kernel, for tests.
const KernelTable& ReferenceKernels();

// "portable", "avx2" or "avx512".
const char* IsaName(Isa isa);
