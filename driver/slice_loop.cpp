// Slice loop and output thread. Main and the output thread share the StoreJob and
// the loop's image; the loop writes them only after joining the previous output
// thread, so thread creation and joining are the only ordering needed.
#include "driver/slice_loop.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "common/error.h"
#include "engine/cbp.h"
#include "output/sif_f_fast.h"

void* Store(void* arg) {
  const StoreJob* job = static_cast<const StoreJob*>(arg);
  char name[kNameSize];
  if (!SliceFileName(*job->outdir, job->ndigits, job->slice, name, sizeof name))
    Error("too long output directory name.");
  StoreImageFile_Float(name, job->width, job->width, job->rows, SIF_F_desc);
  std::printf("%d\t%s\n", job->slice, SIF_F_desc);
  return nullptr;
}

SliceLoop::SliceLoop(const RunParams& params, int width) : params_(params), width_(width) {
  try {
    image_ = RowTable<float>(static_cast<std::size_t>(width), static_cast<std::size_t>(width));
  } catch (const std::bad_alloc&) {
    Error("memory allocation error.");
  }
}

void SliceLoop::Run(const SliceSource& source, float* const* P) {
  StoreJob job;
  job.outdir = &params_.outdir;
  job.ndigits = params_.ndigits;
  job.width = width_;
  job.rows = image_.rows();
  const std::size_t row_bytes = static_cast<std::size_t>(width_) * sizeof(float);
  pthread_t output;
  for (int i = params_.layer1; i <= params_.layer2; ++i) {
    source.Gather(i, P);
    float** slice = CBP(params_.Dr, -params_.RC, params_.t0);
    if (i != params_.layer1 && pthread_join(output, nullptr) != 0)
      Error("multi-threading termination error.");
    job.slice = i;
    for (int r = 0; r < width_; ++r) std::memcpy(job.rows[r], slice[r], row_bytes);
    if (pthread_create(&output, nullptr, Store, &job) != 0)
      Error("multi-threading initialization error.");
  }
  if (params_.layer1 <= params_.layer2 && pthread_join(output, nullptr) != 0)
    Error("multi-threading termination error.");
}
