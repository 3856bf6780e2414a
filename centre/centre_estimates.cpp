// Whether each sinogram estimate is usable, and which leads.
#include "centre/centre_estimates.h"

#include <cmath>
#include <limits>

#include "centre/centre_args.h"

bool EstimateTrusted(const CentroidFit& fit) {
  return std::isfinite(fit.centre) && fit.mass_spread <= kMaxMassSpread && fit.residual <= kMaxResidual &&
         fit.edge <= kMaxEdge;
}

bool MirrorUsable(const MirrorFit& fit) {
  // Written so that NaN fails every test.
  return std::isfinite(fit.centre) && fit.inside && fit.depth <= kMirrorMaxDepth && fit.rival >= kMirrorMinRival;
}

Lead ChooseLead(const CentroidFit& centroid, const MirrorFit& mirror, int n) {
  Lead lead;
  // Masses that disagree while the ends of the row stay empty mean rays that no
  // photon crossed (opaque parts): their -ln values are clamped in every view,
  // which the seam measure cannot tell from structure. The scores decide then.
  const bool opaque = centroid.mass_spread > kMaxMassSpread && centroid.edge <= kMaxEdge;
  const bool a = EstimateTrusted(centroid), b = !opaque && MirrorUsable(mirror);
  if (a && b) {
    if (std::fabs(centroid.centre - mirror.centre) <= kEstimatesAgree) {
      lead.kind = LeadKind::kBoth;
      lead.start = 0.5 * (centroid.centre + mirror.centre);
    } else {
      // Stripes, dead channels and zingers move centroids; the seam estimate
      // filters them out.
      lead.kind = LeadKind::kMirror;
      lead.start = mirror.centre;
      lead.disagree = std::fabs(centroid.centre - mirror.centre) > kEstimatesConflict;
    }
  } else if (b) {
    lead.kind = LeadKind::kMirror;
    lead.start = mirror.centre;
  } else if (a) {
    lead.kind = LeadKind::kCentroid;
    lead.start = centroid.centre;
  } else {
    // The grid then starts at the centroid fit all the same, else the middle.
    lead.start = CentreInRow(centroid.centre, n) ? centroid.centre : (n - 1) * 0.5;
  }
  return lead;
}

double LeadEstimate(const Lead& lead) {
  return lead.kind == LeadKind::kScores ? std::numeric_limits<double>::quiet_NaN() : lead.start;
}
