// QUELMO_CENTRE_SLOPE: a rotation centre that moves linearly along the slices (a
// tilted axis). Slice z is reconstructed at RC + s z, formed in double, so that
// each slice is the one a run of that slice alone at that centre gives.
#pragma once

#include <optional>

// The slope a value gives: a finite decimal number, the whole text
// (ParseDecimal), or nothing for anything else (hexadecimal, inf, nan included).
std::optional<double> ParseCentreSlope(const char* text);

// The centre of slice z.
inline double CentreOfSlice(double rc, double slope, int z) { return rc + slope * z; }

// Ends the run with the rotation centre's message when the centre of the first or
// the last slice (a line is extreme at its ends) leaves no disc: not strictly
// between 0 and width - 1.
void CheckCentreSlope(double rc, double slope, int layer1, int layer2, int width);
