// Pixel repair: pixels of a normalised row that carry no measurement are filled
// from their neighbours in the row before -ln, so that they do not become stripes.
//
// A pixel is unusable when its transmission is not a positive finite number (the
// view or the reference at or below the dark value, a zero count), or when its
// count in the view, or in a reference image that enters its reference, is zero or
// at the detector's saturation value (the true count is unknown: the quotient is
// wrong even when it is positive). An unusable pixel becomes the linear
// interpolation between the nearest usable pixels on its left and right in the
// same row (at either end of the row the nearest usable pixel's value); a row
// without a usable pixel is left as it is. Without repair (QUELMO_RINGS unset or
// off) the normalisation's rule holds: -ln of a non-positive transmission is 0.
//
// Exact: the marks are comparisons, each filled value one IEEE double expression
// in a fixed order rounded to float, so every machine gives the same floats.
#pragma once

#include <cstddef>

// usable[c] = 0 where the view's count, or the count of a flat that enters the
// pixel's reference (a unless w == 1, b unless w == 0; the reference is
// a * (1 - w) + b * w), is not above 0 or is at or above saturated; else 1.
void MarkUsableCounts(const float* view, const float* a, const float* b, double w, std::size_t n,
                      double saturated, unsigned char* usable);

// Fills the unusable pixels of a row of n transmissions in place: those whose
// usable[c] is 0 (usable may be null: every count usable) and those whose value is
// not a positive finite number.
void RepairRow(float* trans, const unsigned char* usable, std::size_t n);
