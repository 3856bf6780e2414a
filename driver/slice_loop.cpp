// Slice loop and output thread. Main and the output thread share the StoreJob and
// its image; main writes them only after joining the previous output thread, so
// thread creation and joining are the only ordering needed.
#include "driver/slice_loop.h"

#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <cstring>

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

int ViewShift(double Dz, int nviews, int j) {
  const double c = Dz >= 0 ? 0.5 : 0.5 + Dz;
  const double step = Dz / nviews;
  return static_cast<int>(std::floor(c - j * step));
}

void GatherSinogram(int i, double Dz, const KeptRows& kept, const DriverBuffers& buffers,
                    float** P, int nviews, int width) {
  const std::size_t bytes = static_cast<std::size_t>(width) * sizeof(float);
  for (int j = 0; j < nviews; ++j) {
    const long long row = static_cast<long long>(i) + ViewShift(Dz, nviews, j);
    if (row >= kept.kfirst && row <= kept.klast)
      std::memcpy(P[j], buffers.proj[row - kept.kfirst][j], bytes);
    else
      std::memset(P[j], 0, bytes);
  }
}

void RunSlices(const RunParams& params, const KeptRows& kept, DriverBuffers* buffers, float** P,
               int nviews, int width) {
  StoreJob job;
  job.outdir = &params.outdir;
  job.ndigits = params.ndigits;
  job.width = width;
  job.rows = buffers->slice_rows.get();
  const std::size_t row_bytes = static_cast<std::size_t>(width) * sizeof(float);
  pthread_t output;
  for (int i = params.layer1; i <= params.layer2; ++i) {
    GatherSinogram(i, params.Dz, kept, *buffers, P, nviews, width);
    float** slice = CBP(params.Dr, -params.RC, params.t0);
    if (i != params.layer1 && pthread_join(output, nullptr) != 0)
      Error("multi-threading termination error.");
    job.slice = i;
    for (int r = 0; r < width; ++r) std::memcpy(job.rows[r], slice[r], row_bytes);
    if (pthread_create(&output, nullptr, Store, &job) != 0)
      Error("multi-threading initialization error.");
  }
  if (params.layer1 <= params.layer2 && pthread_join(output, nullptr) != 0)
    Error("multi-threading termination error.");
}
