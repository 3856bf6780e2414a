// Reconstruction engine: filtered back projection of one slice at a time, as the
// programs use it: one default engine per process over the values of engine.h.
// InitCBP sizes and allocates everything once, CBP reconstructs a slice from the
// sinogram table, TermCBP releases everything.
#pragma once

// Sizes the engine for n detector channels, m views and k threads (a count
// CheckThreadCount accepts), builds the twiddle table and the transformed kernel. Returns the sinogram table P (m rows of n floats, one block),
// or nullptr when the memory cannot be obtained.
float** InitCBP(int n, int m, int k);

// Thread count from the text of CBP_THREADS (null when unset: 2) for m views. Ends
// the run with "bad number of CBP_THREADS." when the value is below 1, does not fit
// an int, or exceeds m.
int CheckThreadCount(const char* text, int m);

// Reconstructs the slice held in P. dr: detector interval; r0: minus the rotation
// centre in channels; t0: angle of view 0 in radians. Returns n rows of n floats,
// owned by the engine and valid until the next CBP or TermCBP.
float** CBP(double dr, double r0, double t0);

// Releases every buffer of the engine.
void TermCBP();
