// Checks of quelmo_centre's command line, with quelmo's messages for the faults
// the two programs share.
#include "centre/centre_args.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/error.h"
#include "common/numbers.h"
#include "driver/run_params.h"

bool CentreWordCountOk(int argc) { return argc == 4 || argc == 5 || argc == 7; }

bool CentreInRow(double rc, int width) { return rc > 0 && rc < width - 1; }

void CentreText(double rc, char* buf) {
  std::snprintf(buf, kCentreTextSize, "%.*f", kCentreDecimals, rc);
  char* end = buf + std::strlen(buf);
  if (std::strchr(buf, '.') == nullptr) return;  // inf, nan
  while (end[-1] == '0') *--end = '\0';
  if (end[-1] == '.') *--end = '\0';
  if (std::strcmp(buf, "-0") == 0) std::strcpy(buf, "0");
}

double CentreValue(const char* text) { return ReadDoublePrefix(text); }

double ScanCandidate(const CentreArgs& args, int k) {
  char text[kCentreTextSize];
  CentreText(args.rc1 + k * args.step, text);
  return CentreValue(text);
}

CentreArgs CheckCentreArguments(int argc, const char* const* argv, int width, int height,
                                int nviews) {
  CentreArgs a;
  if (nviews < 2) Error("too few views.");
  if (!ReadIntPrefix(argv[2], &a.slice) || a.slice < 0 || a.slice >= height)
    Error("bad slice range.");

  if (width < 2) Error(kBadCentre);  // no centre lies strictly inside such a row
  if (argc == 7) {
    a.scan = true;
    a.rc1 = ReadDoublePrefix(argv[3]);
    const double rc2 = ReadDoublePrefix(argv[4]);
    a.step = ReadDoublePrefix(argv[5]);
    // Written so that not-a-number fails every test.
    if (!CentreInRow(a.rc1, width) || !CentreInRow(rc2, width) || !(a.rc1 <= rc2) ||
        !(a.step > 0))
      Error(kBadCentre);
    // RC1, RC1 + step, ... up to RC2, allowing for the rounding of the quotient
    // (0.3 / 0.1 is a little below 3).
    const double spans = (rc2 - a.rc1) / a.step;
    if (!(spans < kMaxCandidates)) Error(kTooManyCentres);
    a.count = static_cast<int>(std::floor(spans + 1e-9)) + 1;
    if (a.count > kMaxCandidates) Error(kTooManyCentres);
    // The printed centres are the ones reconstructed; they must be valid too.
    if (!CentreInRow(ScanCandidate(a, 0), width) || !CentreInRow(ScanCandidate(a, a.count - 1), width))
      Error(kBadCentre);
  }

  const std::string outdir = argv[argc - 1];
  a.stack_path = outdir + "/centres.tif";
  // The stack is written beside its final name first (".partial-" and 6 letters).
  if (a.stack_path.size() + 16 >= kNameSize) Error("too long output directory name.");
  return a;
}
