// The settings of a whole-volume run: the variables checked in the run's order,
// QUELMO_MEMORY and its default, QUELMO_CORES, QUELMO_PROGRESS and the progress line,
// and the slab planner.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/progress.h"
#include "common/processor_count.h"
#include "settings/core_count.h"
#include "settings/environment.h"
#include "settings/memory_budget.h"
#include "settings/run_settings.h"
#include "store/slab_plan.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(MemoryBudget, SizesWithSuffixes) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> bytes;
  };
  const Case cases[] = {
      {"1", 1},
      {"4096", 4096},
      {"3K", 3 * 1024},
      {"3k", 3 * 1024},
      {"700M", 700ull << 20},
      {"24G", 24ull << 30},
      {"17179869183G", 17179869183ull << 30},        // the largest G value that fits
      {"18446744073709551615", UINT64_MAX},
      {"", std::nullopt},                            // not a number
      {"abc", std::nullopt},
      {"G", std::nullopt},
      {" 5M", std::nullopt},                         // nothing before the digits
      {"-5M", std::nullopt},
      {"0", std::nullopt},                           // zero
      {"0G", std::nullopt},
      {"5T", std::nullopt},                          // unknown suffix
      {"5MB", std::nullopt},                         // anything after the suffix
      {"1.5G", std::nullopt},
      {"17179869184G", std::nullopt},                // overflow by the unit
      {"18446744073709551616", std::nullopt},        // overflow by the digits
  };
  for (const Case& c : cases) EXPECT_EQ(c.bytes, ParseMemorySize(c.text)) << '"' << c.text << '"';
}

