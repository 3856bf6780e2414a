// The run of quelmo_centre. Everything happens on the main thread apart from the
// engine's workers and the reading threads: scan and checks, the row's sinogram,
// then candidate after candidate reconstructed, scored and written as a page, then
// the stack completed on the disk, the lines printed and the stack renamed.
#include "centre/centre_search.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "centre/centre_lead.h"
#include "centre/centre_metrics.h"
#include "centre/centre_rows.h"
#include "centre/mirror_fit.h"
#include "centre/slice_at_centres.h"
#include "common/error.h"
#include "common/pending_file.h"
#include "input/open_scan.h"
#include "input/scan.h"
#include "output/float_stack.h"
#include "output/tiff_directory.h"
#include "settings/environment.h"
#include "settings/memory_budget.h"
#include "settings/run_settings.h"
#include "store/projection_store.h"
#include "store/slab_plan.h"

namespace {

Candidate MakeCandidate(double rc) {
  Candidate c;
  CentreText(rc, c.text);
  c.rc = CentreValue(c.text);
  return c;
}

// The program's pages: the stack on the disk.
class StackPages final : public CandidatePages {
 public:
  explicit StackPages(FloatStack* stack) : stack_(stack) {}
  int AddPage(const float* const* slice, const char* description) override {
    return stack_->AddPage(slice, description);
  }
  int AddSizedPage(const float* const* slice, int size, const char* description) override {
    return stack_->AddPage(slice, size, size, description);
  }

 private:
  FloatStack* stack_;
};

// The grid of the automatic form: g0 + k kAutoStep for |k| <= kAutoReach, where
// the centre is inside the row.
struct AutoGrid {
  double g0;
  int n;
  Candidate At(int k) const { return MakeCandidate(g0 + k * kAutoStep); }
  bool Valid(int k) const { return k >= -kAutoReach && k <= kAutoReach && CentreInRow(At(k).rc, n); }
};

// The automatic form: candidates on a grid of kAutoStep around the sinogram
// estimate, five at first, then one more beyond whichever end holds the lowest
// score, until the lowest score has a neighbour on both sides (or the walk reaches
// kAutoReach steps or the end of the row). Where that confirms a trusted estimate,
// the estimate is the centre; otherwise up to kFineCount candidates kFineStep
// apart around the scores' best centre refine it, and their best is the centre.
//
// The lead (see centre_lead.h) decides where the grid lies and who has the last
// word: the agreeing estimates and the seam estimate are the centre whatever the
// scores; the centroid fit alone needs their confirmation; without an estimate
// the scores decide. *doubt tells why the finder is unsure of the scores' word.
double SearchAutomatically(const CentroidFit& fit, const Lead& lead, const MirrorFit& mirror, int n, Turn turn,
                           SliceAtCentres& engine, ScoreAndStore& sink, CandidateTable& table, Doubt* doubt) {
  AutoGrid grid{std::round(lead.start / kAutoStep) * kAutoStep, n};
  grid.g0 = std::clamp(grid.g0, kAutoStep, std::max(kAutoStep, (n - 1) - kAutoStep));
  if (!grid.Valid(0)) Error(kBadCentre);  // a row too short for any grid centre

  int reach_lo = 0, reach_hi = 0;
  while (grid.Valid(reach_lo - 1)) --reach_lo;
  while (grid.Valid(reach_hi + 1)) ++reach_hi;
  // Scored on the disc shared by the candidates within kScoredReach steps of the
  // estimate, where the lowest score normally lies: a smaller disc would cut more of
  // a large object, whose part inside then changes with the candidate. Candidates
  // further out lose a thin ring of their slice to it.
  const int disc_lo = std::max(reach_lo, -kScoredReach), disc_hi = std::min(reach_hi, kScoredReach);
  sink.SetRadius(SharedRadius(n, grid.At(disc_lo).rc, grid.At(disc_hi).rc, turn));

  int lo = std::max(-kAutoFirst / 2, reach_lo), hi = std::min(kAutoFirst / 2, reach_hi);
  for (int k = lo; k <= hi; ++k) table.entries[table.count++] = grid.At(k);
  table.Examine(0, engine, sink);
  for (;;) {
    table.Sort();
    int best = 0;
    for (int i = 1; i < table.count; ++i)
      if (table.sorted[i].score < table.sorted[best].score) best = i;
    int next;
    if (best == 0 && lo > reach_lo) {
      next = --lo;
    } else if (best == table.count - 1 && hi < reach_hi) {
      next = ++hi;
    } else {
      break;
    }
    table.entries[table.count++] = grid.At(next);
    table.Examine(table.count - 1, engine, sink);
  }
  const double coarse = BestCentre(std::span<const Candidate>(table.sorted.data(), table.count), kAutoStep);
  if (lead.kind == LeadKind::kBoth) return fit.centre;
  if (lead.kind == LeadKind::kMirror) return mirror.centre;
  const double chosen = ChooseCentre(fit, coarse, kAutoStep, n);
  if (chosen != coarse) return chosen;
  {
    const std::span<const Candidate> walked(table.sorted.data(), static_cast<std::size_t>(table.count));
    if (!ScoresClear(walked))
      *doubt = Doubt::kNoClearMinimum;
    else if (lead.kind == LeadKind::kCentroid)
      *doubt = Doubt::kOverruled;
  }

  // The fine grid around the coarse best, inside the walk's reach; points the
  // coarse grid already holds are not reconstructed again.
  const double f0 = std::round(coarse / kFineStep) * kFineStep;
  const double first_rc = grid.At(lo).rc, last_rc = grid.At(hi).rc;
  Candidate fine[kFineCount];
  int count = 0;
  const int fresh = table.count;
  for (int k = -kFineCount / 2; k <= kFineCount / 2; ++k) {
    const Candidate c = MakeCandidate(f0 + k * kFineStep);
    if (c.rc < first_rc || c.rc > last_rc) continue;
    const Candidate* held = nullptr;
    for (int i = 0; i < fresh; ++i)
      if (table.entries[i].rc == c.rc) held = &table.entries[i];
    if (held) {
      fine[count++] = *held;
    } else {
      table.entries[table.count++] = c;
      fine[count++] = c;
    }
  }
  table.Examine(fresh, engine, sink);
  for (int i = 0, j = fresh; i < count; ++i)  // the new scores, in the same order
    if (j < table.count && table.entries[j].rc == fine[i].rc) fine[i] = table.entries[j++];
  table.Sort();
  return BestCentre(std::span<const Candidate>(fine, count), kFineStep);
}

}  // namespace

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

