// Fills the projection store from the projection input, one view at a time.
#include "driver/projection_store.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "common/error.h"
#include "common/huge_pages.h"
#include "engine/cbp.h"
#include "input/rhp.h"

namespace {
// a * b for sizes, refusing a product that does not fit.
std::size_t Times(std::size_t a, std::size_t b) {
  if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) throw std::bad_alloc();
  return a * b;
}
}  // namespace

KeptRows WorkOutKeptRows(int layer1, int layer2, double Dz, int height) {
  KeptRows k;
  const double lowest_shift = std::floor(0.5 - std::fabs(Dz));
  k.kfirst = static_cast<int>(std::max(0.0, layer1 + lowest_shift));
  k.klast = std::min(layer2, height - 1);
  k.nkept = std::max(0, k.klast - k.kfirst + 1);
  return k;
}

DriverBuffers::DriverBuffers(const KeptRows& kept, int nviews, int width) {
  const std::size_t nkept = static_cast<std::size_t>(kept.nkept);
  const std::size_t m = static_cast<std::size_t>(nviews);
  const std::size_t n = static_cast<std::size_t>(width);
  const std::size_t nrowviews = Times(nkept, m);
  const std::size_t nfloats = Times(nrowviews, n);
  Times(nfloats, sizeof(float));
  const std::size_t slice_floats = Times(n, n);
  Times(slice_floats, sizeof(float));

  proj = std::make_unique_for_overwrite<float**[]>(nkept);
  proj_views = std::make_unique_for_overwrite<float*[]>(nrowviews);
  proj_data = std::make_unique_for_overwrite<float[]>(nfloats);
  PreferHugePages(proj_data.get(), nfloats * sizeof(float));
  slice_rows = std::make_unique_for_overwrite<float*[]>(n);
  slice_data = std::make_unique_for_overwrite<float[]>(slice_floats);

  for (std::size_t r = 0; r < nkept; ++r) proj[r] = proj_views.get() + r * m;
  for (std::size_t e = 0; e < nrowviews; ++e) proj_views[e] = proj_data.get() + e * n;
  for (std::size_t k = 0; k < n; ++k) slice_rows[k] = slice_data.get() + k * n;
}

namespace {

// One reading thread's share: views first, first + step, ... in ascending order.
struct ReadShare {
  HiPicScan* scan;
  const KeptRows* kept;
  float* data;           // the projection data block
  std::uint16_t* raw;    // this thread's scratch: nkept rows of raw pixels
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
    for (std::size_t r = 0; r < nkept; ++r) {
      float* row = out + r * stride;
      for (std::size_t k = 0; k < width; ++k) row[k] = MinusLog(row[k]);
    }
  }
  return nullptr;
}

}  // namespace

void FillProjectionStore(HiPicScan* scan, const KeptRows& kept, DriverBuffers* buffers) {
  // As many threads as the run reconstructs with (the engine has checked the value).
  const int nthreads = ReadThreadCount(scan->nviews);
  const std::size_t scratch = static_cast<std::size_t>(kept.nkept) * static_cast<std::size_t>(scan->width);
  std::unique_ptr<std::uint16_t[]> raw;
  try {
    raw = std::make_unique_for_overwrite<std::uint16_t[]>(Times(scratch, static_cast<std::size_t>(nthreads)));
  } catch (const std::bad_alloc&) {
    Error("memory allocation error.");
  }
  std::vector<ReadShare> shares;
  std::vector<pthread_t> threads(static_cast<std::size_t>(nthreads));
  for (int t = 0; t < nthreads; ++t)
    shares.push_back(ReadShare{scan, &kept, buffers->proj_data.get(), raw.get() + t * scratch, t,
                               nthreads, -1});
  // Threads 1 .. n-1 run beside the calling thread, which reads share 0.
  for (int t = 1; t < nthreads; ++t)
    if (pthread_create(&threads[t], nullptr, ReadViews, &shares[t]) != 0)
      Error("multi-threading initialization error.");
  ReadViews(&shares[0]);
  for (int t = 1; t < nthreads; ++t)
    if (pthread_join(threads[t], nullptr) != 0) Error("multi-threading termination error.");
  // Every view before the first failing one has been read, whatever the thread
  // count, so the message is the one a single thread would give.
  int failed = -1;
  for (const ReadShare& share : shares)
    if (share.failed >= 0 && (failed < 0 || share.failed < failed)) failed = share.failed;
  if (failed >= 0) ReportViewError(scan, failed);
}
