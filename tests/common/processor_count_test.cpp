// The processors a run may use by default: quota texts, made-up control groups.
#include "common/processor_count.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

struct QuotaCase {
  const char* text;
  std::optional<int> processors;
};

TEST(ProcessorQuota, CpuMaxLines) {
  const QuotaCase cases[] = {
      {"max 100000\n", std::nullopt},   // no quota
      {"100000 100000\n", 1},
      {"150000 100000\n", 2},           // a part-time processor counts as one
      {"50000 100000", 1},              // less than one processor still runs one thread
      {"800000 100000", 8},
      {"0 100000", std::nullopt},       // not a quota the kernel writes
      {"-1 100000", std::nullopt},
      {"100000", std::nullopt},         // period missing
      {"12x 100000", std::nullopt},
      {"", std::nullopt},
  };
  for (const QuotaCase& c : cases) EXPECT_EQ(c.processors, QuotaFromCpuMax(c.text)) << c.text;
}

TEST(ProcessorQuota, CfsPairs) {
  EXPECT_EQ(std::nullopt, QuotaFromCfs("-1\n", "100000\n"));  // v1 spells "none" as -1
  EXPECT_EQ(3, QuotaFromCfs("250000\n", "100000\n"));
  EXPECT_EQ(1, QuotaFromCfs("1000", "100000"));
  EXPECT_EQ(std::nullopt, QuotaFromCfs("250000", "0"));
}

void Write(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

// The smallest quota on the way up wins, in either hierarchy; a group without a
// quota file (or a hierarchy without the cpu controller) sets none.
TEST(ProcessorQuota, ControlGroupsAreWalkedUpToTheRoot) {
  TempDir root;
  mkdir((root / "job").c_str(), 0755);
  mkdir((root / "job/step").c_str(), 0755);
  Write(root / "job/cpu.max", "300000 100000\n");
  Write(root / "job/step/cpu.max", "max 100000\n");
  EXPECT_EQ(3, CgroupQuota(root.path(), "0::/job/step\n"));
  Write(root / "cpu.max", "200000 100000\n");
  EXPECT_EQ(2, CgroupQuota(root.path(), "0::/job/step\n"));
  EXPECT_EQ(std::nullopt, CgroupQuota(root.path() + "/none", "0::/\n"));

  TempDir v1;
  mkdir((v1 / "cpu,cpuacct").c_str(), 0755);
  mkdir((v1 / "cpu,cpuacct/slurm").c_str(), 0755);
  Write(v1 / "cpu,cpuacct/cpu.cfs_quota_us", "-1\n");
  Write(v1 / "cpu,cpuacct/cpu.cfs_period_us", "100000\n");
  Write(v1 / "cpu,cpuacct/slurm/cpu.cfs_quota_us", "400000\n");
  Write(v1 / "cpu,cpuacct/slurm/cpu.cfs_period_us", "100000\n");
  EXPECT_EQ(4, CgroupQuota(v1.path(), "4:memory:/slurm\n3:cpu,cpuacct:/slurm\n0::/\n"));
  EXPECT_EQ(std::nullopt, CgroupQuota(v1.path(), "4:memory:/slurm\n"));
}

TEST(ProcessorQuota, UsableProcessorsIsTheAffinityMaskBoundedByTheQuota) {
  TempDir root;
  Write(root / "self", "0::/\n");
  EXPECT_EQ(AffinityProcessors(), UsableProcessors(root.path(), root / "self"));  // no quota file
  Write(root / "cpu.max", "100000 100000\n");
  EXPECT_EQ(1, UsableProcessors(root.path(), root / "self"));
  Write(root / "cpu.max", "100000000 100000\n");  // a quota above the mask leaves the mask
  EXPECT_EQ(AffinityProcessors(), UsableProcessors(root.path(), root / "self"));
  EXPECT_EQ(AffinityProcessors(), UsableProcessors(root.path(), root / "missing"));
  EXPECT_GE(AffinityProcessors(), 1);
}

}  // namespace
