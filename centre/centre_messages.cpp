// The centre lines' text and the lines on standard error.
#include "centre/centre_messages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

void CentreLineText(double centre, int n, double lo, double hi, char* text) {
  // The centre rounded, then the hundredth beyond it on the side of the centre,
  // then the one on the other side: the first inside the row and the range wins,
  // else the first inside the row.
  char options[3][kCentreTextSize];
  std::snprintf(options[0], kCentreTextSize, "%.2f", centre);
  const double rounded = CentreValue(options[0]);
  // A centre equal to its rounding, or one whose rounding is not a number, steps up first.
  const double toward = centre < rounded ? -0.01 : 0.01;
  std::snprintf(options[1], kCentreTextSize, "%.2f", rounded + toward);
  std::snprintf(options[2], kCentreTextSize, "%.2f", rounded - toward);
  for (const bool in_range : {true, false}) {
    for (const auto& option : options) {
      const double v = CentreValue(option);
      if (CentreInRow(v, n) && (!in_range || (v >= lo && v <= hi))) {
        // The whole kCentreTextSize buffer is copied, so `text` must hold that many bytes.
        std::memcpy(text, option, kCentreTextSize);
        return;
      }
    }
  }
  // Not a number, or beyond the row: the nearer end's centre.
  std::snprintf(text, kCentreTextSize, "%.2f", centre >= (n - 1) * 0.5 ? (n - 1) - 0.01 : 0.01);
}

// Returns an empty string when there is neither disagreement nor doubt; disagreement is checked
// first. The suggested scan spans the centre ±2, or both estimates ±1 when they disagree.
std::string UnsureText(const CentroidFit& fit, const Lead& lead, const MirrorFit& mirror, Doubt doubt, double centre,
                       int n) {
  char why[160];
  double lo = centre - 2, hi = centre + 2;
  if (lead.disagree) {
    std::snprintf(why, sizeof why, "the sinogram estimates disagree (%.2f, %.2f)", mirror.centre, fit.centre);
    lo = std::min(mirror.centre, fit.centre) - 1;
    hi = std::max(mirror.centre, fit.centre) + 1;
  } else if (doubt == Doubt::kNoClearMinimum) {
    std::snprintf(why, sizeof why, "the scores have no clear minimum");
  } else if (doubt == Doubt::kOverruled) {
    std::snprintf(why, sizeof why, "the scores set the sinogram estimate (%.2f) aside", fit.centre);
  } else {
    return std::string();
  }
  // The range is kept where centres are valid, then widened outward to tenths. For example, centre
  // 1.2 gives lo = -0.8, clamped to 0.5, printed as 0.5.
  lo = std::max(lo, 0.5);
  hi = std::min(hi, n - 1.5);
  char text[512];
  std::snprintf(text, sizeof text,
                "unsure of the centre: %s; look at the stack, or try the scan form around it: "
                "quelmo_centre HiPic/ slice %.1f %.1f 0.1 TG/",
                why, std::floor(lo * 10) / 10, std::ceil(hi * 10) / 10);
  return text;
}

void WarnIfUnsure(const CentroidFit& fit, const Lead& lead, const MirrorFit& mirror, Doubt doubt, double centre,
                  int n) {
  // Prints nothing when UnsureText returns empty.
  const std::string text = UnsureText(fit, lead, mirror, doubt, centre, n);
  if (!text.empty()) std::fprintf(stderr, "%s\n", text.c_str());
}

// A NaN estimate (the scores lead) gives no note. The tolerance is at least half a step, so with
// step 1 a 0.4 difference passes.
ScanNote ScanNoteFor(double estimate, double centre, double rc1, double rc2, double step) {
  if (!std::isfinite(estimate)) return ScanNote::kNone;
  if (!(estimate >= rc1 && estimate <= rc2)) return ScanNote::kOutside;
  if (std::fabs(estimate - centre) > std::max(kScanDisagree, step / 2)) return ScanNote::kDiffers;
  return ScanNote::kNone;
}

// kNone prints nothing.
void SayScanNote(ScanNote note, double estimate, double centre) {
  if (note == ScanNote::kOutside)
    std::fprintf(stderr, "sinogram estimate %.2f lies outside RC1 RC2: centre from the scores.\n", estimate);
  if (note == ScanNote::kDiffers)
    std::fprintf(stderr,
                 "sinogram estimate %.2f differs from the scores' centre %.2f: centre from the scores; "
                 "look at the stack.\n",
                 estimate, centre);
}

// The suggested command is the automatic form for the same slice.
void SayRowsUnsure(int slice, int more) {
  std::fprintf(stderr,
               "unsure of the centre of slice %d (and %d more): the sinogram estimates disagree or there is none; "
               "given the middle of the row and left out of the line; try the automatic form on it: "
               "quelmo_centre HiPic/ %d TG/\n",
               slice, more, slice);
}
