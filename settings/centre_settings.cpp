// The centre program's settings.
#include "settings/centre_settings.h"

#include <algorithm>

#include "common/error.h"

CentreSettings ReadCentreSettings(const Environment& env, int nviews, std::span<const double> recorded_angles,
                                  bool rows_form) {
  CentreSettings s;
  s.run = ReadRunSettings(env, nviews, recorded_angles);
  // The line through the rows' centres is measured on half turns only.
  if (rows_form && s.run.turn != Turn::kHalf) Error("bad QUELMO_TURN.");
  s.threads = std::max(1, std::min(s.run.shares, s.run.cores));
  return s;
}
