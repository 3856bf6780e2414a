// The tilted axis setting.
#include "settings/centre_slope.h"

#include <cmath>
#include <cstdlib>

#include "common/error.h"

std::optional<double> ParseCentreSlope(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  const double s = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(s)) return std::nullopt;
  return s;
}

void CheckCentreSlope(double rc, double slope, int layer1, int layer2, int width) {
  for (int z : {layer1, layer2}) {
    const double c = CentreOfSlice(rc, slope, z);
    if (!(c > 0 && c < width - 1)) Error("bad rotation center (used as origin of detector array).");
  }
}
