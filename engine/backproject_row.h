// The hot loop of the back projection: one chord of one view added into one image
// row, in fixed point. A literal reference and a scalar twin with the same
// signature; the engine runs the scalar twin wherever it adds views one at a time
// (the kernel table of kernels.h), and tests require both to leave identical bits.
//
// Frame. Pixel (row i, column c) of an N x N image sits at x = c - (N-1)/2,
// y = i - (N-1)/2, row 0 on top. In view theta it projects onto the detector at
//     s = -r0 + x cos(theta) - y sin(theta)          (channels, 0 = centre of channel 0)
// so the image centre lands on the rotation centre -r0; with u = -y pointing up
// this is s = -r0 + x cos + u sin, the usual right-handed parallel-beam frame.
//
// Fixed point. sin18 and cos18 are sin and cos rounded to 18 fractional bits, and
//     Y = 2^18 (s + 1)
// is the detector coordinate with 18 fractional bits, offset by one channel so
// that every position reached (s >= -1) is non-negative. Along a row Y grows by
// cos18 per column; from one row to the next it falls by sin18. Then
//     e = (Y >> 18) - 1        = floor(s), the channel left of s
//     w = (Y >> 9) & 511       = floor(512 (s - e)), a 9-bit weight
// and with table[e] = (value, slope) = (a_e, a_{e+1} - a_e), a being the filtered
// projection quantised to -1024..1024,
//     value * 512 + w * slope  = 512 a_e + w (a_{e+1} - a_e)
// is 512 times the projection interpolated linearly at s. One view adds at most
// 2^19 in magnitude, so a 32-bit cell holds the sum of 4095 views.
//
// Ends of the row. The table runs from entry -1 to entry N: entry -1 is (0, a_0),
// so the projection rises from 0 over the channel before channel 0; entry N-1 uses
// a_N = 0, so it falls to 0 over the channel after the last; entry N is (0, 0).
// Pixels are chosen inside the disc whose projection stays on 0 .. N-1, but the
// rounded coordinate of a pixel on the disc's edge can step just past either end;
// with these entries it reads a zero-extended projection instead of memory
// outside the table.
//
// Rebasing. Subtracting q 2^18 from Y and passing table + q leaves e + q and w
// unchanged, so a caller whose Y does not fit 32 bits (detectors of more than
// about 8000 channels) cuts the chord into pieces, each with a small Y.
//
// Cells. The image is stored as 32-bit floats because it ends as floats; while
// views are added, each cell holds a 32-bit signed integer reached through
// std::bit_cast, so no pointer of the wrong type ever exists.
#pragma once

#include <cstdint>

struct Entry {
  std::int32_t value, slope;
};

// Adds count cells starting at cells[0]: cell c receives the contribution at
// coordinate y + c * step. table points at entry 0; every index used must lie in
// the table the caller owns (-1 .. N in the engine).
void BackprojectRowRef(float* cells, int count, std::int32_t y, std::int32_t step,
                       const Entry* table);
void BackprojectRowScalar(float* cells, int count, std::int32_t y, std::int32_t step,
                        const Entry* table);

using BackprojectRowFn = void (*)(float*, int, std::int32_t, std::int32_t, const Entry*);
