// Checks of the command line, in the order the run makes them, and the slice
// numbering and file names derived from them.
#include "driver/run_params.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/error.h"
#include "common/numbers.h"

bool WordCountOk(int argc) { return argc >= 6 && argc <= 9; }

RunParams CheckRunParameters(int argc, const char* const* argv, int width, int height,
                             int nviews) {
  RunParams p;
  if (nviews < 2) Error("too few views.");

  p.Dr = ReadDoublePrefix(argv[2]);
  // Written so that NaN fails too; an infinite interval is no interval.
  if (!(p.Dr >= 1e-9) || std::isinf(p.Dr))
    Error("bad horizontal interval of detectors on HiPic image.");

  p.RC = ReadDoublePrefix(argv[3]);
  if (!(p.RC > 0 && p.RC < width - 1))
    Error("bad rotation center (used as origin of detector array).");

  p.nslices = height;
  if (argc == 7 || argc == 9) {
    p.Dz = ReadDoublePrefix(argv[4]);
    // ceil(|Dz|) >= height is the same as nslices >= 2*height, tested in double
    // so that a huge or non-finite Dz cannot wrap.
    const double extra = std::ceil(std::fabs(p.Dz));
    if (!(extra < height)) Error("too large vertical displacement.");
    p.nslices = height + static_cast<int>(extra);
  }

  p.layer1 = 0;
  p.layer2 = p.nslices - 1;
  if (argc == 8 || argc == 9) {
    if (!ReadIntPrefix(argv[argc - 4], &p.layer1) || p.layer1 < 0) Error("bad slice range.");
    if (!ReadIntPrefix(argv[argc - 3], &p.layer2) || p.layer2 >= p.nslices ||
        p.layer1 > p.layer2)
      Error("bad slice range.");
  }
  // Images without rows and no range given: nothing to reconstruct.
  if (p.layer1 > p.layer2) Error("bad slice range.");

  const double RA0 = ReadDoublePrefix(argv[argc - 2]);
  p.ra0 = RA0;
  p.t0 = (RA0 * 3.141592653589793) / 180;
  if (!std::isfinite(p.t0)) Error("bad rotation angle of first view.");

  p.ndigits = DigitCount(p.nslices);
  p.outdir = argv[argc - 1];
  // Refused here, before any view is read, rather than after the long reading phase.
  char name[kNameSize];
  if (!SliceFileName(p.outdir, p.ndigits, p.layer2, name, sizeof name))
    Error("too long output directory name.");
  return p;
}

void AddFirstAngle(const ViewAngles& angles, RunParams* params) {
  if (!angles.stated) return;
  params->t0 = ((params->ra0 + angles.first) * 3.141592653589793) / 180;
  if (!std::isfinite(params->t0)) Error("bad rotation angle of first view.");
}

int DigitCount(int nslices) {
  int d = 1;
  long long limit = 10;
  while (nslices > limit) {
    limit *= 10;
    ++d;
  }
  return d;
}

bool SliceFileName(const std::string& outdir, int ndigits, int slice, char* buf,
                   std::size_t size) {
  char number[32];
  const int digits = std::snprintf(number, sizeof number, "%0*d", ndigits, slice);
  const std::size_t need = outdir.size() + 1 + static_cast<std::size_t>(digits) + 4 + 1;
  if (digits < 0 || need > size) return false;
  std::memcpy(buf, outdir.data(), outdir.size());
  char* p = buf + outdir.size();
  *p++ = '/';
  std::memcpy(p, number, static_cast<std::size_t>(digits));
  std::memcpy(p + digits, ".tif", 5);
  return true;
}
