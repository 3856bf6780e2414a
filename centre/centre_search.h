// The search of one row's sinogram, automatic or scan form: reconstructs, scores
// and hands to the pages the candidates of its lines, and returns the centre line's
// value with what the run says about it. Used by quelmo_centre and the Python module.
#pragma once

#include <optional>
#include <span>

#include "centre/automatic_search.h"
#include "centre/candidate_scores.h"
#include "centre/centre_args.h"
#include "centre/centre_estimates.h"
#include "centre/centre_messages.h"
#include "centre/mirror_fit.h"
#include "centre/slice_at_centres.h"
#include "engine/full_turn.h"

// The pages a search of args writes at most.
int CandidateCapacity(const CentreArgs& args);

// Room for a search's candidates, obtained before the views are read: those
// reconstructed in full (its pages) and the automatic form's previews. Throws
// std::bad_alloc when it cannot be obtained.
struct SearchTables {
  explicit SearchTables(const CentreArgs& args)
      : pages(CandidateCapacity(args)), previews(args.scan ? 0 : kAutoCapacity) {}
  CandidateTable pages;
  CandidateTable previews;
};

// What a search found on one sinogram.
struct CentreFound {
  double centre = 0;                // the centre before its line's rounding
  char text[kCentreTextSize] = {};  // the centre line's value
  std::span<const Candidate> sorted;  // the pages' candidates by ascending rc (in the tables)
  CentroidFit fit;
  std::optional<MirrorFit> mirror;  // the sinogram estimates (half turns; a full turn's overlap)
  std::optional<Lead> lead;
  Doubt doubt = Doubt::kNone;       // the automatic form's
  ScanNote note = ScanNote::kNone;  // the scan form's, about `estimate`
  double estimate = 0;
};

// The search of args (automatic or scan form) on the sinogram already in
// engine.Sinogram() (m views of n channels), its sinogram estimates taken from
// estimated_from (that sinogram, or the mean of the rows around it:
// centre/estimate_rows.h): the slice of every candidate
// reconstructed in full goes to pages (the automatic form makes none for pages that
// keep nothing), its lines' values come back. Prints nothing; a failure goes the
// way of every failure (common/error.h).
// With turn full the engine must be made for full turns (slices W x W).
CentreFound SearchCentre(const CentreArgs& args, int n, int m, SliceAtCentres& engine,
                         const float* const* estimated_from, SearchTables& tables, CandidatePages& pages,
                         Turn turn = Turn::kHalf);
