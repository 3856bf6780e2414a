// The slice loop with slices in flight: any number of slots, with any number of
// threads each, and any slab plan give the files and lines of the engine run one
// slice at a time; a view that fails in a later slab leaves the slices of the
// earlier slabs written, and the single pass's message.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/progress.h"
#include "store/projection_store.h"
#include "driver/memory_plan.h"
#include "driver/run_params.h"
#include "store/slab_plan.h"
#include "store/slab_source.h"
#include "driver/slice_loop.h"
#include "driver/slice_slots.h"
#include "driver/volume_run.h"
#include "engine/cbp.h"
#include "engine/engine.h"
#include "common/error.h"
#include "input/scan.h"
#include "tests/support/scan_fixture.h"
#include "settings/run_settings.h"
#include "output/sif_f_fast.h"
#include "tests/support/reader_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/acquisition_fixture.h"
#include "tools/acq/acquisition.h"

namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> Files(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = ReadWholeFile(e.path().string());
  return files;
}

class InFlight : public testing::Test {
 protected:
  void SetUp() override {
    ClearReaderEnvironment();
    a = MakeScan(16, 7, 10, 7.6, {acq::Ellipse{0.5, 0.2, 5, 3, 20, 0.05, 1, 5}, acq::Ellipse{-2, 1, 2, 2, 0, 0.1}});
    a.dz = 1.2;
    a.noise_seed = 6;
    a.noise_sigma = 30;
    fs::create_directory(tmp / "acq");
    acq::WriteAcquisition(tmp / "acq", a);
    params.Dr = 1;
    params.RC = a.rc;
    params.Dz = a.dz;
    params.nslices = 9;
    params.layer1 = 0;
    params.layer2 = 8;
    params.t0 = 0.5;
    params.ndigits = 1;
  }
  void MakeDir(const std::string& name) {
    fs::remove_all(tmp / name);
    fs::create_directory(tmp / name);
    params.outdir = tmp / name;
  }
  // The engine one slice at a time (InitCBP / CBP) into directory "ref": the files
  // and the lines.
  std::string Reference(int shares) {
    MakeDir("ref");
    const std::unique_ptr<Scan> scan = OpenTestScan(tmp / "acq");
    const Scan& s = *scan;
    float** P = InitCBP(s.width(), s.views(), shares);
    ProjectionStore store(WorkOutKeptRows(0, 8, a.dz, s.height()), a.dz, s.views(), s.width());
    store.Fill(s, 1, MinusLnRow);
    std::string lines;
    for (int i = 0; i <= 8; ++i) {
      store.Gather(i, P);
      float** slice = CBP(params.Dr, -params.RC, params.t0);
      const std::string name = params.outdir + "/" + std::to_string(i) + ".tif";
      StoreImageFile_Float(name.c_str(), s.width(), s.width(), slice, SIF_F_desc);
      lines += std::to_string(i) + "\t" + SIF_F_desc + "\n";
    }
    TermCBP();
    return lines;
  }
  // The slots of a run: a plan of `shares`, nslots workspaces, threads per slice.
  struct Engine {
    std::unique_ptr<Plan> plan;
    std::unique_ptr<Centre> centre;
    std::vector<std::unique_ptr<WorkspaceSlot>> owned;
    std::vector<SliceSlot*> slots;
  };
  Engine MakeEngine(int shares, int nslots, int threads) {
    Engine e;
    e.plan = MakePlan(a.width, a.nviews, shares, params.Dr, params.t0, DefaultKernels());
    e.centre = MakeCentre(*e.plan, -params.RC);
    for (int s = 0; s < nslots; ++s) {
      e.owned.push_back(std::make_unique<WorkspaceSlot>(*e.plan, *e.centre, MakeWorkspace(*e.plan),
                                                        ShareRunner::Make(threads)));
      e.slots.push_back(e.owned.back().get());
    }
    return e;
  }
  acq::Acquisition a;
  TempDir tmp;
  RunParams params;
};

