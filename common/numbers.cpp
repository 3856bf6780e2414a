#include "common/numbers.h"

#include <cctype>
#include <climits>
#include <cstdlib>

bool ReadIntPrefix(const char* text, int* out) {
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  long long value = 0;
  if (!std::isdigit(static_cast<unsigned char>(*p))) {
    *out = 0;
    return true;
  }
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    value = value * 10 + (*p - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) return false;
  }
  if (negative) value = -value;
  if (value > INT_MAX || value < INT_MIN) return false;
  *out = static_cast<int>(value);
  return true;
}

double ReadDoublePrefix(const char* text) { return std::strtod(text, nullptr); }
