// Slice output: 32-bit float little-endian TIFF files, one strip, no compression.
// Not reentrant: the globals below are shared, calls must not overlap.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kSifTextSize = 2048;

extern char SIF_F_desc[kSifTextSize];  // filled with the minimum and maximum text
extern char SIF_F_form[kSifTextSize];  // "%lf\t%lf": minimum, maximum
extern float SIF_F_min;                // extremes of the image written last
extern float SIF_F_max;

// Writes the image (height rows of width floats) to path, "-" meaning standard
// output. desc: nullptr for no description; SIF_F_desc itself to have it filled
// with the extremes and written; any other text is written unchanged. The file is
// written under a temporary name beside path and renamed to path once complete.
// Ends the process with "<path> : file not stored." when the file cannot be
// written, leaving neither the temporary file nor a partial one at path.
void StoreImageFile_Float(const char* path, int width, int height, float* const* rows,
                          char* desc);

// Whether a file of width x height samples (both at least 1) and a description of
// desc_bytes bytes (its terminating zero included; 0 for none) ends below 2^32, so
// that every offset in it fits 32 bits: the rule by which StoreImageFile_Float
// refuses an image.
bool SliceFileFits(int width, int height, std::uint64_t desc_bytes);
