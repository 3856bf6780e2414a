// The slab source: serves each slice's sinogram from slabs of kept rows, read from
// the projection input as the slice loop reaches them. The first slab is read by
// several threads before its first slice; with two slab buffers a reader thread
// fills slab s+1 while the slices of slab s are gathered and reconstructed. A plan
// of one slab is the whole projection store, read once.
//
// Threads: the slice loop calls Start and Gather from one thread at a time (its slot
// threads take turns, ordered by the loop's mutex), in ascending slice order; the
// thread that reaches a slab's first slice joins the reader. The reader thread
// touches only the buffer of the slab it reads and its own result; starting and
// joining it orders every hand-over.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/minus_log.h"
#include "common/stop_request.h"
#include "store/read_rows.h"
#include "store/slab_plan.h"
#include "store/slice_source.h"

class Scan;
class Progress;

class SlabSource final : public SliceSource {
 public:
  // Obtains plan.buffers slab buffers of plan.rows kept rows of every view, and the
  // scratch of readers reading threads (the source's bytes per row); minus_ln_row
  // turns the rows read into -ln. Throws std::bad_alloc when the memory cannot be
  // obtained. The scan must stay open until the last slab is read.
  SlabSource(const Scan& scan, const SlabPlan& plan, double Dz, int readers, MinusLnRowFn minus_ln_row);
  // Only the slab buffers, for views of width pixels; Attach before the first read.
  SlabSource(const SlabPlan& plan, double Dz, int nviews, int width);
  // The scan to read, the reading threads and their scratch (std::bad_alloc when it
  // cannot be obtained), the -ln row function.
  void Attach(const Scan& scan, int readers, MinusLnRowFn minus_ln_row);
  ~SlabSource();
  SlabSource(const SlabSource&) = delete;
  SlabSource& operator=(const SlabSource&) = delete;

  // Fills the unusable pixels of every row read from their neighbours before -ln
  // (store/pixel_repair.h): on with ring removal.
  void RepairPixels(bool on) { repair_pixels_ = on; }
  // Shows the reading of the first slab as "views read n/M".
  void ReportTo(Progress* progress) { progress_ = progress; }
  // A caller's stop request (common/stop_request.h): once raised, the reading
  // stops at the next view and fails with "stopped.".
  void StopOn(const StopFlag* stop) { stop_ = stop; }
  // Called on the reading thread before each slab is read (tests change files here).
  void BeforeRead(std::function<void(int slab)> hook) { before_read_ = std::move(hook); }

  // Reads the first slab (and starts reading the second), so that the first Gather
  // finds it. Returns -1, or the first view that could not be read.
  int Start();
  // Row i + s(j) of view j where the images have it, zeros elsewhere, from the slab
  // that holds slice i (read or waited for when i is its first slice). Returns -1,
  // or the first view of that slab that could not be read: then no slice of it or
  // of a later slab is served.
  int Gather(int i, float* const* P) override;
  // After Start or Gather returned a view: the line the run ends with.
  const std::string& FailureLine() const { return failure_.line; }

  // The buffer of slab s: row r of view j at (r * nviews + j) * width floats.
  const float* SlabRows(int s) const { return Buffer(s); }

 private:
  struct Read {  // one slab being read into one buffer, and its outcome
    SlabSource* source;
    int slab;
    ViewFailure failed;
  };
  static void* ReadInBackground(void* read);
  // Reads slab s into its buffer with n threads; the first failing view, if any.
  ViewFailure ReadSlab(int s, int nthreads);
  float* Buffer(int s) const;
  // Makes the slab after the current one ready; false when it could not be read.
  bool NextSlab();
  void JoinReader();

  const Scan* scan_ = nullptr;
  const SlabPlan* plan_;
  double Dz_;
  int nviews_, width_;
  int readers_ = 1;
  MinusLnRowFn minus_ln_row_ = nullptr;
  bool repair_pixels_ = false;
  std::size_t buffer_floats_ = 0;  // plan.rows * nviews * width
  std::unique_ptr<float[]> data_;           // plan.buffers buffers, one block
  std::unique_ptr<std::byte[]> raw_;        // readers * plan.rows rows of the scan's scratch
  Progress* progress_ = nullptr;
  const StopFlag* stop_ = nullptr;
  std::function<void(int)> before_read_;
  int current_ = -1;  // slab whose slices are being gathered
  ViewFailure failure_;
  bool reading_ = false;  // the reader thread is running
  pthread_t reader_{};
  Read read_{};
};
