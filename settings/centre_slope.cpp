// The tilted axis setting.
#include "settings/centre_slope.h"

#include "common/error.h"
#include "common/numbers.h"

// A null text means QUELMO_CENTRE_SLOPE is unset, which is kept apart from a set value that fails
// to parse.
std::optional<double> ParseCentreSlope(const char* text) {
  if (text == nullptr) return std::nullopt;
  return ParseDecimal(text);
}

void CheckCentreSlope(double rc, double slope, int layer1, int layer2, int width) {
  for (int z : {layer1, layer2}) {
    const double c = CentreOfSlice(rc, slope, z);
    // A line's extremes lie at its ends, so only the two layers are tested; the negated test also
    // fails a NaN centre. Example: rc 100, slope 0.5 and layer 400 give 300, which is not below
    // width 256 less 1.
    if (!(c > 0 && c < width - 1)) Error("bad rotation center (used as origin of detector array).");
  }
}
