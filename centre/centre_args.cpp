// Checks of quelmo_centre's command line, with quelmo's messages for the faults
// the two programs share.
#include "centre/centre_args.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/error.h"
#include "common/name_size.h"
#include "common/numbers.h"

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
  if (argc == 5) {
    a.rows = true;
    if (!ReadIntPrefix(argv[2], &a.slice) || a.slice < 0 || !ReadIntPrefix(argv[3], &a.last) || a.last >= height ||
        a.last < a.slice)
      Error("bad slice range.");
    if (a.last - a.slice < 2) Error(kTooFewRows);
  } else if (!ReadIntPrefix(argv[2], &a.slice) || a.slice < 0 || a.slice >= height) {
    Error("bad slice range.");
  }

  if (width < 2) Error(kBadCentre);  // no centre lies strictly inside such a row
  if (argc == 7) {
    a.scan = true;
    a.rc1 = ReadDoublePrefix(argv[3]);
    const double rc2 = ReadDoublePrefix(argv[4]);
    a.step = ReadDoublePrefix(argv[5]);
    // Written so that not-a-number fails every test. A step below the printed
    // precision would print (and reconstruct) one centre several times.
    if (!CentreInRow(a.rc1, width) || !CentreInRow(rc2, width) || !(a.rc1 <= rc2) ||
        !(a.step >= kCentreResolution))
      Error(kBadCentre);
    const double spans = (rc2 - a.rc1) / a.step;
    if (!(spans < kMaxCandidates)) Error(kTooManyCentres);
    // RC1, RC1 + step, ... up to RC2 as printed. The quotient's rounding can put a
    // whole number of steps just below it (0.3 / 0.1, 0.00001 / 0.000001), so the
    // last candidate is settled on the printed values themselves.
    char text[kCentreTextSize];
    CentreText(rc2, text);
    const double last = CentreValue(text);
    a.count = static_cast<int>(spans) + 1;
    while (a.count > 1 && ScanCandidate(a, a.count - 1) > last) --a.count;
    while (ScanCandidate(a, a.count) <= last)
      if (++a.count > kMaxCandidates) Error(kTooManyCentres);
    a.rc2 = rc2;
    // The printed centres are the ones reconstructed; they must be valid and
    // distinct too.
    if (!CentreInRow(ScanCandidate(a, 0), width) || !CentreInRow(ScanCandidate(a, a.count - 1), width))
      Error(kBadCentre);
    for (int k = 1; k < a.count; ++k)
      if (!(ScanCandidate(a, k - 1) < ScanCandidate(a, k))) Error(kBadCentre);
  }

  const std::string outdir = argv[argc - 1];
  a.stack_path = outdir + "/centres.tif";
  // The stack is written first under a pending name in the same directory, which
  // must fit too.
  if (outdir.size() + 1 + kPendingNameLength >= kNameSize) Error("too long output directory name.");
  return a;
}
