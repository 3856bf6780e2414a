// The projection store: filled from the projection input on several threads,
// then read by the slice loop one slice at a time.
#include "store/projection_store.h"

#include <cstdint>
#include <memory>
#include <new>

#include "common/checked_size.h"
#include "common/error.h"
#include "common/huge_pages.h"
#include "common/progress.h"
#include "input/rhp.h"
#include "store/gather.h"
#include "store/read_rows.h"

ProjectionStore::ProjectionStore(const KeptRows& kept, double Dz, int nviews, int width)
    : kept_(kept),
      Dz_(Dz),
      nviews_(nviews),
      width_(width),
      rows_(CheckedProduct(static_cast<std::size_t>(kept.nkept), static_cast<std::size_t>(nviews)),
            static_cast<std::size_t>(width)) {
  PreferHugePages(rows_.data(), rows_.nrows() * rows_.ncols() * sizeof(float));
}

ProjectionStore ObtainProjectionStore(const KeptRows& kept, double Dz, int nviews, int width) {
  try {
    return ProjectionStore(kept, Dz, nviews, width);
  } catch (const std::bad_alloc&) {
    Error("memory allocation error.");
  }
}

void ProjectionStore::Fill(HiPicScan* scan, int nthreads, MinusLnRowFn minus_ln_row, Progress* progress) {
  const std::size_t scratch = static_cast<std::size_t>(kept_.nkept) * static_cast<std::size_t>(scan->width);
  std::unique_ptr<std::uint16_t[]> raw;
  try {
    raw = std::make_unique_for_overwrite<std::uint16_t[]>(CheckedProduct(scratch, static_cast<std::size_t>(nthreads)));
  } catch (const std::bad_alloc&) {
    Error("memory allocation error.");
  }
  if (progress) progress->Begin("views read", scan->nviews);
  const int failed = ReadKeptRows(scan, kept_, rows_.data(), raw.get(), nthreads, minus_ln_row, progress);
  if (progress) progress->End();
  if (failed >= 0) ReportViewError(scan, failed);
}

int ProjectionStore::Gather(int i, float* const* P) {
  ::Gather(rows_.data(), kept_, Dz_, nviews_, width_, i, P);
  return -1;
}