std::uint64_t CentreFixedBytes(const RunSettings& settings, const SliceAtCentres& engine, int n, int m) {
  std::uint64_t bytes = engine.WorkspaceBytes();
  try {
    if (settings.rings.on()) bytes += RingScratchBytes(n, m);
  } catch (const std::bad_alloc&) {
    Error("memory allocation error.");
  }
  return bytes;
}

void RemoveCentreRings(const RingRemoval& rings, float* const* P, int n, int m) {
  if (!rings.on()) return;
  const std::unique_ptr<RingScratch> scratch = RingScratch::Make(n, m);
  if (!scratch) Error("memory allocation error.");
  RemoveRings(rings, P, n, m, *scratch);
}

bool NameTakenByFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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

std::string UnsureText(const CentroidFit& fit, const Lead& lead, const MirrorFit& mirror, Doubt doubt, double centre,
                       int n) {
  char why[160];
  double lo = centre - 2, hi = centre + 2;
  if (lead.disagree) {
    std::snprintf(why, sizeof why, "the sinogram estimates disagree (%.2f, %.2f)", mirror.centre, fit.centre);
    lo = std::min(mirror.centre, fit.centre) - 1;
    hi = std::max(mirror.centre, fit.centre) + 1;
  } else if (doubt == Doubt::kNoClearMinimum) {
    std::snprintf(why, sizeof why, "the scores have no clear minimum");
  } else if (doubt == Doubt::kOverruled) {
    std::snprintf(why, sizeof why, "the scores set the sinogram estimate (%.2f) aside", fit.centre);
  } else {
    return std::string();
  }
  lo = std::max(lo, 0.5);
  hi = std::min(hi, n - 1.5);
  char text[512];
  std::snprintf(text, sizeof text,
                "unsure of the centre: %s; look at the stack, or try the scan form around it: "
                "quelmo_centre HiPic/ slice %.1f %.1f 0.1 TG/",
                why, std::floor(lo * 10) / 10, std::ceil(hi * 10) / 10);
  return text;
}

void WarnIfUnsure(const CentroidFit& fit, const Lead& lead, const MirrorFit& mirror, Doubt doubt, double centre,
                  int n) {
  const std::string text = UnsureText(fit, lead, mirror, doubt, centre, n);
  if (!text.empty()) std::fprintf(stderr, "%s\n", text.c_str());
}

double ChooseCentre(const CentroidFit& fit, double best, double step, int n) {
  if (!EstimateTrusted(fit)) return best;
  char text[kCentreTextSize];
  std::snprintf(text, sizeof text, "%.2f", fit.centre);
  if (std::fabs(fit.centre - best) <= std::max(kAutoStep, step) && CentreInRow(CentreValue(text), n))
    return fit.centre;
  return best;
}

