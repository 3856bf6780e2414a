// The command line of quelmo_centre and the candidate centres it names.
//   quelmo_centre HiPic/ slice TG/                  estimate the centre of image row `slice`
//   quelmo_centre HiPic/ slice RC1 RC2 step TG/     score RC1, RC1 + step, ... <= RC2
//   quelmo_centre HiPic/ first last TG/              the centre along slices first..last
#pragma once

#include <cstddef>
#include <string>

inline constexpr const char* kCentreUsage = "usage : quelmo_centre HiPic/ {slice {RC1 RC2 step} | first last} TG/";
inline constexpr const char* kBadCentre = "bad rotation center (used as origin of detector array).";
inline constexpr const char* kTooManyCentres = "too many rotation center candidates.";
// The rows form fits a line and judges it by a third row at least.
inline constexpr const char* kTooFewRows = "bad slice range: the rows form needs at least three rows.";
// Largest number of candidates of the scan form.
inline constexpr int kMaxCandidates = 1001;
// Candidates are printed with this many decimals and reconstructed at exactly the
// printed value, so a line's centre pasted into quelmo gives that page.
inline constexpr int kCentreDecimals = 6;
// The finest step of the scan form: one unit of the last printed decimal.
inline constexpr double kCentreResolution = 1e-6;

struct CentreArgs {
  int slice = 0;           // image row (the rows form: first)
  bool scan = false;       // the scan form: RC1 RC2 step given
  bool rows = false;       // the rows form: first last given
  int last = 0;            // the rows form's last row
  double rc1 = 0, rc2 = 0, step = 0;  // as given
  int count = 0;           // candidates of the scan form
  std::string stack_path;  // TG/centres.tif
};

// True for the three forms: 4, 5 (rows) or 7 words, program name included.
bool CentreWordCountOk(int argc);

// Checks the arguments of any form against the scanned acquisition in the order
// quelmo checks its own, ending the run with the message of the first check that
// fails. The Python module calls it too (with the words its values print as).
CentreArgs CheckCentreArguments(int argc, const char* const* argv, int width, int height,
                                int nviews);

// The text a centre is printed as: kCentreDecimals decimals, trailing zeros (and a
// trailing point) removed. buf holds at least kCentreTextSize bytes.
inline constexpr std::size_t kCentreTextSize = 64;
void CentreText(double rc, char* buf);
// The centre a text stands for, read as quelmo reads its RC word.
double CentreValue(const char* text);

// Candidate k of the scan form: RC1 + k step, rounded to its printed text.
double ScanCandidate(const CentreArgs& args, int k);

// A centre quelmo accepts: strictly between the first and the last pixel of a row.
bool CentreInRow(double rc, int width);
