// quelmo_centre: finds the rotation centre of an acquisition from one image row.
// It reads the row's sinogram as quelmo does (-ln of the normalised views),
// reconstructs the slice at candidate centres, scores each, writes every candidate
// as one page of TG/centres.tif and prints "RC<TAB>score" per candidate in
// ascending RC, then "centre<TAB>value".
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "centre/centre_args.h"
#include "centre/centre_lead.h"
#include "centre/centre_metrics.h"
#include "centre/mirror_fit.h"
#include "centre/slice_at_centres.h"
#include "settings/run_settings.h"

// One examined candidate.
struct Candidate {
  double rc = 0;                  // the centre reconstructed, equal to the text's value
  char text[kCentreTextSize] = {};
  double score = 0;               // ScoreSlice of its slice, lower is better
  int page = -1;                  // its page in the order the pages were written
};

// The best centre among candidates of equal spacing `step` sorted by rc: the
// lowest score (the first of equal ones), moved to the vertex of the parabola
// through it and its neighbours when it has both.
double BestCentre(std::span<const Candidate> sorted, double step);

// The sinogram estimate is trusted when its premises visibly hold: the masses of
// the views agree within kMaxMassSpread and the centroids lie within kMaxResidual
// channels (root mean square) of the fitted sinusoid. Objects that stay inside the
// row give spreads below 0.1% and residuals below 0.05 channel; an object leaving
// the row or rays that no photon crossed give spreads of 10% and residuals of
// several channels.
inline constexpr double kMaxMassSpread = 0.02;
inline constexpr double kMaxResidual = 0.5;
// And the ends of the row are empty: their -ln values stay below this fraction of
// the sinogram's largest (noise at a low dose reaches about 1%).
inline constexpr double kMaxEdge = 0.05;
bool EstimateTrusted(const CentroidFit& fit);

// The centre to report: the sinogram estimate where it is trusted and the scores
// confirm it (it lies within max(kAutoStep, step) of their best centre and is a
// valid centre of an n-channel row to two decimals), else the scores' best centre.
// The estimate is the finer measure when its premises hold; the scores catch it
// when they do not.
double ChooseCentre(const CentroidFit& fit, double best, double step, int n);

// The text of the centre line, a centre quelmo accepts for an n-channel row and,
// where a hundredth allows, within [lo, hi]: the centre to two decimals, else the
// neighbouring hundredth that is. text holds at least kCentreTextSize bytes.
void CentreLineText(double centre, int n, double lo, double hi, char* text);

// Candidate spacing of the automatic form, and how far (in steps) it may walk from
// the grid point nearest the sinogram estimate.
inline constexpr double kAutoStep = 0.5;
inline constexpr int kAutoFirst = 5;  // candidates examined at first, around the estimate
inline constexpr int kAutoReach = 12;
inline constexpr int kScoredReach = 4;
// The finer grid that refines the scores' best centre when the estimate is not used.
inline constexpr double kFineStep = 0.1;
inline constexpr int kFineCount = 5;

// Where the scores decide, their curve has a clear minimum when the lowest of the
// candidates sorted by rc has a neighbour on both sides, the lower neighbour lies
// at least kMinScoreRise (relative) above it, and the lowest score is at most
// kMaxClearScore: slices of samples score 1 to about 2.5, while a slice of little
// but noise, whose sum is small against its magnitude, scores tens.
inline constexpr double kMinScoreRise = 1e-4;
inline constexpr double kMaxClearScore = 5.0;
bool ScoresClear(std::span<const Candidate> sorted);

// Why the scores' word is in doubt where they decide.
enum class Doubt { kNone, kNoClearMinimum, kOverruled };

struct Lead;
struct MirrorFit;
// One line on standard error when the automatic form is unsure of the centre it
// reports: the sinogram estimates disagree, the scores that decide have no clear
// minimum, or they set a trusted centroid fit aside. It names a scan form to try
// around the centre.
void WarnIfUnsure(const CentroidFit& fit, const Lead& lead, const MirrorFit& mirror, Doubt doubt, double centre,
                  int n);
// That line without its newline; empty when the form is sure.
std::string UnsureText(const CentroidFit& fit, const Lead& lead, const MirrorFit& mirror, Doubt doubt, double centre,
                       int n);

// Where each examined candidate's slice goes with its description: the program's
// stack on the disk, or a caller's arrays. Returns the candidate's page number.
class CandidatePages {
 public:
  virtual int AddPage(const float* const* slice, const char* description) = 0;
  // A slice of size x size (a full turn's W x W); pages that only ever take
  // slices of the row's width keep the form above.
  virtual int AddSizedPage(const float* const* slice, int size, const char* description) {
    (void)size;
    return AddPage(slice, description);
  }

 protected:
  ~CandidatePages() = default;
};

