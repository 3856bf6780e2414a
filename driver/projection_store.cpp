// The projection store: filled from the projection input on several threads,
// then read by the slice loop one slice at a time.
#include "driver/projection_store.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/checked_size.h"
#include "common/error.h"
#include "common/huge_pages.h"
#include "driver/progress.h"
#include "engine/kernels.h"
#include "input/rhp.h"

KeptRows WorkOutKeptRows(int layer1, int layer2, double Dz, int height) {
  KeptRows k;
  const double lowest_shift = std::floor(0.5 - std::fabs(Dz));
  k.kfirst = static_cast<int>(std::max(0.0, layer1 + lowest_shift));
  k.klast = std::min(layer2, height - 1);
  k.nkept = std::max(0, k.klast - k.kfirst + 1);
  return k;
}

int ViewShift(double Dz, int nviews, int j) {
  const double c = Dz >= 0 ? 0.5 : 0.5 + Dz;
  const double step = Dz / nviews;
  return static_cast<int>(std::floor(c - j * step));
}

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

namespace {

// One reading thread's share: views first, first + step, ... in ascending order.
struct ReadShare {
  const HiPicScan* scan;
  const KeptRows* kept;
  float* data;           // the block the rows go to
  std::uint16_t* raw;    // this thread's scratch: nkept rows of raw pixels
  Progress* progress;    // told of each view read, or null
  MinusLnRowFn minus_ln_row;
  int first, step;
  int failed;            // first view of the share that could not be read, or -1
};

void* ReadViews(void* arg) {
  ReadShare& share = *static_cast<ReadShare*>(arg);
  const HiPicScan& scan = *share.scan;
  const std::size_t width = static_cast<std::size_t>(scan.width);
  const std::size_t stride = static_cast<std::size_t>(scan.nviews) * width;
  const std::size_t nkept = static_cast<std::size_t>(share.kept->nkept);
  for (int j = share.first; j < scan.nviews; j += share.step) {
    // Row r of view j is the (r * nviews + j)-th run of width floats.
    float* out = nkept ? share.data + static_cast<std::size_t>(j) * width : nullptr;
    if (!ReadHiPicRows(&scan, j, share.kept->kfirst, share.kept->nkept, share.raw, out, stride)) {
      share.failed = j;
      break;
    }
    for (std::size_t r = 0; r < nkept; ++r) share.minus_ln_row(out + r * stride, width);
    if (share.progress) share.progress->Advance();
  }
  return nullptr;
}

}  // namespace

int ReadKeptRows(const HiPicScan* scan, const KeptRows& kept, float* data, std::uint16_t* raw, int nthreads,
                 Progress* progress) {
  const std::size_t scratch = static_cast<std::size_t>(kept.nkept) * static_cast<std::size_t>(scan->width);
  std::vector<ReadShare> shares;
  std::vector<pthread_t> threads(static_cast<std::size_t>(nthreads));
  const MinusLnRowFn minus_ln_row = DefaultKernels().minusLnRow;
  for (int t = 0; t < nthreads; ++t)
    shares.push_back(ReadShare{scan, &kept, data, raw + t * scratch, progress, minus_ln_row, t, nthreads, -1});
  // Threads 1 .. n-1 run beside the calling thread, which reads share 0.
  for (int t = 1; t < nthreads; ++t)
    if (pthread_create(&threads[t], nullptr, ReadViews, &shares[t]) != 0)
      Error("multi-threading initialization error.");
  ReadViews(&shares[0]);
  for (int t = 1; t < nthreads; ++t)
    if (pthread_join(threads[t], nullptr) != 0) Error("multi-threading termination error.");
  // Every view before the first failing one has been read, whatever the thread
  // count, so the failing view is the one a single thread meets first.
  int failed = -1;
  for (const ReadShare& share : shares)
    if (share.failed >= 0 && (failed < 0 || share.failed < failed)) failed = share.failed;
  return failed;
}

void ProjectionStore::Fill(HiPicScan* scan, int nthreads, Progress* progress) {
  const std::size_t scratch = static_cast<std::size_t>(kept_.nkept) * static_cast<std::size_t>(scan->width);
  std::unique_ptr<std::uint16_t[]> raw;
  try {
    raw = std::make_unique_for_overwrite<std::uint16_t[]>(CheckedProduct(scratch, static_cast<std::size_t>(nthreads)));
  } catch (const std::bad_alloc&) {
    Error("memory allocation error.");
  }
  if (progress) progress->Begin("views read", scan->nviews);
  const int failed = ReadKeptRows(scan, kept_, rows_.data(), raw.get(), nthreads, progress);
  if (progress) progress->End();
  if (failed >= 0) ReportViewError(scan, failed);
}

int ProjectionStore::Gather(int i, float* const* P) {
  const std::size_t bytes = static_cast<std::size_t>(width_) * sizeof(float);
  for (int j = 0; j < nviews_; ++j) {
    const long long row = static_cast<long long>(i) + ViewShift(Dz_, nviews_, j);
    if (row >= kept_.kfirst && row <= kept_.klast)
      std::memcpy(P[j], Row(static_cast<int>(row - kept_.kfirst), j), bytes);
    else
      std::memset(P[j], 0, bytes);
  }
  return -1;
}
