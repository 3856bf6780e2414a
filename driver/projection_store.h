// The projection store: -ln of the normalised transmission of the image rows the
// requested slices need, for every view, filled once before the first slice, and
// the sinogram of each slice gathered from it following the vertical drift.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/row_table.h"
#include "driver/slice_source.h"

#include "common/minus_log.h"

struct HiPicScan;
class Progress;

// Image rows the slice range needs, given that slice i takes row i + s(j) from
// view j with floor(0.5 - |Dz|) <= s(j) <= 0.
struct KeptRows {
  int kfirst = 0;
  int klast = -1;
  int nkept = 0;
};
KeptRows WorkOutKeptRows(int layer1, int layer2, double Dz, int height);

// Vertical shift of view j: floor(c - j*step), c = 0.5 (Dz >= 0) or 0.5 + Dz,
// step = Dz / nviews.
int ViewShift(double Dz, int nviews, int j);

class ProjectionStore final : public SliceSource {
 public:
  // Obtains the store: kept.nkept x nviews rows of width floats in one block,
  // row r * nviews + j holding image row kfirst + r of view j. Throws
  // std::bad_alloc when the block cannot be obtained or its size overflows.
  ProjectionStore(const KeptRows& kept, double Dz, int nviews, int width);

  // Reads every view once and keeps -ln of the kept rows (0 where the
  // transmission is not positive or not a number), the views shared among
  // nthreads threads. A view that cannot be read ends the run with the message of
  // the first such view, whatever the thread count.
  // progress, when given, is shown the phase "views read".
  void Fill(HiPicScan* scan, int nthreads, Progress* progress = nullptr);

  // Row i + s(j) of view j where it was kept, zeros elsewhere. Always -1: the
  // store is read before the first slice.
  int Gather(int i, float* const* P) override;

  // Kept row r (image row kfirst + r) of view j.
  const float* Row(int r, int j) const {
    return rows_.rows()[static_cast<std::size_t>(r) * static_cast<std::size_t>(nviews_) + j];
  }
  const KeptRows& kept() const { return kept_; }

 private:
  KeptRows kept_;
  double Dz_;
  int nviews_, width_;
  RowTable<float> rows_;
};

// Reads image rows kept.kfirst .. kept.klast of every view, -ln taken (0 where the
// transmission is not positive or not a number), into data: row r of view j at
// (r * nviews + j) * width floats. The views are shared among nthreads threads, raw
// holds nthreads * kept.nkept * width pixels of scratch, progress (when given) is
// told of each view read. Returns -1, or the first view that could not be read
// (the one a single thread meets first, whatever the thread count).
int ReadKeptRows(const HiPicScan* scan, const KeptRows& kept, float* data, std::uint16_t* raw, int nthreads,
                 Progress* progress);

// The store for a run, or the end of the run with "memory allocation error.".
ProjectionStore ObtainProjectionStore(const KeptRows& kept, double Dz, int nviews, int width);

