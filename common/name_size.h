// How long the file names the programs make may be.
#pragma once

#include <cstddef>

// File names (and every other text of the programs) fit this many bytes, zero included.
inline constexpr std::size_t kNameSize = 2048;

// The longest name CreatePendingFileBeside gives a pending file in the final file's
// directory: ".quelmo-" (8), the process id and a counter (10 digits each at most),
// "-" and ".part".
inline constexpr std::size_t kPendingNameLength = 8 + 10 + 1 + 10 + 5;
