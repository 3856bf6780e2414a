// Helpers shared by the lane filtering of both instruction sets.
#pragma once

// The bit-reversed counter one step up: given r = reverse(i) over log2(l) bits,
// returns reverse(i + 1), for i + 1 < l (an increment carried from the top bit
// down).
inline int NextReversed(int r, int l) {
  int bit = l >> 1;
  while (r & bit) {
    r ^= bit;
    bit >>= 1;
  }
  return r | bit;
}
