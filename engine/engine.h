// The reconstruction engine as values, for programs that reconstruct more than
// one slice at a time or one slice at several rotation centres:
//
//   Plan       read-only for a run: sizes, the K shares of views, the twiddles, the
//              transformed kernel, the angles of the views, the kernel table; for a
//              full turn also the virtual row and the overlap weights (full_turn.h).
//   Centre     what one rotation centre adds: the region of reconstruction as a
//              table of chords and its fixed-point term. Several per plan.
//   Workspace  everything one slice in flight writes: the sinogram P, the filtered
//              rows Q, the K share images, the wide accumulators, the scratch.
//   ShareRunner  who runs the K shares of a slice: the calling thread and up to
//              K - 1 threads started for the slice.
//
// A slice's bits depend only on its sinogram, the plan's arguments (K included)
// and the centre: never on which thread runs a share, on how many slices are in
// flight or on the kernel table. Each share reads only the plan and the centre
// and writes only its own part of the workspace, so any number of workspaces of
// one plan may be reconstructed at the same time.
//
// Set-up functions return null when memory cannot be obtained; nothing else
// allocates.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/row_table.h"
#include "common/stop_request.h"
#include "engine/fft.h"
#include "engine/full_turn.h"
#include "engine/kernels.h"

struct Plan {
  int N = 0, M = 0, K = 0;    // channels (the image is N x N), views, shares of views
  int N1 = 0, Lh = 0, L = 0;  // N - 1; half the transform length, and the length
  double dt = 0, t0 = 0;      // angle step pi / M (2 pi / M for a full turn) and angle of view 0, radians
  double dr = 0;              // detector interval, also the pixel size
  const KernelTable* kernels = nullptr;
  std::unique_ptr<Complex[]> E;          // L twiddles
  std::unique_ptr<Complex[]> G;          // L values: the transformed kernel
  std::unique_ptr<std::int32_t[]> S18;   // M: sin of each view's angle, 18 fractional bits
  std::unique_ptr<std::int32_t[]> C18;   // M: cos
  bool wide = false;           // a share holds more views than a 32-bit cell can sum
  int group = 0;               // views the tiled walk adds together
  std::size_t scratchBytes = 0;  // per share, a multiple of 64 (of 2 MiB when large)

  // A full turn (full_turn.h): N is the virtual row's width W, the detector's
  // `detector` channels lie at pad .. pad + detector - 1 of it, each weighted.
  // A half turn: detector = N, pad = 0, no weights.
  Turn turn = Turn::kHalf;
  int detector = 0;
  int pad = 0;
  std::unique_ptr<double[]> weights;  // detector values, full turns only
};

// A plan for n channels, m views in k shares (1 <= k <= m), detector interval dr
// and angle t0 of view 0, with the given kernels. Null when n is out of range
// (1 .. 2^28) or memory cannot be obtained.
std::unique_ptr<Plan> MakePlan(int n, int m, int k, double dr, double t0, const KernelTable& kernels);

// A plan for a full turn of m views of a detector of n channels whose axis is at
// channel rc (0 < rc < n - 1): N is W (full_turn.h), the slice W x W. Null as for
// MakePlan, and when W exceeds the widest image the engine sizes for. Its centres
// must be made for the same rc.
std::unique_ptr<Plan> MakeFullTurnPlan(int n, double rc, int m, int k, double dr, double t0,
                                       const KernelTable& kernels);

// Moves the views' angles to a new t0; only while no slice of the plan is in flight.
void SetStartAngle(Plan* plan, double t0);

struct Centre {
  double r0 = 0;          // minus the rotation centre, channels
  int v1 = 0, v2 = -1;    // rows of the region; empty when v1 > v2
  std::int64_t rc18 = 0;  // 2^18 (r0 - 1) rounded, 0 for an empty region
  std::unique_ptr<std::int32_t[]> H0;  // N: first column of row i of the region
  std::unique_ptr<std::int32_t[]> dH;  // N: last column minus the first
  int row_stride = 1;  // the slice's rows made: those whose index is a multiple of it
};

// The centre -r0 (on the detector) for a plan; null when memory cannot be
// obtained. The engine places it on its row at -r0 + plan.pad.
std::unique_ptr<Centre> MakeCentre(const Plan& plan, double r0);

// Moves a centre to -r0, in place; only while no slice uses it.
void SetCentre(const Plan& plan, double r0, Centre* centre);

// Makes only the rows of the slice whose index is a multiple of stride, in place:
// the back projection skips the others in the region, and the clearing, scaling
// and reduction skip the others in the image, which hold no defined values. Each
// row made comes out bit for bit as in the whole slice, since every row is summed
// on its own. Such a slice costs about 1/stride of a whole one. The next
// SetCentre makes the whole slice again.
void KeepEveryRow(Centre* centre, int stride);

