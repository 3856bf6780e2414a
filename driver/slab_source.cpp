// Slab reading and gathering.
#include "driver/slab_source.h"

#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "common/error.h"
#include "common/huge_pages.h"
#include "driver/progress.h"
#include "driver/slice_loop.h"
#include "input/rhp.h"

namespace {

// Product of two sizes that throws std::bad_alloc instead of wrapping; a zero first factor gives
// zero with no check.
std::size_t Times(std::size_t a, std::size_t b) {
  if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) throw std::bad_alloc();
  return a * b;
}

// One reading thread's share of a slab: views first, first + step, ... ascending.
struct ReadShare {
  const HiPicScan* scan;
  const KeptRows* kept;
  float* data;         // the slab buffer: row r of view j at (r * nviews + j) * width
  std::uint16_t* raw;  // this thread's scratch: kept.nkept rows of raw pixels
  Progress* progress;
  int first, step;
  int failed;          // first view of the share that could not be read, or -1
};

void* ReadViews(void* arg) {
  ReadShare& share = *static_cast<ReadShare*>(arg);
  const HiPicScan& scan = *share.scan;
  const std::size_t width = static_cast<std::size_t>(scan.width);
  const std::size_t stride = static_cast<std::size_t>(scan.nviews) * width;
  const std::size_t nkept = static_cast<std::size_t>(share.kept->nkept);
  for (int j = share.first; j < scan.nviews; j += share.step) {
    // With no kept rows there is no destination, but ReadHiPicRows is still called for the view
    // and its failure still counted.
    float* out = nkept ? share.data + static_cast<std::size_t>(j) * width : nullptr;
    if (!ReadHiPicRows(&scan, j, share.kept->kfirst, share.kept->nkept, share.raw, out, stride)) {
      share.failed = j;
      // A share stops at its first failure and leaves its later views unread.
      break;
    }
    for (std::size_t r = 0; r < nkept; ++r) {
      float* row = out + r * stride;
      // -ln is taken in place, over rows already written at stride nviews * width.
      for (std::size_t k = 0; k < width; ++k) row[k] = MinusLog(row[k]);
    }
    if (share.progress) share.progress->Advance();
  }
  return nullptr;
}

}  // namespace

SlabSource::SlabSource(const HiPicScan* scan, const SlabPlan& plan, double Dz, int readers)
    : scan_(scan), plan_(&plan), Dz_(Dz), readers_(readers) {
  const std::size_t rows = static_cast<std::size_t>(plan.rows);
  const std::size_t width = static_cast<std::size_t>(scan->width);
  // Floats per buffer: for example 10 rows, 900 views and width 2048 give 18,432,000, multiplied
  // below by plan.buffers.
  buffer_floats_ = Times(Times(rows, static_cast<std::size_t>(scan->nviews)), width);
  const std::size_t floats = Times(buffer_floats_, static_cast<std::size_t>(plan.buffers));
  // Result unused: only checks that the byte count does not overflow before allocating.
  Times(floats, sizeof(float));
  // Scratch for readers threads of plan.rows rows each; ReadSlab takes kept.nkept * width per
  // thread, so it needs kept.nkept <= plan.rows and nthreads <= readers.
  const std::size_t pixels = Times(Times(rows, width), static_cast<std::size_t>(readers));
  Times(pixels, sizeof(std::uint16_t));
  data_ = std::make_unique_for_overwrite<float[]>(floats);
  PreferHugePages(data_.get(), floats * sizeof(float));
  raw_ = std::make_unique_for_overwrite<std::uint16_t[]>(pixels);
}

SlabSource::~SlabSource() { JoinReader(); }

float* SlabSource::Buffer(int s) const {
  // Slab s uses buffer s % buffers, so with two buffers consecutive slabs alternate.
  return data_.get() + static_cast<std::size_t>(s % plan_->buffers) * buffer_floats_;
}

