// Sizes of blocks obtained once per run, as products of counts that may come from
// a file or the command line. A product that does not fit std::size_t is a block
// that cannot be obtained, so it is reported the way a failed allocation is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

// a * b, or std::bad_alloc when the product does not fit std::size_t.
inline std::size_t CheckedProduct(std::size_t a, std::size_t b) {
  if (b != 0 && a > SIZE_MAX / b) throw std::bad_alloc();
  return a * b;
}

// The product of every factor, checked at each step.
template <typename... Rest>
std::size_t CheckedProduct(std::size_t a, std::size_t b, std::size_t c, Rest... rest) {
  return CheckedProduct(CheckedProduct(a, b), c, static_cast<std::size_t>(rest)...);
}
