// The full turn's virtual row and its overlap weights (see full_turn.h).
#include "engine/full_turn.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

std::optional<Turn> ParseTurn(const char* text) {
  if (text == nullptr || std::strcmp(text, "half") == 0) return Turn::kHalf;
  if (std::strcmp(text, "full") == 0) return Turn::kFull;
  return std::nullopt;
}

TurnLayout FullTurnLayout(int n, double rc, int max_width) {
  const double c = rc - (n - 1) * 0.5;
  // ceil(|c|) < n / 2 for an axis on the row; a wider value (or not a number)
  // gives no layout rather than an int out of range.
  const double extra = std::ceil(std::fabs(c));
  if (!(extra <= static_cast<double>(max_width))) return TurnLayout{0, 0};
  const std::int64_t width = n + 2 * static_cast<std::int64_t>(extra);
  if (width > max_width) return TurnLayout{0, 0};
  const int w = static_cast<int>(width);
  // Axis left of the middle: the row's long side is to the right and the virtual
  // row gains its channels on the left.
  return TurnLayout{w, c < 0.0 ? w - n : 0};
}

double OverlapWeight(int n, double rc, double u) {
  const double c = rc - (n - 1) * 0.5;
  if (c == 0.0) return 0.5;
  const double a = std::min(rc, (n - 1) - rc);  // the overlap is -a <= u <= a
  if (c > 0.0) u = -u;                          // towards the long side
  if (u >= a) return 1.0;
  if (u <= -a) return 0.0;
  const double t = (u + a) / (2.0 * a);
  return t * t * (3.0 - 2.0 * t);
}

void WeighRow(float* row, int n, const TurnLayout& layout, const double* weights) {
  // From the last channel down, so that a value moves only after it is read.
  for (int j = n - 1; j >= 0; --j)
    row[layout.pad + j] = static_cast<float>(static_cast<double>(row[j]) * weights[j]);
  std::fill(row, row + layout.pad, 0.0f);
  std::fill(row + layout.pad + n, row + layout.width, 0.0f);
}
