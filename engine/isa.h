// Instruction sets the engine's fast path can use, chosen at run time: the
// programs are built for any x86-64, and only the kernels of the SIMD files carry
// wider instructions (through function target attributes), called only where the
// processor reports them.
#pragma once

enum class Isa { kPortable, kAvx2, kAvx512 };

// The widest instruction set this processor supports (kPortable off x86-64).
Isa SupportedIsa();

// The instruction set the fast path may use: QUELMO_ISA ("avx512", "avx2" or
// "portable") lowered to what the processor supports, or the widest it supports
// when the variable is unset. Any other value ends the run with "bad QUELMO_ISA.".
Isa ReadIsaLimit();

// "portable", "avx2" or "avx512".
const char* IsaName(Isa isa);

// Lanes of 64-bit floats the filtering of one instruction set runs side by side.
int FilterLanes(Isa isa);
