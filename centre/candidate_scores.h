// Candidate centres of one row: each reconstructed, scored and handed to the pages
// where the slices go; the table that holds them, and what their scores say.
#pragma once

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <span>
#include <vector>

#include "centre/centre_args.h"
#include "centre/centre_metrics.h"
#include "centre/slice_at_centres.h"
#include "engine/full_turn.h"

// One examined candidate.
struct Candidate {
  double rc = 0;                  // the centre reconstructed, equal to the text's value
  char text[kCentreTextSize] = {};
  double score = 0;               // ScoreSlice of its slice, lower is better
  int page = -1;                  // its page in the order the pages were written
};

// The candidate at rc, rounded to its printed text.
Candidate MakeCandidate(double rc);

// The best centre among candidates of equal spacing `step` sorted by rc: the
// lowest score (the first of equal ones), moved to the vertex of the parabola
// through it and its neighbours when it has both.
double BestCentre(std::span<const Candidate> sorted, double step);

// Where the scores decide, their curve has a clear minimum when the lowest of the
// candidates sorted by rc has a neighbour on both sides, the lower neighbour lies
// at least kMinScoreRise (relative) above it, and the lowest score is at most
// kMaxClearScore: slices of samples score 1 to about 2.5, while a slice of little
// but noise, whose sum is small against its magnitude, scores tens.
inline constexpr double kMinScoreRise = 1e-4;
inline constexpr double kMaxClearScore = 5.0;
bool ScoresClear(std::span<const Candidate> sorted);

// Radius of the disc the slices of centres first_rc .. last_rc (ascending) are
// scored on: the smallest region of reconstruction among them (a half turn's
// reaches the nearer end of the row, a full turn's is the disc it sees, radius
// max(rc, n-1-rc)).
double SharedRadius(int n, double first_rc, double last_rc, Turn turn);
// Edge of the widest page among centres first_rc .. last_rc: n for a half turn,
// the largest W for a full turn (0 when one does not fit an int).
int WidestPage(int n, double first_rc, double last_rc, Turn turn);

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
  // False for pages that keep nothing (only the centre is wanted): the automatic
  // form then reconstructs no slice in full.
  virtual bool Kept() const { return true; }

 protected:
  ~CandidatePages() = default;
};

// Scores the slices it is given and hands each to the pages; without pages, it
// scores previews: slices of one row in row_stride (SliceAtCentres::Reconstruct),
// on those rows.
class ScoreAndStore final : public CentreSink {
 public:
  explicit ScoreAndStore(CandidatePages* pages, int row_stride = 1) : pages_(pages), row_stride_(row_stride) {}
  void SetRadius(double radius) { radius_ = radius; }
  void Batch(Candidate* first) { batch_ = first; }
  int RowStride() const { return row_stride_; }
  void Take(int i, const float* const* slice, int size) override {
    Candidate& c = batch_[i];
    c.score = ScoreSlice(slice, size, radius_, row_stride_);
    if (pages_ == nullptr) return;
    char description[512];  // the stack keeps the first kDescriptionSize bytes
    std::snprintf(description, sizeof description, "RC=%s\tscore=%.8f", c.text, c.score);
    c.page = pages_->AddSizedPage(slice, size, description);
  }

 private:
  double radius_ = 0;
  CandidatePages* pages_;
  int row_stride_;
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
    engine.Reconstruct(std::span<const double>(rcs.data() + first, static_cast<std::size_t>(count - first)), sink,
                       sink.RowStride());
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
  // The examined candidates by ascending rc (after Sort).
  std::span<const Candidate> Sorted() const { return {sorted.data(), static_cast<std::size_t>(count)}; }
};
