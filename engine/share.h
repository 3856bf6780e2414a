// One share of a slice: the views k, k + K, k + 2K, ... of the sinogram, filtered
// into their Q rows and back-projected in fixed point into the share's own image,
// which ends as floats. The phases read the plan and the centre and write only
// what the Share names, which no other share of the slice touches.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "engine/engine.h"

// Wall-clock seconds since its making, for a benchmark's clock; reads no clock
// when there is none.
class Stopwatch {
 public:
  explicit Stopwatch(const PhaseClock* clock) {
    if (clock != nullptr) start_ = std::chrono::steady_clock::now();
  }
  double Seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }

 private:
  std::chrono::steady_clock::time_point start_{};
};

// Calls body(first, end) over the cells of the rows a slice of n x n makes: the
// whole image in one run, or row by row for one row in centre.row_stride.
template <class Body>
void ForEachMadeRun(int n, const Centre& centre, Body body) {
  const std::size_t width = static_cast<std::size_t>(n);
  if (centre.row_stride == 1) return body(std::size_t{0}, width * width);
  for (std::size_t i = 0; i < width; i += static_cast<std::size_t>(centre.row_stride)) body(i * width, (i + 1) * width);
}

// Views the tiled walk adds into the image together: their packed tables (about
// 4 N bytes each) stay in the core's cache while the group sweeps the image.
constexpr int kGroupViews = 64;

// What share k of one slice reads from the workspace and may write.
class Share {
 public:
  Share(const Plan& plan, Workspace& ws, int k, PhaseClock* clock);

  int k() const { return k_; }
  const float* SinogramRow(std::int64_t v) const { return P_[v]; }
  // A full turn weighs the rows of its views in place before filtering them.
  float* SinogramRowToWeigh(std::int64_t v) const { return P_[v]; }
  // Rows of views v = k, k + K, ... only.
  float* FilteredRow(std::int64_t v) const { return Q_[v]; }
  float* const* Image() const { return image_; }  // N rows of N cells
  std::int64_t* Wide() const { return wide_; }     // N N, or null when the plan is not wide
  std::byte* Scratch() const { return scratch_; }  // plan.scratchBytes, aligned (ScratchPieceAlign)
  double& Largest() const { return *largest_; }
  PhaseClock* Clock() const { return clock_; }     // a benchmark's, else null
  double* FilterSeconds() const { return filterSeconds_; }  // the clock's entry k, or null
  PhaseTimes* Times() const { return times_; }     // the clock's times for share 0, else null
  bool Stopped() const { return StopRaised(stop_); }  // the caller asked the slice to stop

 private:
  int k_;
  float* const* P_;
  float* const* Q_;
  float* const* image_;
  std::int64_t* wide_;
  std::byte* scratch_;
  double* largest_;
  PhaseClock* clock_;
  double* filterSeconds_;
  PhaseTimes* times_;
  const StopFlag* stop_;
};

// Bytes of scratch per share for a plan's sizes (a multiple of
// ScratchPieceAlign of itself); throws std::bad_alloc when they do not fit.
std::size_t ShareScratchBytes(int n, int l, int group);

// Where each share's piece of scratch starts: on a 64-byte line, or on a 2 MiB
// boundary for pieces of 256 KiB and more (huge pages; see share.cpp). A
// workspace's scratch block holds K pieces plus this much.
std::size_t ScratchPieceAlign(std::size_t bytes);
std::byte* ScratchPiece(const Plan& plan, const Workspace& ws, int k);

// Phase 1: the share's views filtered into Q (a full turn's rows first weighed
// onto the virtual row, in place); leaves the largest finite filtered magnitude
// in Largest().
void FilterShare(const Plan& plan, const Share& share);

// Phases 0, 2 and 3: the image cleared, the views of Q back-projected at the
// centre (skipped when Largest() is 0), the image scaled to floats.
void BackprojectShare(const Plan& plan, const Centre& centre, const Share& share);
