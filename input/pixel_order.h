// HiPic pixel blocks are little-endian 16-bit words, whatever the host. The file
// variants copy the words as they are; these turn them into host order in place,
// once, right after the copy. On a little-endian host they compile to nothing, so
// the loads that follow are the loads of plain host-order arrays.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rhp {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "mixed-endian hosts are not supported");

// The 16-bit word whose bytes in memory are (lo, hi) as a little-endian file has them.
inline std::uint16_t FromLittleEndian16(std::uint16_t stored) {
  if constexpr (std::endian::native == std::endian::little) {
    return stored;
  } else {
    return static_cast<std::uint16_t>((stored >> 8) | (stored << 8));
  }
}

// count pixels at bytes (2*count bytes, any alignment) from file order to host order.
inline void PixelsToHostOrder(void* bytes, std::size_t count) {
  if constexpr (std::endian::native != std::endian::little) {
    unsigned char* p = static_cast<unsigned char*>(bytes);
    for (std::size_t i = 0; i < count; ++i, p += 2) {
      std::uint16_t word;
      std::memcpy(&word, p, sizeof word);
      word = FromLittleEndian16(word);
      std::memcpy(p, &word, sizeof word);
    }
  } else {
    static_cast<void>(bytes);
    static_cast<void>(count);
  }
}

}  // namespace rhp
