// The normalisation's -ln of a transmission, computed by the project itself from
// IEEE-754 basic operations so that every machine keeps the same floats.
#pragma once

#include <cstddef>

// float(-RN(ln v)) for v > 0 (RN: the correctly rounded double), -inf for +inf.
// Other values (zero, negative, not a number) are the caller's to handle.
float MinusLnFloat(float v);

// The normalisation's -ln of a transmission: MinusLnFloat(v) for v > 0, and 0 when
// v is not positive (or not a number).
inline float MinusLog(float v) { return v > 0 ? MinusLnFloat(v) : 0.0f; }

// MinusLog of every value of a row, in place: the same floats as that scalar
// loop, several values at a time, in vector code for any processor.
void MinusLnRow(float* values, std::size_t n);
using MinusLnRowFn = void (*)(float* values, std::size_t n);

#if defined(__x86_64__)
// MinusLnRow in AVX2 instructions: only where the processor has them.
void MinusLnRowAvx2(float* values, std::size_t n);
#endif

namespace minus_log_detail {
// The two evaluations of MinusLnFloat, for the exhaustive check: each returns false
// when its error interval leaves the rounding undecided (the accurate one then
// still writes its double-double sum's rounding).
bool MinusLnFast(float v, float* out);
bool MinusLnAccurate(float v, float* out);
}  // namespace minus_log_detail
