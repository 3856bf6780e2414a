// The engine as values: several workspaces of one plan in flight at once, one
// plan at several centres, filtering once for many centres and a benchmark's
// clock, each against the default engine of InitCBP / CBP, byte for byte; and the
// share runner's contract with any number of threads.
#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cbp.h"
#include "engine/engine.h"
#include "tests/engine/engine_fixture.h"

namespace {

std::vector<float> Copy(float* const* slice, int n) {
  return std::vector<float>(slice[0], slice[0] + static_cast<std::size_t>(n) * n);
}

bool SameBytes(const std::vector<float>& a, float* const* slice) {
  return std::memcmp(a.data(), slice[0], a.size() * sizeof(float)) == 0;
}

// Sinogram s of a test: random values from its own seed.
void FillSinogram(float** P, int n, int m, int s) {
  std::mt19937 rng(1000 + s);
  FillRandom(P, n, m, rng);
}

// What the default engine gives for each (sinogram, centre) pair, one run each.
std::vector<float> SequentialSlice(int n, int m, int k, int s, double dr, double r0, double t0) {
  Engine engine(n, m, k);
  EXPECT_TRUE(engine.ok());
  FillSinogram(engine.P, n, m, s);
  return Copy(CBP(dr, r0, t0), n);
}

struct Sizes {
  const char* name;
  int n, m, k;
};

// One share; shares of uneven views; more views per share than one tiled group.
const Sizes kSizes[] = {{"one_share", 21, 9, 1}, {"three_shares", 33, 20, 3}, {"groups_of_views", 37, 151, 2}};

class PlanValues : public testing::TestWithParam<Sizes> {};

TEST_P(PlanValues, WorkspacesInFlightTogetherEqualSequentialCalls) {
  const Sizes& c = GetParam();
  const int S = 4;
  const double dr = 0.5, r0 = -(c.n - 1) / 2.0 + 0.75, t0 = 0.3;
  std::vector<std::vector<float>> want;
  for (int s = 0; s < S; ++s) want.push_back(SequentialSlice(c.n, c.m, c.k, s, dr, r0, t0));

  const std::unique_ptr<Plan> plan = MakePlan(c.n, c.m, c.k, dr, t0, DefaultKernels());
  ASSERT_TRUE(plan);
  const std::unique_ptr<Centre> centre = MakeCentre(*plan, r0);
  ASSERT_TRUE(centre);
  std::vector<std::unique_ptr<Workspace>> ws;
  std::vector<std::unique_ptr<ShareRunner>> runners;
  for (int s = 0; s < S; ++s) {
    ws.push_back(MakeWorkspace(*plan));
    runners.push_back(ShareRunner::Make(c.k));
    ASSERT_TRUE(ws.back() && runners.back());
    FillSinogram(ws.back()->P.rows(), c.n, c.m, s);
  }
  // All S slices at once, twice over (the second round reuses the workspaces).
  for (int round = 0; round < 2; ++round) {
    std::vector<std::thread> threads;
    for (int s = 0; s < S; ++s)
      threads.emplace_back([&, s] { ReconstructSlice(*plan, *centre, *ws[s], *runners[s]); });
    for (std::thread& t : threads) t.join();
    for (int s = 0; s < S; ++s) EXPECT_TRUE(SameBytes(want[s], ws[s]->Slice())) << "slice " << s << " round " << round;
  }
}

TEST_P(PlanValues, OnePlanAtSeveralCentresEqualsSeparateRuns) {
  const Sizes& c = GetParam();
  const double dr = 1.0, t0 = 1.1;
  const double f = (c.n - 1) / 2.0;
  // Centred, either side of the middle, near an end, and off the row (empty).
  const std::vector<double> centres = {-f, -f + 2.5, -f - 1.25, -(c.n - 2.0), 0.5};
  const std::unique_ptr<Plan> plan = MakePlan(c.n, c.m, c.k, dr, t0, DefaultKernels());
  ASSERT_TRUE(plan);
  const std::unique_ptr<Workspace> ws = MakeWorkspace(*plan);
  const std::unique_ptr<ShareRunner> runner = ShareRunner::Make(c.k);
  ASSERT_TRUE(ws && runner);
  std::vector<std::unique_ptr<Centre>> made;
  for (double r0 : centres) {
    made.push_back(MakeCentre(*plan, r0));
    ASSERT_TRUE(made.back());
  }
  for (std::size_t i = 0; i < centres.size(); ++i) {
    const std::vector<float> want = SequentialSlice(c.n, c.m, c.k, 7, dr, centres[i], t0);
    FillSinogram(ws->P.rows(), c.n, c.m, 7);
    EXPECT_TRUE(SameBytes(want, ReconstructSlice(*plan, *made[i], *ws, *runner))) << "r0 " << centres[i];
  }
  // Filtered once, back-projected at every centre.
  FillSinogram(ws->P.rows(), c.n, c.m, 7);
  FilterSlice(*plan, *ws, *runner);
  for (std::size_t i = centres.size(); i-- > 0;) {
    const std::vector<float> want = SequentialSlice(c.n, c.m, c.k, 7, dr, centres[i], t0);
    EXPECT_TRUE(SameBytes(want, BackprojectSlice(*plan, *made[i], *ws, *runner))) << "r0 " << centres[i];
  }
}

TEST_P(PlanValues, ClockedSlicesAreTheSameBits) {
  const Sizes& c = GetParam();
  const double dr = 1.0, r0 = -(c.n - 1) / 2.0 - 0.25, t0 = 0.7;
  const std::unique_ptr<Plan> plan = MakePlan(c.n, c.m, c.k, dr, t0, DefaultKernels());
  ASSERT_TRUE(plan);
  const std::unique_ptr<Centre> centre = MakeCentre(*plan, r0);
  const std::unique_ptr<Workspace> ws = MakeWorkspace(*plan);
  const std::unique_ptr<ShareRunner> runner = ShareRunner::Make(c.k);
  ASSERT_TRUE(centre && ws && runner);
  PhaseClock clock(c.k);
  clock.times.reduce = 99;  // left from an earlier slice: each slice starts its own sum
  FillSinogram(ws->P.rows(), c.n, c.m, 3);
  EXPECT_TRUE(SameBytes(SequentialSlice(c.n, c.m, c.k, 3, dr, r0, t0), ReconstructSlice(*plan, *centre, *ws, *runner, &clock)));
  EXPECT_LT(clock.times.reduce, 99);
  // Share 0 is one of the shares whose slowest filtering is kept.
  EXPECT_GE(clock.times.filterSlowest, clock.times.filter);
  EXPECT_GE(clock.times.filter, 0);
}

INSTANTIATE_TEST_SUITE_P(Engine, PlanValues, testing::ValuesIn(kSizes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlanValues, RefusesSizesItCannotHold) {
  EXPECT_FALSE(MakePlan(0, 4, 1, 1.0, 0.0, DefaultKernels()));
  EXPECT_FALSE(MakePlan((1 << 28) + 1, 4, 1, 1.0, 0.0, DefaultKernels()));
  EXPECT_FALSE(MakePlan(4, 0, 1, 1.0, 0.0, DefaultKernels()));
  EXPECT_FALSE(MakePlan(4, 3, 4, 1.0, 0.0, DefaultKernels()));  // more shares than views
  EXPECT_FALSE(MakePlan(4, 3, 0, 1.0, 0.0, DefaultKernels()));
}

}  // namespace

namespace {

// Records what the runner does: every share must run once, and each ShareDone
// must come on the calling thread, in order, after shares 0 and k.
class Recorder final : public SliceShares {
 public:
  explicit Recorder(int count) : ran_(static_cast<std::size_t>(count)) {}
  void RunShare(int k) override { ++ran_[static_cast<std::size_t>(k)]; }
  void ShareDone(int k) override {
    EXPECT_EQ(caller_, std::this_thread::get_id()) << k;
    EXPECT_EQ(1, ran_[0].load()) << k;
    EXPECT_EQ(1, ran_[static_cast<std::size_t>(k)].load()) << k;
    done.push_back(k);
  }
  int Ran(int k) const { return ran_[static_cast<std::size_t>(k)].load(); }
  std::vector<int> done;

 private:
  std::thread::id caller_ = std::this_thread::get_id();
  std::vector<std::atomic<int>> ran_;
};

TEST(ShareRunner, EveryShareOnceAndEachDoneInOrderWhateverTheThreads) {
  // Fewer threads than shares (dealt), as many (one each), more (some idle).
  for (int threads : {1, 2, 3, 5}) {
    const std::unique_ptr<ShareRunner> runner = ShareRunner::Make(threads);
    ASSERT_TRUE(runner);
    for (int count : {1, 2, 3, 4, 7}) {
      for (int round = 0; round < 2; ++round) {  // a runner serves slice after slice
        Recorder work(count);
        runner->Run(count, work);
        std::vector<int> order;
        for (int k = 1; k < count; ++k) order.push_back(k);
        EXPECT_EQ(order, work.done) << threads << " threads, " << count << " shares";
        for (int k = 0; k < count; ++k) EXPECT_EQ(1, work.Ran(k)) << threads << " threads, share " << k;
      }
    }
  }
}

}  // namespace
