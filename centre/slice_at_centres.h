// One slice reconstructed at several rotation centres, as quelmo reconstructs it
// with Dr = 1 and RA0 = 0. The only place the centre search meets the engine.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "engine/engine.h"

// Receives the slices of SliceAtCentres::Reconstruct one by one.
class CentreSink {
 public:
  // Slice of candidate i (n rows of n floats), valid only during the call.
  virtual void Take(int i, const float* const* slice) = 0;

 protected:
  ~CentreSink() = default;
};

// One plan, one workspace, one centre moved from candidate to candidate: the
// sinogram is filtered once, on the first call, and each candidate costs only its
// back projection.
class SliceAtCentres {
 public:
  // The engine for n channels and m views in `shares` view shares (CBP_THREADS),
  // run on `threads` threads with the given kernels; null when the memory cannot be
  // obtained.
  static std::unique_ptr<SliceAtCentres> Make(int n, int m, int shares, int threads, const KernelTable& kernels);

  // The sinogram table to fill (m rows of n floats), once, before the first
  // Reconstruct.
  float* const* Sinogram() const { return ws_->P.rows(); }
  // The bytes of the workspace (what every run holds whatever its budget).
  std::uint64_t WorkspaceBytes() const { return ::WorkspaceBytes(*plan_); }

  // Reconstructs the sinogram at each centre of rcs, handing candidate i's slice to
  // sink.Take(i, ...) in the order of rcs. The first call filters the sinogram;
  // later calls reuse the filtered rows.
  void Reconstruct(std::span<const double> rcs, CentreSink& sink);
  // The sinogram table holds a new sinogram: the next call filters it again.
  void NewSinogram() { filtered_ = false; }

 private:
  // Members in the order they are obtained.
  std::unique_ptr<ShareRunner> runner_;
  std::unique_ptr<Plan> plan_;
  std::unique_ptr<Workspace> ws_;
  std::unique_ptr<Centre> centre_;
  bool filtered_ = false;
};
