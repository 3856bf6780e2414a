// The kernels a run uses, as one table chosen once at set-up: how the views are
// filtered (one at a time by the scalar FFT, or several side by side in SIMD
// lanes), how they are added into the image (one at a time through a row kernel,
// or in groups by a tiled kernel) and which row kernel that is. Every entry gives
// the same bits; they differ only in speed.
//
// The SIMD kernels are built for any x86-64 through function target attributes
// and are placed in the table only where the processor reports their instruction
// set, so the programs run on any x86-64 (and elsewhere with the scalar entry).
#pragma once

#include <span>

#include "engine/backproject_row.h"
#include "engine/backproject_views.h"
#include "engine/filter.h"

// Instruction sets, narrowest first; kPortable needs nothing beyond the base ISA.
enum class Isa { kPortable, kAvx2, kAvx512 };

struct KernelTable {
  Isa isa;
  const char* name;               // "portable", "avx2", "avx512", or "reference"
  int filterLanes;                // views filtered side by side (1: FilterView)
  FilterViewsFn filterViews;      // null when filterLanes is 1
  BackprojectViewsFn addViews;    // tiled addition of a group of views; null: view by view
  BackprojectRowFn row;           // the row kernel of the view-by-view addition
};

// Most views any entry filters side by side (AVX-512: 8 lanes of 64-bit floats).
constexpr int kMaxFilterLanes = 8;

// The widest instruction set this processor runs (kPortable off x86-64).
Isa SupportedIsa();

// The instruction sets this processor runs, narrowest first (for tests and the
// benchmark).
std::span<const Isa> AvailableIsas();

// The table of an instruction set, lowered to what the processor runs. kPortable
// is the plain path: the scalar FFT and the scalar row kernel, view by view.
const KernelTable& KernelsFor(Isa isa);

// The table the programs use: that of the widest instruction set available.
const KernelTable& DefaultKernels();

// The plain path with the literal row kernel, for tests.
const KernelTable& ReferenceKernels();

// "portable", "avx2" or "avx512".
const char* IsaName(Isa isa);
