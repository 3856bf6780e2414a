// The automatic form's search: candidates on a grid around the estimate that
// leads, previewed and walked until their scores have a minimum, then the
// estimate or the scores' refined best as the centre; then the pages, the slices
// reconstructed in full.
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
// The candidates the automatic form previews at most.
inline constexpr int kAutoCapacity = 2 * kAutoReach + 1 + kFineCount;
// Its pages: the centre's slice, and where it is unsure the kAutoFirst grid
// candidates around it.
inline constexpr int kAutoPages = kAutoFirst + 1;

// A preview makes one row of the slice in PreviewStride(n): about kPreviewRows
// rows, each exactly as the whole slice has it, at about 1/stride of a slice's
// back projection. Rows of 2048 channels keep every 8th row, some 400 000 pixels
// of the disc: enough for the score's sums, whose differences between candidates
// come from arcs and doubled edges spread over the whole slice (on the test scans
// where the scores decide, 128 rows moved the centre by up to 3 channels where
// the whole slices' scores did by 0.4; 256 by 0.3). Rows below 2 kPreviewRows
// channels are previewed whole.
inline constexpr int kPreviewRows = 256;
inline int PreviewStride(int n) { return n / kPreviewRows > 1 ? n / kPreviewRows : 1; }

// The centre where only the centroid fit is usable: the estimate where it is
// trusted and the scores confirm it (it lies within kAutoStep of their best centre
// and is a valid centre of an n-channel row to two decimals), else the scores'
// best centre. The estimate is the finer measure when its premises hold; the
// scores catch it when they do not.
double ChooseCentre(const CentroidFit& fit, double best, int n);

// Why the scores' word is in doubt where they decide.
enum class Doubt { kNone, kNoClearMinimum, kOverruled };

// Whether the automatic form says it is unsure of its centre.
inline bool Unsure(const Lead& lead, Doubt doubt) { return lead.disagree || doubt != Doubt::kNone; }

// The agreeing estimates and the seam estimate are the centre whatever the scores,
// and nothing is previewed. Otherwise candidates on a grid of kAutoStep around the
// lead's start are previewed, five at first, then one more beyond whichever end
// holds the lowest score, until the lowest score has a neighbour on both sides (or
// the walk reaches kAutoReach steps or the end of the row). The centroid fit alone
// needs their confirmation; without an estimate the scores decide, refined by up to
// kFineCount previews kFineStep apart around their best. Returns the centre;
// *doubt tells why the finder is unsure of the scores' word. The previews go to
// `previews` (kAutoCapacity), scored but kept on no page.
double SearchAutomatically(const CentroidFit& fit, const Lead& lead, int n, Turn turn,
                           SliceAtCentres& engine, CandidateTable& previews, Doubt* doubt);

// The automatic form's pages, reconstructed in full and scored on the disc they
// share: the slice at `centre` (the centre line's value), and when the finder is
// unsure, so that its word can be checked by eye, also the kAutoFirst candidates
// of the grid of kAutoStep around it (inside the row). `table` holds kAutoPages.
void ExamineAutomaticPages(double centre, bool unsure, int n, Turn turn, SliceAtCentres& engine, ScoreAndStore& sink,
                           CandidateTable& table);
