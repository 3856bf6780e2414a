// The projection store: -ln of the normalised transmission of the image rows the
// requested slices need, for every view, filled once before the first slice, and
// the sinogram of each slice gathered from it following the vertical drift. It is
// a slab source of one slab, read before the first slice.
#pragma once

#include <cstddef>

#include "common/minus_log.h"
#include "store/row_window.h"
#include "store/slab_plan.h"
#include "store/slab_source.h"
#include "store/slice_source.h"

class Scan;
class Progress;

class ProjectionStore final : public SliceSource {
 public:
  // Obtains the store: kept.nkept x nviews rows of width floats in one block,
  // row r * nviews + j holding image row kfirst + r of view j. Throws
  // std::bad_alloc when the block cannot be obtained or its size overflows.
  ProjectionStore(const KeptRows& kept, double Dz, int nviews, int width);

  // Reads every view once and keeps -ln of the kept rows by minus_ln_row (0 where
  // the transmission is not positive or not a number), the views shared among
  // nthreads threads. A view that cannot be read ends the run with the message of
  // the first such view, whatever the thread count.
  // progress, when given, is shown the phase "views read".
  // A raised stop request (common/stop_request.h) ends the filling with "stopped.".
  void Fill(const Scan& scan, int nthreads, MinusLnRowFn minus_ln_row, Progress* progress = nullptr,
            const StopFlag* stop = nullptr);
  // Fills the unusable pixels of every row read (SlabSource::RepairPixels).
  void RepairPixels(bool on) { source_.RepairPixels(on); }

  // Row i + s(j) of view j where it was kept, zeros elsewhere. Always -1: the
  // store is read before the first slice.
  int Gather(int i, float* const* P) override;

  // Kept row r (image row kfirst + r) of view j.
  const float* Row(int r, int j) const {
    return source_.SlabRows(0) +
           (static_cast<std::size_t>(r) * static_cast<std::size_t>(nviews_) + static_cast<std::size_t>(j)) *
               static_cast<std::size_t>(width_);
  }
  const KeptRows& kept() const { return plan_.slabs[0].kept; }

 private:
  SlabPlan plan_;  // one slab that serves every slice
  SlabSource source_;
  int nviews_, width_;
};

// The store for a run, or the end of the run with "memory allocation error.".
ProjectionStore ObtainProjectionStore(const KeptRows& kept, double Dz, int nviews, int width);