TEST_F(InFlight, AnySlotsThreadsAndSlabsGiveTheSlicesOfOneAtATime) {
  // The run's settings: shares, cores and a budget of `workspaces` workspaces beyond
  // the first and `rows` kept rows (0: the whole store and no limit); the plan they
  // give is checked, so that each case runs what it says.
  struct Case {
    int shares, cores, workspaces, rows;
    int slots, threads;
    bool slabs;
  };
  const Case cases[] = {
      {1, 1, 0, 0, 1, 1, false}, {1, 2, 0, 0, 2, 1, false}, {1, 4, 3, 3, 4, 1, true},
      {3, 3, 0, 7, 1, 3, false}, {3, 2, 0, 0, 2, 1, false},
      {3, 6, 2, 4, 3, 2, true},  // fewer threads than shares: dealt round robin
      {2, 4, 1, 2, 2, 2, true},  // slabs of one slice's rows
  };
  std::map<int, std::pair<std::string, std::map<std::string, std::string>>> reference;
  for (int shares : {1, 2, 3}) {
    const std::string lines = Reference(shares);
    reference[shares] = {lines, Files(tmp / "ref")};
  }
  EXPECT_NE(reference[1].second, reference[3].second);  // the shares do change the bits
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shares << " shares, " << c.cores << " cores, budget " << c.workspaces
                                    << " workspaces and " << c.rows << " rows");
    RunSettings settings;
    settings.shares = c.shares;
    settings.cores = c.cores;
    settings.kernels = &DefaultKernels();
    settings.progress = Progress::Mode::kOff;
    if (c.rows > 0) {
      const std::unique_ptr<Plan> plan = MakePlan(a.width, a.nviews, c.shares, 1.0, 0.0, DefaultKernels());
      // What the budget leaves beside the process and its first workspace.
      const std::uint64_t data = c.workspaces * WorkspaceBytes(*plan) +
                                 c.rows * ResidentBytesPerKeptRow(a.width, a.nviews, c.shares, 2 * a.width);
      MemoryPlan memory;
      ASSERT_TRUE(PlanMemoryWithin(params, a.height, a.width, a.nviews, 2 * a.width, settings, WorkspaceBytes(*plan),
                                   data, &memory));
      EXPECT_EQ(c.slots, memory.flight.slots);
      EXPECT_EQ(c.threads, memory.flight.threads);
      EXPECT_EQ(c.slabs, memory.slabs.slabs.size() > 1);
    }
    MakeDir("out");
    EXPECT_EXIT(
        {
          if (!std::freopen((tmp / "lines").c_str(), "w", stdout)) std::exit(2);
          RunVolume(params, settings, OpenTestScan(tmp / "acq"));
          std::fflush(stdout);
          std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(reference[c.shares].first, ReadWholeFile(tmp / "lines"));
    EXPECT_EQ(reference[c.shares].second, Files(tmp / "out"));
  }
}

TEST_F(InFlight, ViewFailingInALaterSlabKeepsTheSlicesBeforeIt) {
  const std::string lines = Reference(2);
  const std::map<std::string, std::string> files = Files(tmp / "ref");
  MakeDir("out");
  const std::string acq = tmp / "acq";
  EXPECT_EXIT(
      {
        if (!std::freopen((tmp / "lines").c_str(), "w", stdout)) std::exit(2);
        Engine e = MakeEngine(2, 3, 1);
        const std::unique_ptr<Scan> scan = OpenTestScan(acq);
        const Scan& s = *scan;
        // Slice i needs rows i-1..i: four rows in two buffers give slabs 0-1, 2, 3,
        // ... so slab 2 begins at slice 3.
        SlabPlan plan;
        if (!PlanSlabs(0, 8, a.dz, s.height(), s.width(), s.views(), 2, s.ScratchBytesPerRow(), 4 * BytesPerKeptRow(s.width(), s.views(), 2, s.ScratchBytesPerRow()), &plan) ||
            plan.buffers != 2 || plan.slabs[2].first != 3)
          std::exit(3);
        SlabSource source(s, plan, a.dz, 2, MinusLnRow);
        source.BeforeRead([&acq](int slab) {
          if (slab == 2) truncate((acq + "/q0006.img").c_str(), 70);
        });
        Progress progress(Progress::Mode::kOff);
        int failed = source.Start();
        if (failed < 0) failed = RunSlices(params, s.width(), source, e.slots, progress);
        if (failed >= 0) FailLine(source.FailureLine());
        std::exit(0);
      },
      testing::ExitedWithCode(1), testing::Eq(acq + "/q0006.img : data read error.\n"));
  // Slices 0 .. 2, gathered before the failing slab, are written with their lines.
  std::map<std::string, std::string> want;
  for (const char* name : {"0.tif", "1.tif", "2.tif"}) want[name] = files.at(name);
  EXPECT_EQ(want, Files(tmp / "out"));
  EXPECT_EQ(lines.substr(0, lines.find("\n3\t") + 1), ReadWholeFile(tmp / "lines"));
}