int SlabSource::ReadSlab(int s, int nthreads) {
  if (before_read_) before_read_(s);
  const KeptRows& kept = plan_->slabs[static_cast<std::size_t>(s)].kept;
  const std::size_t scratch = static_cast<std::size_t>(kept.nkept) * static_cast<std::size_t>(scan_->width);
  // Only slab 0 is shown as a "views read" phase.
  Progress* progress = s == 0 ? progress_ : nullptr;
  if (progress) progress->Begin("views read", scan_->nviews);
  std::vector<ReadShare> shares;
  for (int t = 0; t < nthreads; ++t)
    shares.push_back(ReadShare{scan_, &kept, Buffer(s), raw_.get() + t * scratch, progress, t, nthreads, -1});
  std::vector<pthread_t> threads(static_cast<std::size_t>(nthreads));
  // Threads 1 .. n-1 run beside the calling thread, which reads share 0.
  for (int t = 1; t < nthreads; ++t)
    if (pthread_create(&threads[t], nullptr, ReadViews, &shares[t]) != 0)
      Error("multi-threading initialization error.");
  ReadViews(&shares[0]);
  for (int t = 1; t < nthreads; ++t)
    if (pthread_join(threads[t], nullptr) != 0) Error("multi-threading termination error.");
  if (progress) progress->End();
  // Every view before the first failing one has been read, whatever the thread
  // count, so the failing view is the one a single thread meets first.
  int failed = -1;
  // The smallest failing view over all shares.
  for (const ReadShare& share : shares)
    if (share.failed >= 0 && (failed < 0 || share.failed < failed)) failed = share.failed;
  return failed;
}

void* SlabSource::ReadInBackground(void* arg) {
  Read& read = *static_cast<Read*>(arg);
  // One thread, so only the first scratch area is used; no other read overlaps it, since NextSlab
  // joins this thread before reading again.
  read.failed = read.source->ReadSlab(read.slab, 1);
  return nullptr;
}

void SlabSource::JoinReader() {
  if (!reading_) return;
  // Cleared before the join so that a later call, the destructor's included, never joins the same
  // thread twice.
  reading_ = false;
  if (pthread_join(reader_, nullptr) != 0) Error("multi-threading termination error.");
}

// With no current slab, reads the first one.
bool SlabSource::Start() { return current_ >= 0 || NextSlab(); }

bool SlabSource::NextSlab() {
  // The slices of the current slab are all gathered: its buffer is free.
  const int next = current_ + 1;
  // A pending background read is the next slab; otherwise it is read now with all readers.
  if (reading_) {
    JoinReader();
    failed_ = read_.failed;
  } else {
    failed_ = ReadSlab(next, readers_);
  }
  // current_ stays put and failed_ stays set, so every later Gather returns false.
  if (failed_ >= 0) return false;
  current_ = next;
  // Prefetch into the other buffer, which held the slab just finished, only when two buffers exist
  // and a further slab does.
  if (plan_->buffers == 2 && static_cast<std::size_t>(next + 1) < plan_->slabs.size()) {
    read_ = Read{this, next + 1, -1};
    if (pthread_create(&reader_, nullptr, ReadInBackground, &read_) != 0)
      Error("multi-threading initialization error.");
    reading_ = true;
  }
  return true;
}

bool SlabSource::Gather(int i, float** P) {
  if (failed_ >= 0) return false;
  // Moves on only when i passes the current slab's last slice; slices must come in ascending
  // order, as earlier slabs are never read again.
  if (current_ < 0 || i > plan_->slabs[static_cast<std::size_t>(current_)].last)
    if (!NextSlab()) return false;
  const Slab& slab = plan_->slabs[static_cast<std::size_t>(current_)];
  const int nviews = scan_->nviews;
  const std::size_t width = static_cast<std::size_t>(scan_->width);
  const float* data = Buffer(current_);
  for (int j = 0; j < nviews; ++j) {
    const long long row = static_cast<long long>(i) + ViewShift(Dz_, nviews, j);
    if (row >= slab.kept.kfirst && row <= slab.kept.klast)
      std::memcpy(P[j], data + (static_cast<std::size_t>(row - slab.kept.kfirst) * nviews + j) * width,
                  width * sizeof(float));
    else
      std::memset(P[j], 0, width * sizeof(float));
  }
  return true;
}
