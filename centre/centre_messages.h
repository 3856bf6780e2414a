// What quelmo_centre says beyond its candidate lines: the text of a centre line,
// and the one line on standard error when a form is unsure of its centre (said once
// the lines are out, so that a failed run still ends with its one line).
#pragma once

#include <string>

#include "centre/automatic_search.h"
#include "centre/centre_estimates.h"

// The text of a centre line, a centre quelmo accepts for an n-channel row and,
// where a hundredth allows, within [lo, hi]: the centre to two decimals, else the
// neighbouring hundredth that is. text holds at least kCentreTextSize bytes.
void CentreLineText(double centre, int n, double lo, double hi, char* text);

// The automatic form: the sinogram estimates disagree, the scores that decide have
// no clear minimum, or they set a trusted centroid fit aside. It names a scan form
// to try around the centre.
void WarnIfUnsure(const CentroidFit& fit, const Lead& lead, const MirrorFit& mirror, Doubt doubt, double centre,
                  int n);
// That line without its newline (the Python module's warning); empty when the
// form is sure.
std::string UnsureText(const CentroidFit& fit, const Lead& lead, const MirrorFit& mirror, Doubt doubt, double centre,
                       int n);

// The scan form's centre is its scores'; the estimate that would lead the
// automatic form is named when it lies outside RC1 RC2, or inside them but further
// than kScanDisagree (or half a step, when larger) from that centre.
enum class ScanNote { kNone, kOutside, kDiffers };
inline constexpr double kScanDisagree = 0.25;
ScanNote ScanNoteFor(double estimate, double centre, double rc1, double rc2, double step);
void SayScanNote(ScanNote note, double estimate, double centre);

// The rows form: the first of the slices without a usable estimate (given the
// middle of the row and left out of the line), and how many more there are.
void SayRowsUnsure(int slice, int more);