// Wall-clock seconds of share 0's phases (filtering, back projection, scaling), of
// the adding of the other shares' images into image 0, and of the slowest
// share's filtering.
struct PhaseTimes {
  double filter, backproject, scale, reduce;
  double filterSlowest;  // the longest filtering of any share, each timed on its own thread
};

// Where a benchmark has the phases of its slices timed: it passes one to the
// slice functions below, and the times of the last slice are left in it. The
// programs pass none, and then no clock is read.
struct PhaseClock {
  explicit PhaseClock(int k) : filterSeconds(static_cast<std::size_t>(k)) {}  // up to k shares
  PhaseTimes times{};
  std::vector<double> filterSeconds;  // each share's filtering, on the share's own thread
};

struct Workspace {
  RowTable<float> P;        // M x N: the sinogram, row j = view j (the caller fills its first
                            // plan.detector values; a full turn's reconstruction rewrites it)
  RowTable<float> Q;        // M x N: filtered rows
  RowTable<float> F;        // K N x N: share k's image is rows k N .. k N + N - 1
  std::unique_ptr<std::int64_t[]> W;     // K N N wide accumulators, only when the plan is wide
  std::unique_ptr<std::byte[]> scratch;  // K scratchBytes pieces (ScratchPiece in share.h)
  std::unique_ptr<double[]> largest;     // K: each share's largest filtered magnitude
  // A caller's stop request (stop_request.h), or none: the shares look at it
  // between groups of views and, once raised, leave the slice unfinished.
  const StopFlag* stop = nullptr;

  float** Slice() const { return F.rows(); }  // image 0: the slice, N rows of N floats
};

// A workspace for one slice in flight of a plan; null when memory cannot be obtained.
std::unique_ptr<Workspace> MakeWorkspace(const Plan& plan);
// The bytes MakeWorkspace obtains for the plan, alignment slack included.
std::uint64_t WorkspaceBytes(const Plan& plan);

// The work of one slice as a runner sees it: K shares, then the images of shares
// 1 .. K-1 added into image 0 in that order.
class SliceShares {
 public:
  virtual void RunShare(int k) = 0;
  virtual void ShareDone(int k) = 0;

 protected:
  ~SliceShares() = default;
};

// Runs the K shares of a slice on t threads, the calling thread being thread 0
// and the others started for the slice: thread u runs shares u, u + t, u + 2t, ...
// The calling thread then waits for the threads in order and runs
// work.ShareDone(k) for k = 1 .. count-1, each as soon as the thread that ran
// share k is joined; with t equal to the count of shares every share has a thread
// of its own and each image is added while later shares still run. The slice is
// the same bits whatever t (who runs a share never enters into it). A thread that
// cannot be started or waited for ends the run with "can not create CBP_thread."
// or "can not join CBP_thread.".
class ShareRunner {
 public:
  // For t >= 1 threads; null when memory cannot be obtained.
  static std::unique_ptr<ShareRunner> Make(int t);

  // Runs work.RunShare(k) once for each k = 0 .. count-1, possibly at the same
  // time, and on the calling thread work.ShareDone(k) for k = 1 .. count-1 in
  // that order, each once shares 0 and k have finished. Returns when all have.
  void Run(int count, SliceShares& work);

  struct Deal {
    SliceShares* work;
    int first, step, count;
  };

 private:
  ShareRunner() = default;
  std::unique_ptr<pthread_t[]> threads_;  // t handles, entry 0 unused
  std::unique_ptr<Deal[]> deals_;
  int nthreads_ = 1;
};

// Reconstructs the sinogram in ws.P at the centre: filtering, back projection and
// scaling by K shares, then images 1 .. K-1 added into image 0 in order. Returns
// ws.Slice(). The plan, the centre and other workspaces are only read. A clock
// (K shares or more) gets the slice's times.
float** ReconstructSlice(const Plan& plan, const Centre& centre, Workspace& ws, ShareRunner& runner,
                         PhaseClock* clock = nullptr);

// The same in two steps, for one sinogram at several centres: FilterSlice fills
// ws.Q from ws.P once, and each BackprojectSlice makes the slice of ws.Q at one
// centre (leaving ws.Q as it is). FilterSlice then BackprojectSlice gives exactly
// what ReconstructSlice gives. Both weigh a full turn's ws.P in place, so ws.P is
// filled again before each.
void FilterSlice(const Plan& plan, Workspace& ws, ShareRunner& runner, PhaseClock* clock = nullptr);
float** BackprojectSlice(const Plan& plan, const Centre& centre, Workspace& ws, ShareRunner& runner,
                         PhaseClock* clock = nullptr);
