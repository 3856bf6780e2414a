// A slice's sinogram from a block of kept rows, following the vertical drift.
#pragma once

#include "store/row_window.h"

// The block holds kept.nkept rows of every view: image row kept.kfirst + r of view j
// at (r * nviews + j) * width floats. Fills P[j] with row i + s(j) of view j where the
// block holds it, zeros elsewhere.
void Gather(const float* block, const KeptRows& kept, double Dz, int nviews, int width, int i, float* const* P);