// Scores the slices it is given and hands each to the pages.
class ScoreAndStore final : public CentreSink {
 public:
  explicit ScoreAndStore(CandidatePages* pages) : pages_(pages) {}
  void SetRadius(double radius) { radius_ = radius; }
  void Batch(Candidate* first) { batch_ = first; }
  void Take(int i, const float* const* slice, int size) override {
    Candidate& c = batch_[i];
    c.score = ScoreSlice(slice, size, radius_);
    char description[512];  // the stack keeps the first kDescriptionSize bytes
    std::snprintf(description, sizeof description, "RC=%s\tscore=%.8f", c.text, c.score);
    c.page = pages_->AddSizedPage(slice, size, description);
  }

 private:
  double radius_ = 0;
  CandidatePages* pages_;
  Candidate* batch_ = nullptr;
};

// Room for the candidates and the centres handed to the engine, obtained once
// (before the views are read). Throws std::bad_alloc when it cannot be obtained.
struct CandidateTable {
  explicit CandidateTable(int capacity)
      : entries(static_cast<std::size_t>(capacity)), rcs(static_cast<std::size_t>(capacity)),
        order(static_cast<std::size_t>(capacity)), sorted(static_cast<std::size_t>(capacity)) {}
  std::vector<Candidate> entries;  // in the order examined
  std::vector<double> rcs;
  std::vector<int> order;          // entries by ascending rc
  std::vector<Candidate> sorted;
  int count = 0;

  // Reconstructs, scores and stores the candidates from `first` to the end.
  void Examine(int first, SliceAtCentres& engine, ScoreAndStore& sink) {
    for (int i = first; i < count; ++i) rcs[i] = entries[i].rc;
    sink.Batch(entries.data() + first);
    engine.Reconstruct(std::span<const double>(rcs.data() + first, static_cast<std::size_t>(count - first)), sink);
  }
  // Fills order and sorted.
  void Sort() {
    std::iota(order.begin(), order.begin() + count, 0);
    // Ties (never met: candidates differ) keep the order examined; std::sort
    // obtains no memory.
    std::sort(order.begin(), order.begin() + count, [&](int a, int b) {
      return entries[a].rc < entries[b].rc || (entries[a].rc == entries[b].rc && a < b);
    });
    for (int i = 0; i < count; ++i) sorted[i] = entries[order[i]];
  }
};

// The candidates a search of args examines at most.
int CandidateCapacity(const CentreArgs& args);

// What a search found on one sinogram.
struct CentreFound {
  double centre = 0;                // the centre before its line's rounding
  char text[kCentreTextSize] = {};  // the centre line's value
  std::span<const Candidate> sorted;  // the examined candidates by ascending rc (in the table)
  CentroidFit fit;
  std::optional<MirrorFit> mirror;  // the automatic form's estimates and doubt
  std::optional<Lead> lead;
  Doubt doubt = Doubt::kNone;
  bool estimate_outside = false;    // scan form: a trusted estimate outside RC1 RC2
};

// The search of args (automatic or scan form) on the sinogram already in
// engine.Sinogram() (m views of n channels): every examined candidate's slice goes
// to pages, its lines' values come back. Prints nothing; a failure goes the way of
// every failure (common/error.h).
// With turn full the engine must be made for full turns (slices W x W).
CentreFound SearchCentre(const CentreArgs& args, int n, int m, SliceAtCentres& engine, CandidateTable& table,
                         CandidatePages& pages, Turn turn = Turn::kHalf);

// Radius of the disc the slices of centres first_rc .. last_rc (ascending) are
// scored on: the smallest region of reconstruction among them (a half turn's
// reaches the nearer end of the row, a full turn's is the disc it sees, radius
// max(rc, n-1-rc)).
double SharedRadius(int n, double first_rc, double last_rc, Turn turn);
// Edge of the widest page among centres first_rc .. last_rc: n for a half turn,
// the largest W for a full turn (0 when one does not fit an int).
int WidestPage(int n, double first_rc, double last_rc, Turn turn);

// Radius of the disc the slices of centres first_rc .. last_rc (ascending) are
// scored on: the smallest region of reconstruction among them (a half turn's
// reaches the nearer end of the row, a full turn's is the disc it sees, radius
// max(rc, n-1-rc)).
double SharedRadius(int n, double first_rc, double last_rc, Turn turn);
// Edge of the widest page among centres first_rc .. last_rc: n for a half turn,
// the largest W for a full turn (0 when one does not fit an int).
int WidestPage(int n, double first_rc, double last_rc, Turn turn);

// The bytes one row's search holds whatever the budget: the engine's workspace and,
// with QUELMO_RINGS, ring removal's scratch.
std::uint64_t CentreFixedBytes(const RunSettings& settings, const SliceAtCentres& engine, int n, int m);

// Ring removal as quelmo applies it (QUELMO_RINGS), on the gathered sinogram P (m
// rows of n floats), so that the centre is found on the data quelmo reconstructs.
void RemoveCentreRings(const RingRemoval& rings, float* const* P, int n, int m);

// Whether a folder sits at the stack's name (the rename onto it would fail).
bool NameTakenByFolder(const std::string& path);

// The whole run; returns the exit status (failures end the process).
int RunCentre(int argc, char** argv);
