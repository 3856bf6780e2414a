// Number reading for command-line words and environment values. The prefix
// readers follow the C conversions atoi and atof (leading white space, longest
// numeric prefix, rest ignored, no number reads as 0) but report values that do
// not fit instead of wrapping them; a setting's number is read whole and decimal
// only.
#pragma once

#include <optional>

// atoi-like. Returns false when the decimal prefix does not fit an int; *out is
// then unchanged. A word without a number gives 0 and true.
bool ReadIntPrefix(const char* text, int* out);

// atof: the value strtod finds at the start of the text (0 without a number).
double ReadDoublePrefix(const char* text);

// A setting's number: the whole text a finite decimal number, optional sign,
// digits with at most one point (at least one digit) and an optional exponent
// (e or E, optional sign, digits); its value as strtod rounds it. Nothing for
// anything else: white space, hexadecimal (0x10, 0x1p-4), inf, nan, a value that
// overflows.
std::optional<double> ParseDecimal(const char* text);
