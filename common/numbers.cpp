/*
 * Reads numbers from text in two ways: ReadIntPrefix and ReadDoublePrefix take the leading numeric
 * prefix as the C conversions do and ignore the rest, while ParseDecimal first checks the whole
 * text against a strict decimal grammar and only then hands it to strtod.
 */
#include "common/numbers.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>

bool ReadIntPrefix(const char* text, int* out) {
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  long long value = 0;
  // No digit after the optional sign, as in "abc" or "-", gives 0 and true, as atoi does.
  if (!std::isdigit(static_cast<unsigned char>(*p))) {
    *out = 0;
    return true;
  }
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    value = value * 10 + (*p - '0');
    // The bound is INT_MAX + 1 so that "-2147483648" still reads; a longer digit run stops here,
    // before value * 10 can overflow a long long.
    if (value > static_cast<long long>(INT_MAX) + 1) return false;
  }
  if (negative) value = -value;
  if (value > INT_MAX || value < INT_MIN) return false;
  *out = static_cast<int>(value);
  return true;
}

double ReadDoublePrefix(const char* text) { return std::strtod(text, nullptr); }

namespace {

// Skips a run of decimal digits; returns how many there were.
int SkipDigits(const char*& p) {
  const char* const start = p;
  while (*p >= '0' && *p <= '9') ++p;
  return static_cast<int>(p - start);
}

}  // namespace

std::optional<double> ParseDecimal(const char* text) {
  const char* p = text;
  if (*p == '+' || *p == '-') ++p;
  int digits = SkipDigits(p);
  if (*p == '.') {
    ++p;
    digits += SkipDigits(p);
  }
  if (digits == 0) return std::nullopt;
  if (*p == 'e' || *p == 'E') {
    ++p;
    if (*p == '+' || *p == '-') ++p;
    if (SkipDigits(p) == 0) return std::nullopt;
  }
  // Anything after the number, such as "1.5x" or a trailing blank, rejects the text.
  if (*p != '\0') return std::nullopt;
  // Only a decimal number is left, which strtod reads whole and rounds correctly.
  const double value = std::strtod(text, nullptr);
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}
