// Reading the kept rows of every view on several threads.
#include "store/read_rows.h"

#include <pthread.h>

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/progress.h"
#include "common/stop_request.h"
#include "input/scan.h"
#include "store/pixel_repair.h"

namespace {

// One reading thread's share: views first, first + step, ... in ascending order.
struct ReadShare {
  const Scan* scan;
  const KeptRows* kept;
  float* data;               // the block the rows go to
  std::span<std::byte> raw;  // this thread's scratch for nkept rows
  Progress* progress;        // told of each view read, or null
  MinusLnRowFn minus_ln_row;
  unsigned char* usable;     // width marks of this thread when pixels are repaired, else null
  int first, step;
  ViewFailure failed;        // first view of the share that could not be read
  const StopFlag* stop;
};

// Scan::ReadTransmission with the unusable pixels of each row filled: the view's
// counts and the flats of its reference marked before the row is normalised.
bool ReadRepaired(const Scan& scan, int j, int kfirst, std::size_t nkept, std::span<std::byte> raw, float* out,
                  std::size_t stride, unsigned char* usable, std::string* failure) {
  if (!scan.source().ReadViewRows(j, kfirst, static_cast<int>(nkept), raw, out, stride, failure)) return false;
  const std::size_t width = static_cast<std::size_t>(scan.width());
  const ReferenceBlend& flat = scan.FlatAt(j);
  const double saturated = scan.source().SaturatedCount();
  for (std::size_t r = 0; r < nkept; ++r) {
    float* row = out + r * stride;
    const std::size_t at = (static_cast<std::size_t>(kfirst) + r) * width;
    MarkUsableCounts(row, flat.a + at, flat.b + at, flat.w, width, saturated, usable);
    scan.NormaliseRows(j, kfirst + static_cast<int>(r), 1, row, stride);
    RepairRow(row, usable, width);
  }
  return true;
}

void* ReadViews(void* arg) {
  ReadShare& share = *static_cast<ReadShare*>(arg);
  const Scan& scan = *share.scan;
  const std::size_t width = static_cast<std::size_t>(scan.width());
  const std::size_t stride = static_cast<std::size_t>(scan.views()) * width;
  const std::size_t nkept = static_cast<std::size_t>(share.kept->nkept);
  for (int j = share.first; j < scan.views(); j += share.step) {
    if (StopRaised(share.stop)) {
      share.failed = ViewFailure{j, "stopped."};
      break;
    }
    // Row r of view j is the (r * views + j)-th run of width floats.
    float* out = nkept ? share.data + static_cast<std::size_t>(j) * width : nullptr;
    const bool read = share.usable != nullptr
                          ? ReadRepaired(scan, j, share.kept->kfirst, nkept, share.raw, out, stride, share.usable,
                                         &share.failed.line)
                          : scan.ReadTransmission(j, share.kept->kfirst, share.kept->nkept, share.raw, out, stride,
                                                  &share.failed.line);
    if (!read) {
      share.failed.view = j;
      break;
    }
    for (std::size_t r = 0; r < nkept; ++r) share.minus_ln_row(out + r * stride, width);
    if (share.progress) share.progress->Advance();
  }
  return nullptr;
}

}  // namespace

ViewFailure ReadKeptRows(const Scan& scan, const KeptRows& kept, float* data, std::byte* scratch, int nthreads,
                         MinusLnRowFn minus_ln_row, bool repair_pixels, Progress* progress, const StopFlag* stop) {
  const std::size_t share_bytes = static_cast<std::size_t>(kept.nkept) * scan.ScratchBytesPerRow();
  const std::size_t width = static_cast<std::size_t>(scan.width());
  std::vector<unsigned char> usable(repair_pixels ? static_cast<std::size_t>(nthreads) * width : 0);
  std::vector<ReadShare> shares;
  std::vector<pthread_t> threads(static_cast<std::size_t>(nthreads));
  for (int t = 0; t < nthreads; ++t)
    shares.push_back(ReadShare{&scan, &kept, data,
                               std::span<std::byte>(scratch + static_cast<std::size_t>(t) * share_bytes, share_bytes),
                               progress, minus_ln_row, repair_pixels ? usable.data() + t * width : nullptr, t,
                               nthreads, ViewFailure{}, stop});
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
  ViewFailure failed;
  for (ReadShare& share : shares)
    if (share.failed.view >= 0 && (failed.view < 0 || share.failed.view < failed.view))
      failed = std::move(share.failed);
  return failed;
}
