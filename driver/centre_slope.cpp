// The tilted axis setting.
#include "driver/centre_slope.h"

#include <cmath>
#include <cstdlib>

#include "common/error.h"

// Null or empty text, characters left after the number, and a non-finite result (inf, nan,
// overflow) all give no value.
std::optional<double> ParseCentreSlope(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  const double s = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(s)) return std::nullopt;
  return s;
}

// Unset means no tilt (slope 0); set but unparsable ends the run.
double ReadCentreSlope() {
  const char* text = std::getenv("QUELMO_CENTRE_SLOPE");
  if (text == nullptr) return 0;
  const std::optional<double> s = ParseCentreSlope(text);
  if (!s) Error("bad QUELMO_CENTRE_SLOPE.");
  return *s;
}

void CheckCentreSlope(double rc, double slope, int layer1, int layer2, int width) {
  for (int z : {layer1, layer2}) {
    const double c = CentreOfSlice(rc, slope, z);
    // Negated so that a NaN centre fails too; with width 100 the centre must lie strictly between
    // 0 and 99.
    if (!(c > 0 && c < width - 1)) Error("bad rotation center (used as origin of detector array).");
  }
}