void CentreLineText(double centre, int n, double lo, double hi, char* text) {
  // The centre rounded, then the hundredth beyond it on the side of the centre,
  // then the one on the other side: the first inside the row and the range wins,
  // else the first inside the row.
  char options[3][kCentreTextSize];
  std::snprintf(options[0], kCentreTextSize, "%.2f", centre);
  const double rounded = CentreValue(options[0]);
  const double toward = centre < rounded ? -0.01 : 0.01;
  std::snprintf(options[1], kCentreTextSize, "%.2f", rounded + toward);
  std::snprintf(options[2], kCentreTextSize, "%.2f", rounded - toward);
  for (const bool in_range : {true, false}) {
    for (const auto& option : options) {
      const double v = CentreValue(option);
      if (CentreInRow(v, n) && (!in_range || (v >= lo && v <= hi))) {
        std::memcpy(text, option, kCentreTextSize);
        return;
      }
    }
  }
  // Not a number, or beyond the row (never met): the nearer end's centre.
  std::snprintf(text, kCentreTextSize, "%.2f", centre >= (n - 1) * 0.5 ? (n - 1) - 0.01 : 0.01);
}

bool EstimateTrusted(const CentroidFit& fit) {
  return std::isfinite(fit.centre) && fit.mass_spread <= kMaxMassSpread && fit.residual <= kMaxResidual &&
         fit.edge <= kMaxEdge;
}

double BestCentre(std::span<const Candidate> sorted, double step) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < sorted.size(); ++i)
    if (sorted[i].score < sorted[best].score) best = i;
  if (best == 0 || best + 1 == sorted.size()) return sorted[best].rc;
  return sorted[best].rc +
         step * ParabolaVertex(sorted[best - 1].score, sorted[best].score, sorted[best + 1].score);
}

int CandidateCapacity(const CentreArgs& args) { return args.scan ? args.count : 2 * kAutoReach + 1 + kFineCount; }

CentreFound SearchCentre(const CentreArgs& args, int n, int m, SliceAtCentres& engine, CandidateTable& table,
                         CandidatePages& pages, Turn turn) {
  float* const* P = engine.Sinogram();
  CentreFound found;
  // The centroids' sinusoid is fitted over a half turn's angles: a full turn's
  // sinogram leaves the fit empty (never trusted) and the overlap estimate leads.
  if (turn == Turn::kHalf) found.fit = FitCentroids(P, n, m);
  const CentroidFit& fit = found.fit;
  ScoreAndStore sink(&pages);
  double centre;
  if (args.scan) {
    for (int k = 0; k < args.count; ++k) table.entries[table.count++] = MakeCandidate(args.rc1 + k * args.step);
    sink.SetRadius(SharedRadius(n, table.entries[0].rc, table.entries[args.count - 1].rc, turn));
    table.Examine(0, engine, sink);
    table.Sort();
    // The user chose the candidates: the centre stays within RC1 RC2, where the
    // scores' best centre lies.
    const double best = BestCentre(std::span<const Candidate>(table.sorted.data(), table.count), args.step);
    centre = ChooseCentre(fit, best, args.step, n);
    found.estimate_outside = EstimateTrusted(fit) && !(fit.centre >= args.rc1 && fit.centre <= args.rc2);
    if (found.estimate_outside) centre = best;
    if (turn == Turn::kFull) {
      // The scores are a weak guide for full turns: a usable overlap estimate inside
      // RC1 RC2 is the centre.
      const MirrorFit overlap = FitFullTurnMirror(P, n, m);
      if (MirrorUsable(overlap) && overlap.centre >= args.rc1 && overlap.centre <= args.rc2) centre = overlap.centre;
    }
  } else {
    found.mirror = turn == Turn::kHalf ? FitMirror(P, n, m) : FitFullTurnMirror(P, n, m);
    found.lead = ChooseLead(fit, *found.mirror, n);
    // Without a centroid fit, a full turn's walk starts at the overlap estimate
    // even where it is not usable, rather than at the middle of the row.
    if (turn == Turn::kFull && found.lead->kind == LeadKind::kScores && CentreInRow(found.mirror->centre, n))
      found.lead->start = found.mirror->centre;
    centre = SearchAutomatically(fit, *found.lead, *found.mirror, n, turn, engine, sink, table, &found.doubt);
  }
  if (!std::isfinite(centre)) centre = table.sorted[0].rc;  // never met: scores give a finite vertex
  if (args.scan) {
    CentreLineText(centre, n, args.rc1, args.rc2, found.text);
  } else {
    CentreLineText(centre, n, -HUGE_VAL, HUGE_VAL, found.text);
  }
  found.centre = centre;
  found.sorted = std::span<const Candidate>(table.sorted.data(), static_cast<std::size_t>(table.count));
  return found;
}

