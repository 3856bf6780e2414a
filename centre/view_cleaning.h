// What the sinogram estimates take out of the views before they measure them.
//
// Channel offsets: what the views of a block share channel by channel, the mean of
// each channel over those views less its running median over `width` channels.
// Stripes (channels the flat field does not correct), dead channels and the noise
// of the I0 images are such offsets, one channel wide; the sample's share of the
// mean is wider and stays in the median. Subtracted alike from every view of the
// block. How wide a median a measure can take depends on what it must keep: a
// small object off the axis leaves horns a few channels wide in the mean over a
// half turn (its sinusoid's turning points).
//
// A five-channel running median then removes what is isolated in one view:
// zingers, and what is left of a dead channel. Both steps are symmetric along the
// row, so that an object symmetric about the axis keeps its centre.
#pragma once

#include <span>
#include <vector>

// The offsets of views first .. first + count - 1 of P (rows of n channels), for an
// odd width of 3 to kMaxOffsetWidth; 0 in the width / 2 channels at each end.
inline constexpr int kMaxOffsetWidth = 9;
std::vector<double> ChannelOffsets(const float* const* P, int n, int first, int count, int width);

// out[s] = the median of in[s - 2 .. s + 2] for 2 <= s <= n - 3; the two channels at
// each end are copied. in and out have n entries and do not overlap; no NaN.
void RunningMedian5(std::span<const double> in, std::span<double> out);
