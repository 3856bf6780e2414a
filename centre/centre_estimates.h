// The two sinogram estimates of the centre, whether each is usable, and which
// leads the automatic form (and the rows form, and the scan form's note).
//
// The centroid fit is the finer measure where its premises hold (the sample inside
// the row in every view); the seam of the half turn assumes nothing of the sample
// and stays right on samples wider than the row, stripes, zingers and low dose.
// Their errors come from different noise (the centroid fit's from what every view
// shares, such as the I0 images' noise; the seam's from the four views it
// compares), so where both are usable and agree, their mean is the centre; where
// only the seam is, the seam; where only the centroid fit is, the scores of reconstructed
// candidates must confirm it, as before; where neither is, the scores alone decide.
#pragma once

#include "centre/centre_metrics.h"
#include "centre/mirror_fit.h"

// The centroid fit is trusted when its premises visibly hold: the masses of the
// views agree within kMaxMassSpread and the centroids lie within kMaxResidual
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

// The seam estimate is usable when its measure at the centre is far below the
// median of the row's (depth) and no other centre more than kMirrorRivalDistance
// away comes close (rival). On the test scans the depth stays below 0.01 and the
// rival above 10; a scan without structure gives depths near 1 and rivals near 1.
// A lowest measure at an end of the examined centres is no minimum and not usable.
inline constexpr double kMirrorMaxDepth = 0.1;
inline constexpr double kMirrorMinRival = 2.0;
// Both usable: their mean is the centre when the two lie this close (in channels),
// else the seam estimate (what the cleaning of the views leaves of stripes and
// dead channels can move centroids by tenths of a channel); further apart than
// kEstimatesConflict they disagree. On noisy scans of 512 and 1024 channels the
// two lay up to 0.29 apart while each was within 0.19 of the axis, and their mean
// within 0.11.
inline constexpr double kEstimatesAgree = 0.3;
inline constexpr double kEstimatesConflict = 1.0;

bool MirrorUsable(const MirrorFit& fit);

enum class LeadKind {
  kBoth,      // both estimates usable and in agreement: their mean is the centre
  kCentroid,  // the centroid fit, when the scores confirm it
  kMirror,    // the seam estimate
  kScores,    // the scores alone
};

struct Lead {
  LeadKind kind = LeadKind::kScores;
  double start = 0;        // the estimate that leads, else where the candidates are centred
  bool disagree = false;   // both usable but further apart than kEstimatesConflict
};
Lead ChooseLead(const CentroidFit& centroid, const MirrorFit& mirror, int n);

// The value of the estimate that leads (the mean of both, the centroid fit's, the
// seam's); NaN when the scores lead.
double LeadEstimate(const Lead& lead);
