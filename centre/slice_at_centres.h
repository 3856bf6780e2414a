// One slice reconstructed at several rotation centres, as quelmo reconstructs it
// with Dr = 1 and RA0 = 0, of a half turn or a full turn. The only place the centre
// search meets the engine.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "common/row_table.h"
#include "engine/engine.h"

// Receives the slices of SliceAtCentres::Reconstruct one by one.
class CentreSink {
 public:
  // Slice of candidate i (size rows of size floats: n for a half turn, the W of
  // its centre for a full turn), valid only during the call.
  virtual void Take(int i, const float* const* slice, int size) = 0;

 protected:
  ~CentreSink() = default;
};

// A half turn: one plan, one workspace, one centre moved from candidate to
// candidate: the sinogram is filtered once, on the first call, and each candidate
// costs only its back projection.
//
// A full turn: the overlap weights and the virtual row depend on the centre, so
// each candidate has its own plan and its sinogram filtered anew: the gathered
// sinogram is kept apart and copied into the workspace before each filtering; a
// workspace serves the candidates of one W and is replaced when W changes.
class SliceAtCentres {
 public:
  // The engine for n channels and m views in `shares` view shares (CBP_THREADS),
  // run on `threads` threads with the given kernels; null when the memory cannot be
  // obtained.
  static std::unique_ptr<SliceAtCentres> Make(int n, int m, int shares, int threads, const KernelTable& kernels,
                                              Turn turn = Turn::kHalf);

  // The sinogram table to fill (m rows of n floats), once, before the first
  // Reconstruct.
  float* const* Sinogram() const { return turn_ == Turn::kFull ? gathered_.rows() : ws_->P.rows(); }
  // The bytes of the workspace (what every run holds whatever its budget); for a
  // full turn, the kept sinogram and the workspace of a centred axis (W = n), the
  // narrowest a candidate uses.
  std::uint64_t WorkspaceBytes() const;

  // Reconstructs the sinogram at each centre of rcs, handing candidate i's slice to
  // sink.Take(i, ...) in the order of rcs. The first call filters the sinogram;
  // later calls reuse the filtered rows. With a row stride above 1 only the rows
  // whose index is a multiple of it are back projected (a preview: those rows as
  // the whole slice has them, the others 0), at about 1/stride of the cost.
  void Reconstruct(std::span<const double> rcs, CentreSink& sink, int row_stride = 1);
  // The sinogram table holds a new sinogram: the next call filters it again.
  void NewSinogram() { filtered_ = false; }
  // A caller's stop request (common/stop_request.h): each slice looks at it between
  // groups of views, and once it is raised Reconstruct ends through the failure
  // path after the candidate in hand ("stopped.").
  void StopOn(const StopFlag* stop);

 private:
  void ReconstructFullTurn(std::span<const double> rcs, CentreSink& sink, int row_stride);

  // Members in the order they are obtained.
  Turn turn_ = Turn::kHalf;
  int n_ = 0, m_ = 0, shares_ = 0;
  const KernelTable* kernels_ = nullptr;
  RowTable<float> gathered_;  // a full turn's sinogram, m rows of n floats
  std::unique_ptr<ShareRunner> runner_;
  std::unique_ptr<Plan> plan_;
  std::unique_ptr<Workspace> ws_;
  std::unique_ptr<Centre> centre_;
  std::unique_ptr<Plan> turn_plan_;  // a full turn's plan for the candidate in hand
  int ws_width_ = 0;                 // the N the workspace was made for
  bool filtered_ = false;
  const StopFlag* stop_ = nullptr;
  void StopIfAsked() const;
};
