// A list of view angles as a text file holds it: one angle in degrees per line
// (white space around it allowed, empty lines skipped), as a TIFF folder's
// angles.txt has them.
#pragma once

#include <string>
#include <vector>

// The most lines a list may hold, and the most bytes its file may have.
inline constexpr std::size_t kMaxAngleListLines = (std::size_t{1} << 20) + 1;
inline constexpr std::size_t kMaxAngleListBytes = std::size_t{64} << 20;

// Reads path into degrees. Returns nullptr, or the message of what is wrong:
// "file not open." (not a readable regular file) or "bad angle list." (a line that
// is not one finite number, or a file over the limits).
const char* ReadAngleList(const std::string& path, std::vector<double>* degrees);
