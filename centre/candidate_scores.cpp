// What the candidates' scores say, and the disc and pages they share.
#include "centre/candidate_scores.h"

#include <limits>

Candidate MakeCandidate(double rc) {
  Candidate c;
  CentreText(rc, c.text);
  c.rc = CentreValue(c.text);
  return c;
}

double BestCentre(std::span<const Candidate> sorted, double step) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < sorted.size(); ++i)
    if (sorted[i].score < sorted[best].score) best = i;
  if (best == 0 || best + 1 == sorted.size()) return sorted[best].rc;
  return sorted[best].rc +
         step * ParabolaVertex(sorted[best - 1].score, sorted[best].score, sorted[best + 1].score);
}

bool ScoresClear(std::span<const Candidate> sorted) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < sorted.size(); ++i)
    if (sorted[i].score < sorted[best].score) best = i;
  if (best == 0 || best + 1 == sorted.size()) return false;
  const double at = sorted[best].score, rise = std::min(sorted[best - 1].score, sorted[best + 1].score) - at;
  // Written so that NaN and infinite scores fail.
  return at > 0 && at <= kMaxClearScore && rise >= kMinScoreRise * at;
}

double SharedRadius(int n, double first_rc, double last_rc, Turn turn) {
  if (turn == Turn::kHalf) return std::min(RegionRadius(n, first_rc), RegionRadius(n, last_rc));
  // max(rc, n-1-rc) is smallest at the middle of the row, else at the end nearer it.
  const double middle = (n - 1) * 0.5;
  const double nearest = std::clamp(middle, first_rc, last_rc);
  return std::max(nearest, (n - 1) - nearest);
}

int WidestPage(int n, double first_rc, double last_rc, Turn turn) {
  if (turn == Turn::kHalf) return n;
  // W grows with the distance from the middle: the widest is at an end.
  return std::max(FullTurnLayout(n, first_rc, std::numeric_limits<int>::max()).width,
                  FullTurnLayout(n, last_rc, std::numeric_limits<int>::max()).width);
}
