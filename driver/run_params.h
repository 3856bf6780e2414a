// The command line and the run parameters derived from it and from the scan.
#pragma once

#include <cstddef>
#include <string>

#include "common/name_size.h"
#include "settings/view_angles.h"

struct RunParams {
  double Dr = 0;       // detector interval
  double RC = 0;       // rotation centre on the row, pixels
  double Dz = 0;       // vertical displacement over the scan, rows (0 when absent)
  int nslices = 0;     // slices are numbered 0 .. nslices-1
  int layer1 = 0;      // first slice to reconstruct
  int layer2 = 0;      // last slice to reconstruct (inclusive)
  double ra0 = 0;      // RA0 as given, degrees
  double t0 = 0;       // angle of the first view, radians
  int ndigits = 1;     // digits of the slice number in file names
  std::string outdir;  // output directory, used verbatim in file names
};


inline constexpr const char* kUsage = "usage : quelmo HiPic/ Dr RC {Dz} {layer1 layer2} RA0 TG/";

// True for the four accepted forms: 6 to 9 words, program name included.
bool WordCountOk(int argc);

// Checks the arguments against the scanned acquisition, in order, ending the run
// with the message of the first check that fails.
RunParams CheckRunParameters(int argc, const char* const* argv, int width, int height,
                             int nviews);

// With a stated list of angles, the first view's angle is the list's first plus RA0:
// t0 = ((RA0 + first) pi) / 180, ending the run with "bad rotation angle of first
// view." when that is not finite. Without one, t0 stays (RA0 pi) / 180.
void AddFirstAngle(const ViewAngles& angles, RunParams* params);

// Smallest d >= 1 with 10^d >= nslices.
int DigitCount(int nslices);

// "<outdir>/<slice, zero-padded to ndigits>.tif" into buf; false when it does not
// fit size bytes. The directory is copied verbatim, never used as a format.
bool SliceFileName(const std::string& outdir, int ndigits, int slice, char* buf,
                   std::size_t size);