TEST(MemoryBudget, DefaultIsWhatIsResidentAndThreeQuartersOfTheLeastRoom) {
  const std::string meminfo = "MemTotal:       24684000 kB\nMemFree:        100 kB\n"
                              "MemAvailable:   23716224 kB\nBuffers:  12 kB\n";
  EXPECT_EQ(23716224ull * 1024, MeminfoField(meminfo, "MemAvailable"));
  EXPECT_EQ(std::nullopt, MeminfoField(meminfo, "MemAvail"));  // the whole field name only
  EXPECT_EQ(std::nullopt, MeminfoField("MemAvailable: lots\n", "MemAvailable"));
  EXPECT_EQ(4096u * 1024, MeminfoField("Name:\tx\nVmSize:\t    4096 kB\n", "VmSize"));  // tabs in status

  // The resident bytes plus 3/4 of the least room: MemAvailable, the address space,
  // the control groups, the SLURM job.
  EXPECT_EQ(kNoMemoryLimit, DefaultMemoryBudget({}, 1000));
  EXPECT_EQ(2500u, DefaultMemoryBudget({2000, std::nullopt, std::nullopt, std::nullopt}, 1000));
  EXPECT_EQ(1300u, DefaultMemoryBudget({2000, 400, 5000, std::nullopt}, 1000));   // the address-space limit
  EXPECT_EQ(1075u, DefaultMemoryBudget({std::nullopt, 9000, 100, 8000}, 1000));  // the control group
  EXPECT_EQ(1150u, DefaultMemoryBudget({9000, 9000, 9000, 200}, 1000));          // the job
  EXPECT_EQ(1000u, DefaultMemoryBudget({0, std::nullopt, std::nullopt, std::nullopt}, 1000));
  // 3/4 without overflow near the top of the range, and never "no limit" by accident.
  EXPECT_EQ(UINT64_MAX / 4 * 3 + 2, DefaultMemoryBudget({UINT64_MAX, std::nullopt, std::nullopt, std::nullopt}, 0));
  EXPECT_EQ(kNoMemoryLimit - 1, DefaultMemoryBudget({UINT64_MAX, std::nullopt, std::nullopt, std::nullopt}, UINT64_MAX / 2));
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Made-up control-group trees: the least room (limit less use) on the way from the
// process's group up to the root, v2 and v1; no limit is no room figure.
TEST(MemoryBudget, ControlGroupsAreWalkedUpToTheRoot) {
  TempDir v2;
  mkdir((v2 / "job").c_str(), 0755);
  mkdir((v2 / "job/step").c_str(), 0755);
  Write(v2 / "job/memory.max", "1000000\n");
  Write(v2 / "job/memory.current", "400000\n");
  Write(v2 / "job/step/memory.max", "max\n");
  Write(v2 / "job/step/memory.current", "300000\n");
  EXPECT_EQ(600000u, CgroupMemoryLeft(v2.path(), "0::/job/step\n"));
  Write(v2 / "memory.max", "900000\n");
  Write(v2 / "memory.current", "850000\n");
  EXPECT_EQ(50000u, CgroupMemoryLeft(v2.path(), "0::/job/step\n"));
  Write(v2 / "memory.current", "950000\n");  // over its limit: no room
  EXPECT_EQ(0u, CgroupMemoryLeft(v2.path(), "0::/job/step/\n"));
  EXPECT_EQ(std::nullopt, CgroupMemoryLeft(v2.path() + "/none", "0::/\n"));

  TempDir v1;
  mkdir((v1 / "memory").c_str(), 0755);
  mkdir((v1 / "memory/slurm").c_str(), 0755);
  mkdir((v1 / "memory/slurm/uid_0").c_str(), 0755);
  Write(v1 / "memory/memory.limit_in_bytes", "9223372036854771712\n");  // v1's "no limit"
  Write(v1 / "memory/memory.usage_in_bytes", "5000000\n");
  Write(v1 / "memory/slurm/memory.limit_in_bytes", "4000000\n");
  Write(v1 / "memory/slurm/memory.usage_in_bytes", "1000000\n");
  Write(v1 / "memory/slurm/uid_0/memory.limit_in_bytes", "9223372036854771712\n");
  EXPECT_EQ(3000000u, CgroupMemoryLeft(v1.path(), "5:cpu,cpuacct:/slurm\n4:memory:/slurm/uid_0\n0::/\n"));
  EXPECT_EQ(std::nullopt, CgroupMemoryLeft(v1.path(), "3:cpu,cpuacct:/slurm/uid_0\n"));

  // Read as a run reads them, the tree's room is the least.
  Write(v2 / "self", "0::/job/step\n");
  const AvailableMemory a = ReadAvailableMemory(1000, 3000000, v2.path(), v2 / "self");
  EXPECT_EQ(0u, a.cgroup_left);
  EXPECT_EQ(2999000u, a.job_left);
}

TEST(MemoryBudget, SlurmJobMemory) {
  using T = std::optional<std::string>;
  EXPECT_EQ(4000ull << 20, SlurmJobMemory(T("4000"), T("100"), T("8")));  // per node first
  EXPECT_EQ(800ull << 20, SlurmJobMemory(std::nullopt, T("100"), T("8")));
  EXPECT_EQ(100ull << 20, SlurmJobMemory(std::nullopt, T("100M"), std::nullopt));
  EXPECT_EQ(std::nullopt, SlurmJobMemory(std::nullopt, std::nullopt, T("8")));
  EXPECT_EQ(std::nullopt, SlurmJobMemory(T("lots"), std::nullopt, std::nullopt));
  EXPECT_EQ(std::nullopt, SlurmJobMemory(std::nullopt, T("100"), T("x")));
  Environment env;
  env.slurm_mem_per_node = "2";
  EXPECT_EQ(2ull << 20, ReadRunSettings(env, 4).job_memory);
  env.slurm_mem_per_node = "-";  // SLURM's value, not ours to refuse
  EXPECT_EQ(std::nullopt, ReadRunSettings(env, 4).job_memory);
}

TEST(MemoryBudget, ValueGivenIsUsedAsItIs) {
  Environment env;
  env.quelmo_memory = "2K";
  const RunSettings settings = ReadRunSettings(env, 4);
  EXPECT_EQ(std::optional<std::uint64_t>(2048), settings.memory);
  EXPECT_EQ(0u, MemoryBudget(settings.memory, std::nullopt, 1u << 30));  // the fixed buffers take it all
  for (const char* bad : {"", "0", "12X", "99999999999999999999"}) {
    env.quelmo_memory = bad;
    EXPECT_EXIT(ReadRunSettings(env, 4), testing::ExitedWithCode(1), testing::Eq(std::string("bad QUELMO_MEMORY.\n")))
        << bad;
  }
}

TEST(CoreCount, ValuesAndDefault) {
  EXPECT_EQ(1, ParseCoreCount("1"));
  EXPECT_EQ(16, ParseCoreCount("16"));
  EXPECT_EQ(kMaxCores, ParseCoreCount("1024"));
  for (const char* bad : {"", "0", "-2", "+2", "2x", " 2", "1025", "99999999999999999999"})
    EXPECT_EQ(0, ParseCoreCount(bad)) << bad;

  EXPECT_EQ(std::min(UsableProcessors(), kMaxCores), CheckCoreCount(nullptr));  // every processor by default
  EXPECT_EQ(4, CheckCoreCount("4"));
  for (const char* bad : {"0", "two", ""})
    EXPECT_EXIT(CheckCoreCount(bad), testing::ExitedWithCode(1),
                testing::Eq(std::string("bad number of QUELMO_CORES.\n")))
        << bad;
}

// Every number a setting takes is decimal, read whole: hexadecimal, exponents
// where a count is asked, white space, inf and nan end the run with its message.
TEST(RunSettings, NumbersAreDecimalOnly) {
  struct Refused {
    std::optional<std::string> Environment::*variable;
    const char* text;
    const char* message;
  };
  const Refused refused[] = {
      {&Environment::quelmo_centre_slope, "0x1p-4", "bad QUELMO_CENTRE_SLOPE.\n"},
      {&Environment::quelmo_centre_slope, "0X1P-4", "bad QUELMO_CENTRE_SLOPE.\n"},
      {&Environment::quelmo_centre_slope, "-0x0.1p0", "bad QUELMO_CENTRE_SLOPE.\n"},
      {&Environment::quelmo_centre_slope, "0x10", "bad QUELMO_CENTRE_SLOPE.\n"},
      {&Environment::quelmo_centre_slope, "inf", "bad QUELMO_CENTRE_SLOPE.\n"},
      {&Environment::quelmo_centre_slope, "nan", "bad QUELMO_CENTRE_SLOPE.\n"},
      {&Environment::quelmo_centre_slope, " 0.5", "bad QUELMO_CENTRE_SLOPE.\n"},
      {&Environment::quelmo_cores, "0x10", "bad number of QUELMO_CORES.\n"},
      {&Environment::quelmo_cores, "1e1", "bad number of QUELMO_CORES.\n"},
      {&Environment::quelmo_cores, "2.0", "bad number of QUELMO_CORES.\n"},
      {&Environment::quelmo_memory, "0x10", "bad QUELMO_MEMORY.\n"},
      {&Environment::quelmo_memory, "0x10M", "bad QUELMO_MEMORY.\n"},
      {&Environment::quelmo_memory, "1e9", "bad QUELMO_MEMORY.\n"},
      {&Environment::quelmo_memory, "inf", "bad QUELMO_MEMORY.\n"},
      {&Environment::quelmo_rings, "sort:0x7", "bad QUELMO_RINGS.\n"},
      {&Environment::quelmo_rings, "sort:7e0", "bad QUELMO_RINGS.\n"},
      {&Environment::quelmo_rings, "sort: 7", "bad QUELMO_RINGS.\n"},
      // CBP_THREADS is read as atoi reads it: "0x10" is 0.
      {&Environment::cbp_threads, "0x10", "bad number of CBP_THREADS.\n"},
  };
  for (const Refused& r : refused) {
    Environment env;
    env.*r.variable = r.text;
    EXPECT_EXIT(ReadRunSettings(env, 4), testing::ExitedWithCode(1), testing::Eq(std::string(r.message))) << r.text;
  }
  Environment env;
  env.quelmo_centre_slope = "-1.25e-2";
  EXPECT_EQ(-0.0125, ReadRunSettings(env, 4).centre_slope);
}

// Every variable is checked once, in the run's order: with several bad ones the run
// reports the first.
TEST(RunSettings, CheckedInTheRunsOrder) {
  Environment all_bad;
  all_bad.cbp_threads = "0";
  all_bad.quelmo_cores = "0";
  all_bad.quelmo_isa = "sse2";
  all_bad.quelmo_memory = "0";
  all_bad.quelmo_progress = "2";
  struct Step {
    std::optional<std::string> Environment::*variable;
    const char* good;
    const char* message;
  };
  const Step steps[] = {
      {&Environment::cbp_threads, "3", "bad number of CBP_THREADS.\n"},
      {&Environment::quelmo_cores, "2", "bad number of QUELMO_CORES.\n"},
      {&Environment::quelmo_isa, "portable", "bad QUELMO_ISA.\n"},
      {&Environment::quelmo_memory, "5M", "bad QUELMO_MEMORY.\n"},
      {&Environment::quelmo_progress, "0", "bad QUELMO_PROGRESS.\n"},
  };
  Environment env = all_bad;
  for (const Step& step : steps) {
    EXPECT_EXIT(ReadRunSettings(env, 4), testing::ExitedWithCode(1), testing::Eq(std::string(step.message)));
    env.*step.variable = step.good;
  }
  const RunSettings settings = ReadRunSettings(env, 4);
  EXPECT_EQ(3, settings.shares);
  EXPECT_EQ(2, settings.cores);
  EXPECT_EQ(Isa::kPortable, settings.kernels->isa);
  EXPECT_EQ(5u << 20, settings.memory);
  EXPECT_EQ(Progress::Mode::kOff, settings.progress);

  // Unset: two shares, as many cores, the widest kernels, the machine's budget.
  const RunSettings defaults = ReadRunSettings(Environment{}, 4);
  EXPECT_EQ(2, defaults.shares);
  EXPECT_EQ(std::min(UsableProcessors(), kMaxCores), defaults.cores);
  EXPECT_EQ(&DefaultKernels(), defaults.kernels);
  EXPECT_FALSE(defaults.memory);
  // More shares than views.
  EXPECT_EXIT(ReadRunSettings(env, 2), testing::ExitedWithCode(1),
              testing::Eq(std::string("bad number of CBP_THREADS.\n")));
}

// A clock the test moves and a sink that keeps what was written.
struct ProgressProbe {
  double now = 100;
  std::string written;
  Progress Make(Progress::Mode mode) {
    return Progress(mode, [this] { return now; }, [this](std::string_view s) { written += s; });
  }
};

TEST(ProgressLine, ModeFollowsTheSettingAndTheTerminal) {
  EXPECT_EQ(Progress::Mode::kTerminal, Progress::ModeFor(nullptr, true));
  EXPECT_EQ(Progress::Mode::kOff, Progress::ModeFor(nullptr, false));  // scripts and logs see nothing
  EXPECT_EQ(Progress::Mode::kOff, Progress::ModeFor("0", true));
  EXPECT_EQ(Progress::Mode::kTerminal, Progress::ModeFor("1", true));
  EXPECT_EQ(Progress::Mode::kLines, Progress::ModeFor("1", false));
  EXPECT_EXIT(Progress::ModeFor("yes", false), testing::ExitedWithCode(1),
              testing::Eq(std::string("bad QUELMO_PROGRESS.\n")));
}

TEST(ProgressLine, PhaseCountRateAndTimeLeft) {
  EXPECT_EQ("views read 0/720", Progress::Text("views read", 0, 720, 0));
  EXPECT_EQ("views read 180/720, 90/s, 0:06 left", Progress::Text("views read", 180, 720, 2));
  EXPECT_EQ("slices done 10/2048, 0.25/s, 2:15:52 left", Progress::Text("slices done", 10, 2048, 40));
  EXPECT_EQ("views read 2000/3000, 1000/s, 0:01 left", Progress::Text("views read", 2000, 3000, 2));
  // Several slices in flight: how many, after the count.
  EXPECT_EQ("slices done 10/2048 (8 at once), 0.25/s, 2:15:52 left",
            Progress::Text("slices done", 10, 2048, 40, "8 at once"));
}

TEST(ProgressLine, TerminalLineRewritesItselfAndIsErasedAtTheEnd) {
  ProgressProbe probe;
  Progress p = probe.Make(Progress::Mode::kTerminal);
  p.Begin("slices done", 4);
  EXPECT_EQ("\rslices done 0/4\033[K", probe.written);
  probe.written.clear();
  probe.now += 0.1;
  p.Advance();  // too soon after the last drawing: not drawn
  EXPECT_EQ("", probe.written);
  probe.now += 0.9;
  p.Advance();
  EXPECT_EQ("\rslices done 2/4, 2/s, 0:01 left\033[K", probe.written);
  probe.written.clear();
  p.Erase();  // a slice line goes to the terminal now
  p.Advance();  // drawn again at once, however soon
  EXPECT_EQ("\r\033[K\rslices done 3/4, 3/s, 0:00 left\033[K", probe.written);
  probe.written.clear();
  p.End();
  EXPECT_EQ("\r\033[K", probe.written);
  p.Advance();  // after the end: nothing
  EXPECT_EQ("\r\033[K", probe.written);
}

TEST(ProgressLine, PlainLinesAtMostEveryFewSeconds) {
  ProgressProbe probe;
  Progress p = probe.Make(Progress::Mode::kLines);
  p.Begin("views read", 100);
  for (int j = 0; j < 100; ++j) {
    probe.now += 0.25;
    p.Advance();
    p.Erase();  // no terminal line to erase
  }
  p.End();
  EXPECT_EQ("views read 20/100, 4/s, 0:20 left\n"
            "views read 40/100, 4/s, 0:15 left\n"
            "views read 60/100, 4/s, 0:10 left\n"
            "views read 80/100, 4/s, 0:05 left\n"
            "views read 100/100, 4/s, 0:00 left\n"
            "views read 100/100 in 0:25\n",
            probe.written);
  ProgressProbe off;
  Progress q = off.Make(Progress::Mode::kOff);
  q.Begin("views read", 1);
  q.Advance();
  q.End();
  EXPECT_EQ("", off.written);
}

// Slab planning on a 4-pixel-wide acquisition of 10 views: one kept row costs
// 4 * (4 * 10 + 2 * readers) bytes.
struct PlanCase {
  const char* name;
  int layer1, layer2;
  double Dz;
  int height;
};

TEST(SlabPlanner, SlabsCoverTheRangeWithinTheBudget) {
  const PlanCase cases[] = {
      {"no_drift", 0, 19, 0.0, 20},
      {"drift_down_range", 3, 17, 2.6, 20},       // margin of 3 rows above each slab
      {"drift_up_past_rows", 0, 22, -2.6, 20},    // slices past the last row need fewer rows
      {"one_slice", 7, 7, 1.0, 20},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (int readers : {1, 3}) {
      const std::uint64_t per_row = 4 * (40 + 2 * readers);
      ASSERT_EQ(per_row, BytesPerKeptRow(4, 10, readers, 8));
      int one_slice = 0;
      for (int i = c.layer1; i <= c.layer2; ++i)
        one_slice = std::max(one_slice, WorkOutKeptRows(i, i, c.Dz, c.height).nkept);
      const int whole = WorkOutKeptRows(c.layer1, c.layer2, c.Dz, c.height).nkept;
      SlabPlan plan;
      EXPECT_FALSE(PlanSlabs(c.layer1, c.layer2, c.Dz, c.height, 4, 10, readers, 8, one_slice * per_row - 1, &plan));
      for (std::uint64_t budget = one_slice * per_row; budget <= (whole + 1) * per_row; budget += per_row / 2) {
        SCOPED_TRACE(budget);
        ASSERT_TRUE(PlanSlabs(c.layer1, c.layer2, c.Dz, c.height, 4, 10, readers, 8, budget, &plan));
        ASSERT_FALSE(plan.slabs.empty());
        EXPECT_LE(plan.buffers * plan.rows * per_row, budget);
        EXPECT_EQ(c.layer1, plan.slabs.front().first);
        EXPECT_EQ(c.layer2, plan.slabs.back().last);
        int largest = 0;
        for (std::size_t s = 0; s < plan.slabs.size(); ++s) {
          const Slab& slab = plan.slabs[s];
          ASSERT_LE(slab.first, slab.last);
          if (s > 0) {
            EXPECT_EQ(plan.slabs[s - 1].last + 1, slab.first);
          }
          const KeptRows k = WorkOutKeptRows(slab.first, slab.last, c.Dz, c.height);
          EXPECT_EQ(k.kfirst, slab.kept.kfirst);
          EXPECT_EQ(k.nkept, slab.kept.nkept);
          largest = std::max(largest, k.nkept);
        }
        EXPECT_EQ(largest, plan.rows);
        if (budget >= whole * per_row) {  // fits: one slab, read once
          EXPECT_EQ(1u, plan.slabs.size());
          EXPECT_EQ(1, plan.buffers);
        }
        if (budget >= 2 * one_slice * per_row && budget < whole * per_row) {
          EXPECT_EQ(2, plan.buffers);  // reading overlaps
        }
      }
    }
  }
}

TEST(SlabPlanner, GreedySlabsOfADriftingRange) {
  // Dz 2.6: slice i needs rows i-3..i. Just short of the 20 rows of the whole range:
  // two buffers of nine rows.
  SlabPlan plan;
  const std::uint64_t per_row = BytesPerKeptRow(4, 10, 1, 8);
  ASSERT_TRUE(PlanSlabs(0, 22, 2.6, 20, 4, 10, 1, 8, 20 * per_row - 1, &plan));
  EXPECT_EQ(2, plan.buffers);
  EXPECT_EQ(9, plan.rows);
  struct Want { int first, last, kfirst, nkept; };
  const Want want[] = {{0, 8, 0, 9},      // no rows above row 0: the first slab holds more slices
                       {9, 14, 6, 9},
                       {15, 22, 12, 8}};  // slices from 20 on take no row past 19
  ASSERT_EQ(3u, plan.slabs.size());
  for (int s = 0; s < 3; ++s) {
    EXPECT_EQ(want[s].first, plan.slabs[s].first) << s;
    EXPECT_EQ(want[s].last, plan.slabs[s].last) << s;
    EXPECT_EQ(want[s].kfirst, plan.slabs[s].kept.kfirst) << s;
    EXPECT_EQ(want[s].nkept, plan.slabs[s].kept.nkept) << s;
  }
  // Half of seven rows does not hold one slice's four: one buffer of seven rows.
  ASSERT_TRUE(PlanSlabs(0, 22, 2.6, 20, 4, 10, 1, 8, 7 * per_row, &plan));
  EXPECT_EQ(1, plan.buffers);
  EXPECT_EQ(7, plan.rows);
  EXPECT_EQ(5u, plan.slabs.size());
  // Slices whose rows all lie past the last image row need none: any budget holds them.
  ASSERT_TRUE(PlanSlabs(21, 22, 0.3, 20, 4, 10, 1, 8, 1, &plan));
  EXPECT_EQ(0, plan.rows);
}

}  // namespace
