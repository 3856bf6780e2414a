// The automatic form's search: candidates on a grid around the estimate that
// leads, walked until their scores have a minimum, then the estimate or the
// scores' refined best as the centre.
#pragma once

#include "centre/candidate_scores.h"
#include "centre/centre_estimates.h"

// Candidate spacing of the automatic form, and how far (in steps) it may walk from
// the grid point nearest the sinogram estimate.
inline constexpr double kAutoStep = 0.5;
inline constexpr int kAutoFirst = 5;  // candidates examined at first, around the estimate
inline constexpr int kAutoReach = 12;
inline constexpr int kScoredReach = 4;
// The finer grid that refines the scores' best centre when the estimate is not used.
inline constexpr double kFineStep = 0.1;
inline constexpr int kFineCount = 5;
// The candidates the automatic form examines at most.
inline constexpr int kAutoCapacity = 2 * kAutoReach + 1 + kFineCount;

// The centre where only the centroid fit is usable: the estimate where it is
// trusted and the scores confirm it (it lies within kAutoStep of their best centre
// and is a valid centre of an n-channel row to two decimals), else the scores'
// best centre. The estimate is the finer measure when its premises hold; the
// scores catch it when they do not.
double ChooseCentre(const CentroidFit& fit, double best, int n);

// Why the scores' word is in doubt where they decide.
enum class Doubt { kNone, kNoClearMinimum, kOverruled };

// Candidates on a grid of kAutoStep around the lead's start, five at first, then
// one more beyond whichever end holds the lowest score, until the lowest score
// has a neighbour on both sides (or the walk reaches kAutoReach steps or the end
// of the row). The agreeing estimates and the seam estimate are the centre
// whatever the scores; the centroid fit alone needs their confirmation; without
// an estimate the scores decide, refined by up to kFineCount candidates kFineStep
// apart around their best. Returns the centre; *doubt tells why the finder is
// unsure of the scores' word.
double SearchAutomatically(const CentroidFit& fit, const Lead& lead, const MirrorFit& mirror, int n, Turn turn,
                           SliceAtCentres& engine, ScoreAndStore& sink, CandidateTable& table, Doubt* doubt);
