// Centres a few ulps from a half channel or a whole one, in both turns: where
// |rc - (n-1)/2| is a whole number, the two ends of the region are rounded on
// either side of a row that lies just outside the disc. Every such centre must
// keep its rows within the disc, its pixels on the image and every table entry
// a view reads within -1 .. N, and give the same slice through every kernel table.
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cbp_internal.h"
#include "engine/engine.h"
#include "engine/full_turn.h"
#include "engine/geometry.h"
#include "engine/kernels.h"

namespace {

// The value `ulps` representable steps from x (either sign).
double Ulps(double x, int ulps) {
  for (; ulps > 0; --ulps) x = std::nextafter(x, INFINITY);
  for (; ulps < 0; ++ulps) x = std::nextafter(x, -INFINITY);
  return x;
}

// Every half and whole channel strictly inside the row, each with 0, +-1, +-2
// and +-4 ulps.
std::vector<double> CentresNextToChannels(int n) {
  std::vector<double> centres;
  for (int twice = 1; twice < 2 * (n - 1); ++twice)
    for (int ulps : {0, 1, -1, 2, -2, 4, -4}) centres.push_back(Ulps(twice * 0.5, ulps));
  return centres;
}

std::string Describe(int n, double rc) {
  char text[64];
  std::snprintf(text, sizeof text, "n %d rc %.17g", n, rc);
  return text;
}

// The region of one centre against the disc it means: its rows within R of the
// image centre, every pixel whose centre lies within R in it, all on the image.
// A chord's end may round onto a pixel a few ulps outside the circle (2 - 4 ulps
// from column 10 of 17 channels at rc = 2 - 4 ulps): it projects within the
// table's zero entries at either end, as the slices below check.
TEST(CentresNextToChannels, KeepTheRegionInsideTheDisc) {
  for (int n : {16, 17, 64, 65}) {
    const double f = (n - 1) / 2.0;
    for (double rc : CentresNextToChannels(n)) {
      std::vector<std::int32_t> H0(n, -99), dH(n, -99);
      const Region region = ComputeRegion(n, -rc, H0.data(), dH.data());
      const double R = f - std::abs(f - rc);
      ASSERT_GE(region.v1, 0) << Describe(n, rc);
      ASSERT_LT(region.v2, n) << Describe(n, rc);
      for (int i = 0; i < n; ++i) {
        const bool row = region.v1 <= i && i <= region.v2;
        if (row) {
          ASSERT_LE(std::abs(i - f), R) << Describe(n, rc) << " row " << i;
          if (dH[i] >= 0) {
            ASSERT_GE(H0[i], 0) << Describe(n, rc) << " row " << i;
            ASSERT_LT(H0[i] + dH[i], n) << Describe(n, rc) << " row " << i;
          }
        }
        for (int c = 0; c < n; ++c) {
          const double d2 = (i - f) * (i - f) + (c - f) * (c - f);
          const bool got = row && H0[i] <= c && c <= H0[i] + dH[i];
          ASSERT_TRUE(got || d2 > R * R) << Describe(n, rc) << " pixel " << i << "," << c;
          ASSERT_TRUE(!got || d2 <= R * R + 1e-12) << Describe(n, rc) << " pixel " << i << "," << c;
        }
      }
    }
  }
}

// Table entry e = (Y >> 18) - 1 of every pixel of the region in every view, as
// the kernels form Y: all within -1 .. N.
void ExpectEntriesOnTheTable(const Plan& plan, const Centre& centre, const std::string& what) {
  for (int v = 0; v < plan.M; ++v) {
    const std::int64_t base = RowBase18(plan.S18[v], plan.C18[v], plan.N1, centre.v1, centre.rc18);
    for (int i = centre.v1; i <= centre.v2; ++i) {
      ASSERT_TRUE(i >= 0 && i < plan.N) << what << " row " << i;
      for (int c = centre.H0[i]; c <= centre.H0[i] + centre.dH[i]; ++c) {
        ASSERT_TRUE(c >= 0 && c < plan.N) << what << " row " << i << " column " << c;
        const std::int64_t y =
            base - static_cast<std::int64_t>(i - centre.v1) * plan.S18[v] + std::int64_t{plan.C18[v]} * c;
        const std::int64_t e = (y >> 18) - 1;
        ASSERT_TRUE(e >= -1 && e <= plan.N) << what << " view " << v << " pixel " << i << "," << c << " entry " << e;
      }
    }
  }
}

// Whole slices of both turns at every such centre through every kernel table
// (under ASan a chord or a window off its table or image is an error): the same
// bits from each.
TEST(CentresNextToChannels, GiveSlicesOnTheirTablesThroughEveryKernelTable) {
  const int m = 24, k = 2;
  std::vector<const KernelTable*> tables{&PlainKernels(), &ReferenceKernels()};
  for (Isa isa : AvailableIsas()) tables.push_back(&KernelsFor(isa));
  const std::unique_ptr<ShareRunner> runner = ShareRunner::Make(k);
  ASSERT_TRUE(runner);
  std::mt19937 rng(29);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  for (Turn turn : {Turn::kHalf, Turn::kFull}) {
    for (int n : {16, 17}) {
      std::vector<float> sinogram(static_cast<std::size_t>(n) * m);
      for (float& x : sinogram) x = value(rng);
      for (double rc : CentresNextToChannels(n)) {
        const std::string what = std::string(turn == Turn::kFull ? "full " : "half ") + Describe(n, rc);
        std::vector<float> want;
        for (const KernelTable* kernels : tables) {
          const std::unique_ptr<Plan> plan = turn == Turn::kFull ? MakeFullTurnPlan(n, rc, m, k, 1.0, 0.2, *kernels)
                                                                 : MakePlan(n, m, k, 1.0, 0.2, *kernels);
          ASSERT_TRUE(plan) << what;
          const std::unique_ptr<Centre> centre = MakeCentre(*plan, -rc);
          const std::unique_ptr<Workspace> ws = MakeWorkspace(*plan);
          ASSERT_TRUE(centre && ws) << what;
          if (want.empty()) ExpectEntriesOnTheTable(*plan, *centre, what);
          for (int v = 0; v < m; ++v)
            std::memcpy(ws->P.rows()[v], sinogram.data() + static_cast<std::size_t>(v) * n, n * sizeof(float));
          float** slice = ReconstructSlice(*plan, *centre, *ws, *runner);
          const std::vector<float> got(slice[0], slice[0] + static_cast<std::size_t>(plan->N) * plan->N);
          if (want.empty()) want = got;
          ASSERT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(float)))
              << what << " " << kernels->name;
        }
      }
    }
  }
}

}  // namespace
