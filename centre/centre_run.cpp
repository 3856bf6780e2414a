// The run of the automatic and scan forms. Everything happens on the main thread
// apart from the engine's workers and the reading threads.
#include "centre/centre_run.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "centre/centre_search.h"
#include "centre/centre_stack.h"
#include "centre/estimate_rows.h"
#include "centre/row_sinogram.h"
#include "common/error.h"
#include "common/progress.h"

int RunCentreSearch(const CentreArgs& args, const CentreSettings& settings, std::unique_ptr<Scan> scan) {
  const RunSettings& run = settings.run;
  const int n = scan->width(), m = scan->views();
  const std::unique_ptr<SliceAtCentres> engine =
      SliceAtCentres::Make(n, m, run.shares, settings.threads, *run.kernels, run.turn);
  if (!engine) Error("memory allocation error.");
  const int capacity = CandidateCapacity(args);
  const EstimateRows rows = EstimateRowsOf(args.slice, scan->height());
  std::optional<SearchTables> tables;
  std::optional<RingStep> rings;
  std::optional<MeanSinogram> mean;  // where the estimates take more rows than the slice's
  try {
    tables.emplace(args);
    rings.emplace(run.rings, n, m);
    if (rows.count() > 1) mean.emplace(n, m);
  } catch (const std::bad_alloc&) {
    Error("memory allocation error.");
  }
  std::optional<FloatStack> stack;
  const float* const* estimated_from = nullptr;
  {
    const std::uint64_t fixed = CentreFixedBytes(run, *engine, n, m) + (mean ? MeanSinogram::Bytes(n, m) : 0);
    ProjectionStore store = RowStore(*scan, rows, run, fixed);
    // The scan form writes all its candidates, the automatic form at least the
    // centre's page (more only where it is unsure). A full turn's pages are W x W,
    // W of their centre: the scan form's widest page stands for all of them, the
    // automatic form's narrowest (n) for the centre's.
    const int sure_pages = args.scan ? args.count : 1;
    const int widest = args.scan ? WidestPage(n, args.rc1, args.rc1 + (args.count - 1) * args.step, run.turn) : n;
    OpenCentreStack(args.stack_path, n, widest, sure_pages, capacity, &stack);
    Progress progress(run.progress);
    estimated_from = ReadSliceRows(*scan, args.slice, rows, run, store, *rings, mean ? &*mean : nullptr,
                                   engine->Sinogram(), &progress);
    scan.reset();
  }
  StackPages stack_pages(&*stack);
  const CentreFound found = SearchCentre(args, n, m, *engine, estimated_from, *tables, stack_pages, run.turn);

  // The stack is completed on the disk, then the lines are printed, then the stack
  // gets its name: a run that cannot write either leaves no stack, and only the
  // rename (which fails on a folder that has taken the name) follows the lines.
  std::vector<int> pages;
  for (const Candidate& c : found.sorted) pages.push_back(c.page);
  CompleteCentreStack(*stack, pages, args.stack_path);
  for (const Candidate& c : found.sorted) std::printf("%s\t%.8f\n", c.text, c.score);
  std::printf("centre\t%s\n", found.text);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) Error("standard output write error.");
  if (!args.scan) WarnIfUnsure(found.fit, *found.lead, *found.mirror, found.doubt, found.centre, n);
  stack->Commit();
  stack.reset();
  SayScanNote(found.note, found.estimate, found.centre);
  return 0;
}
