// Number reading for command-line words and environment values. These follow the
// C conversions atoi and atof (leading white space, longest numeric prefix, rest
// ignored, no number reads as 0) but report values that do not fit instead of
// wrapping them.
#pragma once

// atoi-like. Returns false when the decimal prefix does not fit an int; *out is
// then unchanged. A word without a number gives 0 and true.
bool ReadIntPrefix(const char* text, int* out);

// atof: the value strtod finds at the start of the text (0 without a number).
double ReadDoublePrefix(const char* text);
