// What the sinogram estimates take out of the views before they measure them.
//
// Channel offsets: what the views of a block share channel by channel, the mean of
// each channel over those views less its running median over nine channels.
// Stripes (channels the flat field does not correct), dead channels and the noise
// of the I0 images are such offsets; the sample's share of the mean varies slowly
// along the row (a detail off the axis draws a sinusoid, spread over many channels)
// and stays in the median. Subtracted alike from every view of the block.
//
// A five-channel running median then removes what is isolated in one view:
// zingers, and what is left of a dead channel. Both steps are symmetric along the
// row, so that an object symmetric about the axis keeps its centre.
#pragma once

#include <span>
#include <vector>

// The offsets of views first .. first + count - 1 of P (rows of n channels); 0 in
// the four channels at each end of the row.
std::vector<double> ChannelOffsets(const float* const* P, int n, int first, int count);

// out[s] = the median of in[s - 2 .. s + 2] for 2 <= s <= n - 3; the two channels at
// each end are copied. in and out have n entries and do not overlap.
void RunningMedian5(std::span<const double> in, std::span<double> out);
