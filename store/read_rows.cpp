// Reading the kept rows of every view on several threads.
#include "store/read_rows.h"

#include <pthread.h>

#include <cstddef>
#include <vector>

#include "common/error.h"
#include "common/progress.h"
#include "input/rhp.h"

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
                 MinusLnRowFn minus_ln_row, Progress* progress) {
  const std::size_t scratch = static_cast<std::size_t>(kept.nkept) * static_cast<std::size_t>(scan->width);
  std::vector<ReadShare> shares;
  std::vector<pthread_t> threads(static_cast<std::size_t>(nthreads));
  for (int t = 0; t < nthreads; ++t)
    shares.push_back(ReadShare{scan, &kept, data, raw + t * scratch, progress, minus_ln_row, t, nthreads, -1});
  // Threads 1 .. n-1 run beside the calling thread, which reads share 0.
  for (int t = 1; t < nthreads; ++t) {
    if (pthread_create(&threads[t], nullptr, ReadViews, &shares[t]) != 0) {
      // The readers already started use the shares: joined before they go.
      for (int started = 1; started < t; ++started) pthread_join(threads[started], nullptr);
      Error("multi-threading initialization error.");
    }
  }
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