int RunCentre(int argc, char** argv) {
  if (!CentreWordCountOk(argc)) Error(kCentreUsage);
  // A closed standard output would hand its descriptor to the first file opened
  // (the stack among them), and the lines would land in it.
  if (fcntl(STDOUT_FILENO, F_GETFD) < 0) Error("standard output write error.");
  if (argc == 5) return RunCentreRows(argc, argv);  // the rows form
  SetUpSignalsForOutput();
  const Environment environment = ReadEnvironment();
  std::unique_ptr<ViewSource> source = OpenScan(argv[1], SourceSettingsOf(environment));
  const CentreArgs args = CheckCentreArguments(argc, argv, source->Width(), source->Height(), source->Views());
  const RunSettings settings = ReadRunSettings(environment, source->Views(), source->RecordedAngles());
  auto scan = std::make_unique<Scan>(std::move(source), settings.angles.views);
  const int n = scan->width(), m = scan->views();

  // One slice in flight: its shares on at most QUELMO_CORES threads, as quelmo runs them.
  const std::unique_ptr<SliceAtCentres> engine =
      SliceAtCentres::Make(n, m, settings.shares, std::max(1, std::min(settings.shares, settings.cores)),
                           *settings.kernels, settings.turn);
  if (!engine) Error("memory allocation error.");
  float* const* P = engine->Sinogram();
  std::optional<FloatStack> stack;
  const int capacity = CandidateCapacity(args);
  std::optional<CandidateTable> table;
  try {
    table.emplace(capacity);
  } catch (const std::bad_alloc&) {
    Error("memory allocation error.");
  }
  {
    // The one image row, kept from every view as quelmo keeps it (no drift), within
    // the memory budget as quelmo's would be.
    SlabPlan plan;
    if (!PlanSlabs(args.slice, args.slice, 0.0, scan->height(), n, m, settings.shares, scan->ScratchBytesPerRow(),
                   MemoryBudget(settings.memory, settings.job_memory, CentreFixedBytes(settings, *engine, n, m)), &plan))
      Error("memory allocation error.");
    ProjectionStore store = ObtainProjectionStore(plan.slabs[0].kept, 0.0, m, n);
    // Opened before the views are read, so that an output directory that cannot
    // take the stack, or a stack whose sure pages pass 4 GiB, is reported at once:
    // the scan form writes all its candidates, the automatic form at least its
    // first ones (more only where its walk goes on).
    // A full turn's pages are W x W, W of their centre: the scan form's widest page
    // stands for all of them, the automatic form's narrowest (n) for its first ones.
    const int sure_pages = args.scan ? args.count : std::min(kAutoFirst, 2 * n - 3);
    const int widest =
        args.scan ? WidestPage(n, args.rc1, args.rc1 + (args.count - 1) * args.step, settings.turn) : n;
    if (widest == 0 || !FloatStack::Addressable(widest, widest, sure_pages) || NameTakenByFolder(args.stack_path))
      NotStored(args.stack_path.c_str());
    stack.emplace(args.stack_path, n, n, capacity);
    Progress progress(settings.progress);
    store.RepairPixels(settings.rings.on());
    store.Fill(*scan, settings.shares, settings.kernels->minusLnRow, &progress);
    scan.reset();
    store.Gather(args.slice, P);
    RemoveCentreRings(settings.rings, P, n, m);
  }
  StackPages stack_pages(&*stack);
  const CentreFound found = SearchCentre(args, n, m, *engine, *table, stack_pages, settings.turn);

  // The stack is completed on the disk, then the lines are printed, then the stack
  // gets its name: a run that cannot write either leaves no stack, and only the
  // rename (which fails on a folder that has taken the name) follows the lines.
  const std::span<const Candidate> sorted = found.sorted;
  {
    std::vector<int> pages;
    for (const Candidate& c : sorted) pages.push_back(c.page);
    stack->Complete(pages);
  }
  if (NameTakenByFolder(args.stack_path)) NotStored(args.stack_path.c_str());
  for (const Candidate& c : sorted) std::printf("%s\t%.8f\n", c.text, c.score);
  std::printf("centre\t%s\n", found.text);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) Error("standard output write error.");
  // Said once the lines are out, so that a failed run still ends with its one line.
  if (found.lead) WarnIfUnsure(found.fit, *found.lead, *found.mirror, found.doubt, found.centre, n);
  stack->Commit();
  stack.reset();
  if (found.estimate_outside)
    std::fprintf(stderr, "sinogram estimate %.2f lies outside RC1 RC2: centre from the scores.\n", found.fit.centre);
  return 0;
}
