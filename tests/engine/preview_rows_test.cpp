// A centre that makes one row of the slice in `stride` (a preview): the rows made
// come out bit for bit as the whole slice's, through every kernel table, in both
// turns and past a block of 4095 views (the 64-bit sums), and the next SetCentre
// makes the whole slice again.
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cbp_internal.h"
#include "engine/engine.h"
#include "engine/full_turn.h"
#include "engine/kernels.h"

namespace {

TEST(PreviewRows, AreTheWholeSlicesRows) {
  const int k = 2;
  std::vector<const KernelTable*> tables{&PlainKernels(), &ReferenceKernels()};
  for (Isa isa : AvailableIsas()) tables.push_back(&KernelsFor(isa));
  const std::unique_ptr<ShareRunner> runner = ShareRunner::Make(k);
  ASSERT_TRUE(runner);
  std::mt19937 rng(41);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  struct Case {
    Turn turn;
    int n, m;
    double rc;
    int stride;
  };
  for (const Case& c : {Case{Turn::kHalf, 33, 40, 17.3, 3}, Case{Turn::kHalf, 32, 8200, 14.6, 4},
                        Case{Turn::kFull, 24, 48, 9.2, 5}}) {
    std::vector<float> sinogram(static_cast<std::size_t>(c.n) * c.m);
    for (float& x : sinogram) x = value(rng);
    for (const KernelTable* kernels : tables) {
      const std::string what = std::string(c.turn == Turn::kFull ? "full " : "half ") + std::to_string(c.n) + " " +
                               std::to_string(c.m) + " " + kernels->name;
      const std::unique_ptr<Plan> plan = c.turn == Turn::kFull
                                             ? MakeFullTurnPlan(c.n, c.rc, c.m, k, 1.0, 0.3, *kernels)
                                             : MakePlan(c.n, c.m, k, 1.0, 0.3, *kernels);
      ASSERT_TRUE(plan) << what;
      const std::unique_ptr<Centre> centre = MakeCentre(*plan, -c.rc);
      const std::unique_ptr<Workspace> ws = MakeWorkspace(*plan);
      ASSERT_TRUE(centre && ws) << what;
      for (int v = 0; v < c.m; ++v)
        std::memcpy(ws->P.rows()[v], sinogram.data() + static_cast<std::size_t>(v) * c.n, c.n * sizeof(float));
      FilterSlice(*plan, *ws, *runner);
      const int size = plan->N;
      float** slice = BackprojectSlice(*plan, *centre, *ws, *runner);
      const std::vector<float> whole(slice[0], slice[0] + static_cast<std::size_t>(size) * size);
      // Another centre's slice first, so that no row is left over from the whole.
      SetCentre(*plan, -(c.rc + 1.7), centre.get());
      BackprojectSlice(*plan, *centre, *ws, *runner);
      SetCentre(*plan, -c.rc, centre.get());
      KeepEveryRow(centre.get(), c.stride);
      slice = BackprojectSlice(*plan, *centre, *ws, *runner);
      int kept = 0;
      for (int i = 0; i < size; i += c.stride) {
        ASSERT_EQ(0, std::memcmp(whole.data() + static_cast<std::size_t>(i) * size, slice[i], size * sizeof(float)))
            << what << " row " << i;
        for (int col = 0; col < size; ++col) kept += slice[i][col] != 0.0f;
      }
      EXPECT_GT(kept, size) << what;  // the rows made hold the disc
      // SetCentre makes the whole slice again.
      SetCentre(*plan, -c.rc, centre.get());
      slice = BackprojectSlice(*plan, *centre, *ws, *runner);
      EXPECT_EQ(0, std::memcmp(whole.data(), slice[0], whole.size() * sizeof(float))) << what;
    }
  }
}

}  // namespace
