// The normalisation of a view's counts against its references, pixel by pixel:
// with the dark D and the flat blend R0 = A (1 - w) + B w at the pixel (input/
// references.h), in double precision
//   R = R0 - D,  N = V - D,  transmission = N / R rounded to float where R > 0 and
//   N > 0, else 0 (no division by zero or negative quotient ever leaves here).
// D is the dark blend Da (1 - u) + Db u, or the dark as it is when the view's dark
// is one reference (u = 0 and Da = Db: the same value either way).
#pragma once

#include <cstddef>

#include "input/references.h"

// One pixel: the definition the row function follows.
inline float NormalisePixel(double v, double D, double A, double B, double w) {
  const double R = A * (1.0 - w) + B * w - D;
  const double N = v - D;
  const float q = static_cast<float>(N / R);
  return ((R > 0) & (N > 0)) ? q : 0.0f;
}

// Normalises count pixels in place: values[c] holds the view's count on entry, its
// transmission on return. offset: the index of values[0] within the reference images.
// Several pixels at a time where the processor allows; the same bits as
// NormalisePixel pixel by pixel.
void NormaliseRow(float* values, std::size_t count, const ReferenceBlend& dark, const ReferenceBlend& flat,
                  std::size_t offset);