// A caller that handles failures itself (the Python module) gets a slot's failure
// back on its own thread once every slot has stopped, whether the failing slice is
// the calling thread's (slot 0: slices 0, 3, 6) or another slot's; no later slice is
// taken and the run can be made again.
TEST_F(InFlight, SlotFailureComesBackToACallerThatHandlesFailures) {
  const std::unique_ptr<Scan> scan = OpenTestScan(tmp / "acq");
  ProjectionStore store(WorkOutKeptRows(0, 8, a.dz, scan->height()), a.dz, scan->views(), scan->width());
  store.Fill(*scan, 1, MinusLnRow);
  struct FailingSink final : SliceSink {
    int failing = -1;
    std::vector<int> taken;
    void Take(int slice, float* const* /*rows*/, int /*width*/) override {
      if (slice == failing) Error("cannot take the slice.");
      taken.push_back(slice);
    }
  };
  for (int failing : {3, 4, -1}) {
    Engine e = MakeEngine(2, 3, 2);
    FailingSink sink;
    sink.failing = failing;
    Progress progress(Progress::Mode::kOff);
    std::string line;
    try {
      FailuresThrown scope;
      EXPECT_EQ(-1, RunSlices(0, 8, scan->width(), store, e.slots, sink, progress));
    } catch (const FailureThrown& failure) {
      line = failure.line;
    }
    std::vector<int> want;
    for (int i = 0; i <= 8 && i != failing; ++i) want.push_back(i);
    EXPECT_EQ(failing < 0 ? "" : "cannot take the slice.", line) << failing;
    EXPECT_EQ(want, sink.taken) << failing;
  }
}

TEST(SlicesInFlight, SlotsAndThreadsFromCoresSharesAndBudget) {
  struct Case {
    const char* name;
    int cores, shares, nslices;
    std::uint64_t workspace, one_slice, budget;
    int slots, threads;
    std::uint64_t projection;
  };
  const std::uint64_t none = UINT64_MAX;
  const Case cases[] = {
      {"default_two_shares", 2, 2, 100, 1000, 50, none, 2, 1, none},  // two slices, one thread each
      {"one_core", 1, 2, 100, 1000, 50, none, 1, 1, none},            // shares one after another
      {"cores_beyond_slices", 8, 2, 2, 1000, 50, none, 2, 2, none},   // spare cores go to the shares
      {"cores_not_a_multiple", 5, 2, 100, 1000, 50, none, 5, 1, none},
      {"budget_pays_workspaces", 4, 1, 100, 1000, 50, 3050, 4, 1, 50},
      {"budget_short_of_one", 4, 2, 100, 1000, 50, 3049, 3, 1, 1049},  // a slot less, the rest to slabs
      {"budget_for_one_slot", 4, 4, 100, 1000, 50, 900, 1, 4, 900},
      {"budget_below_a_slice", 2, 2, 100, 1000, 50, 10, 1, 2, 10},     // the slab planner refuses it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Flight f = PlanFlight(c.cores, c.shares, c.nslices, c.workspace, c.one_slice, c.budget);
    EXPECT_EQ(c.slots, f.slots);
    EXPECT_EQ(c.threads, f.threads);
    EXPECT_EQ(c.projection, f.projection_budget);
  }
}

}  // namespace
