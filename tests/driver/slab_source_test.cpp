// The slab source against the whole projection store: every slice's sinogram is
// the same for every plan, and a view that fails in a later slab is reported as a
// single pass reports it.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/projection_store.h"
#include "store/slab_plan.h"
#include "store/slab_source.h"
#include "common/error.h"
#include "input/scan.h"
#include "tests/support/scan_fixture.h"
#include "tests/support/reader_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/acquisition_fixture.h"
#include "tools/acq/acquisition.h"

namespace {

// Fixture shared by both tests: Write rebuilds the acquisition in tmp for one Dz, and Whole gives
// the reference sinograms from one full store. Write must run before Whole or OpenTestScan in each
// case, since both read a.dz and the files it writes.
class Slabs : public testing::Test {
 protected:
  void Write(double dz) {
    // The loops call Write once per case into the same directory, so each call starts by resetting
    // the reader's variables before writing again.
    ClearReaderEnvironment();
    a = MakeScan(6, 11, 7, 2.7, {acq::Ellipse{0.5, 0.2, 2.5, 1.5, 30, 0.3, 2, 8}});
    a.dz = dz;
    a.noise_seed = 4;
    a.noise_sigma = 40;
    acq::WriteAcquisition(tmp.path(), a);
  }
  // Sinograms of slices layer1..layer2 gathered from the whole store.
  std::vector<std::vector<float>> Whole(int layer1, int layer2) {
    const std::unique_ptr<Scan> scan = OpenTestScan(tmp.path());
    const Scan& s = *scan;
    // One store holds every row the whole slice range needs, so these sinograms serve as the
    // reference for every slab plan.
    ProjectionStore store(WorkOutKeptRows(layer1, layer2, a.dz, s.height()), a.dz, s.views(), s.width());
    store.Fill(s, 2, MinusLnRow);
    std::vector<std::vector<float>> sinograms;
    for (int i = layer1; i <= layer2; ++i) {
      Sinogram P(s.views(), s.width());
      // -1 is the success result expected from both Gather calls in these tests.
      EXPECT_EQ(-1, store.Gather(i, P.rows.data()));
      sinograms.push_back(P.block);
    }
    return sinograms;
  }
  struct Sinogram {
    // The block is prefilled with -1.0f so that any entry Gather leaves unwritten shows up in the
    // comparison. Row j starts at j * n: with m = 3 and n = 4 the block holds 12 floats and row 2
    // starts at offset 8.
    Sinogram(int m, int n) : block(static_cast<std::size_t>(m) * n, -1.0f) {
      for (int j = 0; j < m; ++j) rows.push_back(block.data() + j * n);
    }
    std::vector<float> block;
    std::vector<float*> rows;
  };
  acq::Acquisition a;
  TempDir tmp;
};

TEST_F(Slabs, EveryPlanServesTheSinogramsOfTheWholeStore) {
  struct Case {
    double dz;
    int layer1, layer2;
  };
  // The cases cover no shift, shifts of either sign, and a short range whose rows need not start
  // at row 0.
  for (const Case& c : {Case{0, 0, 10}, Case{2.6, 0, 13}, Case{-1.7, 3, 12}, Case{0.4, 9, 11}}) {
    SCOPED_TRACE(c.dz);
    Write(c.dz);
    const std::vector<std::vector<float>> want = Whole(c.layer1, c.layer2);
    const std::unique_ptr<Scan> scan = OpenTestScan(tmp.path());
    const Scan& s = *scan;
    // The budget is given as a whole number of kept rows (rows * per_row), so each plan is sized
    // in the same rows the store uses.
    const std::uint64_t per_row = BytesPerKeptRow(s.width(), s.views(), 2, s.ScratchBytesPerRow());
    // one_slice is the most rows any single slice in the range needs, and budgets start there.
    int one_slice = 0;
    for (int i = c.layer1; i <= c.layer2; ++i)
      one_slice = std::max(one_slice, WorkOutKeptRows(i, i, c.dz, s.height()).nkept);
    // The budgets run past twice the scan's height, so they cover everything from one slice per
    // slab up to a single slab.
    for (int rows = one_slice; rows <= 2 * s.height() + 1; ++rows) {
      SCOPED_TRACE(rows);
      SlabPlan plan;
      ASSERT_TRUE(PlanSlabs(c.layer1, c.layer2, c.dz, s.height(), s.width(), s.views(), 2, s.ScratchBytesPerRow(), rows * per_row, &plan));
      SlabSource source(s, plan, c.dz, 2, MinusLnRow);
      for (int i = c.layer1; i <= c.layer2; ++i) {
        Sinogram P(s.views(), s.width());
        ASSERT_EQ(-1, source.Gather(i, P.rows.data()));
        // memcmp compares the bits exactly, so even a -0 or a NaN that differed would fail.
        ASSERT_EQ(0, std::memcmp(want[i - c.layer1].data(), P.block.data(), P.block.size() * sizeof(float))) << i;
      }
    }
  }
}

TEST_F(Slabs, ViewFailingInALaterSlabGivesTheSinglePassMessage) {
  struct Case {
    double dz;
    int budget_rows, buffers;
    int slab2;  // first slice of slab 2
  };
  for (const Case& c : {Case{0, 6, 2, 6},       // slabs 0-2, 3-5, 6-8, 9-10, read ahead
                        Case{2.6, 5, 1, 7}}) {  // slabs 0-4, 5-6, 7-8, 9-13, read in turn
    SCOPED_TRACE(c.dz);
    Write(c.dz);
    const std::unique_ptr<Scan> scan = OpenTestScan(tmp.path());
    const Scan& s = *scan;
    SlabPlan plan;
    // With a shift, the range runs three slices past the last row. The buffers, slab count and
    // start of slab 2 are asserted so that the failure injected below falls where each case says.
    ASSERT_TRUE(PlanSlabs(0, s.height() - 1 + (c.dz != 0 ? 3 : 0), c.dz, s.height(), s.width(), s.views(), 1, s.ScratchBytesPerRow(),
                          c.budget_rows * BytesPerKeptRow(s.width(), s.views(), 1, s.ScratchBytesPerRow()), &plan));
    ASSERT_EQ(c.buffers, plan.buffers);
    ASSERT_EQ(4u, plan.slabs.size());
    ASSERT_EQ(c.slab2, plan.slabs[2].first);
    SlabSource source(s, plan, c.dz, 1, MinusLnRow);
    // Views 3 and 5 are cut short once slab 1 has been read.
    const std::string dir = tmp.path();
    // The hook gets the slab index before that slab is read, so truncating the files only at slab
    // 2 leaves the earlier slabs intact.
    source.BeforeRead([&dir](int slab) {
      if (slab != 2) return;
      for (const char* name : {"/q0007.img", "/q0005.img"}) ASSERT_EQ(0, truncate((dir + name).c_str(), 100));
    });
    Sinogram P(s.views(), s.width());
    ASSERT_EQ(-1, source.Start());
    // Slices before slab 2 still gather, because their rows were read before the truncation.
    for (int i = 0; i < c.slab2; ++i) ASSERT_EQ(-1, source.Gather(i, P.rows.data())) << i;
    EXPECT_EQ(3, source.Gather(c.slab2, P.rows.data()));
    // Once a slab has failed, every later Gather keeps returning that failure rather than reading
    // again.
    EXPECT_EQ(3, source.Gather(c.slab2 + 1, P.rows.data()));  // nothing after a failure
    // Both files are cut, but the line stored and printed names q0005.img, the same line a single
    // pass gives.
    EXPECT_EXIT(FailLine(source.FailureLine()), testing::ExitedWithCode(1),
                testing::Eq(dir + "/q0005.img : data read error.\n"));
  }
}

}  // namespace
