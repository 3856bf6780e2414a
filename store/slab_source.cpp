// Slab reading and gathering.
#include "store/slab_source.h"

#include <new>
#include <utility>

#include "common/checked_size.h"
#include "common/error.h"
#include "common/huge_pages.h"
#include "common/progress.h"
#include "input/scan.h"
#include "store/gather.h"
#include "store/read_rows.h"

SlabSource::SlabSource(const SlabPlan& plan, double Dz, int nviews, int width)
    : plan_(&plan), Dz_(Dz), nviews_(nviews), width_(width) {
  buffer_floats_ = CheckedProduct(static_cast<std::size_t>(plan.rows), static_cast<std::size_t>(nviews),
                                  static_cast<std::size_t>(width));
  const std::size_t floats = CheckedProduct(buffer_floats_, static_cast<std::size_t>(plan.buffers));
  CheckedProduct(floats, sizeof(float));
  // The floats are left uninitialised; each slab's rows are written by ReadKeptRows before any
  // Gather reads them.
  data_ = std::make_unique_for_overwrite<float[]>(floats);
  PreferHugePages(data_.get(), floats * sizeof(float));
}

SlabSource::SlabSource(const Scan& scan, const SlabPlan& plan, double Dz, int readers, MinusLnRowFn minus_ln_row)
    : SlabSource(plan, Dz, scan.views(), scan.width()) {
  Attach(scan, readers, minus_ln_row);
}

void SlabSource::Attach(const Scan& scan, int readers, MinusLnRowFn minus_ln_row) {
  scan_ = &scan;
  readers_ = readers;
  minus_ln_row_ = minus_ln_row;
  // Scratch for plan.rows rows of the scan's per-row bytes for each of the readers reading
  // threads.
  raw_ = std::make_unique_for_overwrite<std::byte[]>(CheckedProduct(
      static_cast<std::size_t>(plan_->rows), scan.ScratchBytesPerRow(), static_cast<std::size_t>(readers)));
}

SlabSource::~SlabSource() { JoinReader(); }

float* SlabSource::Buffer(int s) const {
  // Slab s takes buffer s % buffers. With two buffers, slab 3 starts buffer_floats_ floats in,
  // while slab 2 starts at 0, so the reader filling slab s+1 never writes the buffer of slab s.
  return data_.get() + static_cast<std::size_t>(s % plan_->buffers) * buffer_floats_;
}

ViewFailure SlabSource::ReadSlab(int s, int nthreads) {
  if (before_read_) before_read_(s);
  // The first slab is read before any slice: the run shows it.
  Progress* progress = s == 0 ? progress_ : nullptr;
  if (progress) progress->Begin("views read", scan_->views());
  ViewFailure failed =
      ReadKeptRows(*scan_, plan_->slabs[static_cast<std::size_t>(s)].kept, Buffer(s), raw_.get(), nthreads, minus_ln_row_,
                   repair_pixels_, progress, stop_);
  if (progress) progress->End();
  return failed;
}

void* SlabSource::ReadInBackground(void* arg) {
  Read& read = *static_cast<Read*>(arg);
  // The background read uses one thread, leaving the other threads to reconstruction.
  read.failed = read.source->ReadSlab(read.slab, 1);
  return nullptr;
}

void SlabSource::JoinReader() {
  if (!reading_) return;
  reading_ = false;
  if (pthread_join(reader_, nullptr) != 0) Error("multi-threading termination error.");
}

int SlabSource::Start() {
  // Slab 0 is read only on the first call; later calls return the stored failure view, or -1.
  if (current_ < 0 && failure_.view < 0) NextSlab();
  return failure_.view;
}

bool SlabSource::NextSlab() {
  // The slices of the current slab are all gathered: its buffer is free.
  const int next = current_ + 1;
  // A running background read is already filling slab next: wait for it and take its outcome.
  // Otherwise read it now with all readers_ threads.
  if (reading_) {
    JoinReader();
    failure_ = std::move(read_.failed);
  } else {
    failure_ = ReadSlab(next, readers_);
  }
  // On failure current_ stays put, and failure_ makes every later Gather return this view.
  if (failure_.view >= 0) return false;
  current_ = next;
  // The read-ahead starts only with two buffers and a slab after next.
  if (plan_->buffers == 2 && static_cast<std::size_t>(next + 1) < plan_->slabs.size()) {
    read_ = Read{this, next + 1, ViewFailure{}};
    if (pthread_create(&reader_, nullptr, ReadInBackground, &read_) != 0)
      Error("multi-threading initialization error.");
    reading_ = true;
  }
  return true;
}

int SlabSource::Gather(int i, float* const* P) {
  if (failure_.view >= 0) return failure_.view;
  // A slice past the current slab's last one moves on to the next slab.
  if (current_ < 0 || i > plan_->slabs[static_cast<std::size_t>(current_)].last)
    if (!NextSlab()) return failure_.view;
  ::Gather(Buffer(current_), plan_->slabs[static_cast<std::size_t>(current_)].kept, Dz_, nviews_, width_, i, P);
  return -1;
}
