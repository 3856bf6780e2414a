// The committed seed corpora are exactly what the corpus writer makes today, so
// they can always be regenerated and never drift from the fixture writer.
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = ReadWholeFile(e.path().string());
  return files;
}

TEST(MakeFuzzCorpus, RegeneratesTheCommittedSeeds) {
  TempDir tmp;
  const RunResult r = RunProgram(ProgramPath("tools/make_fuzz_corpus"), {tmp / "corpus"});
  ASSERT_EQ(0, r.status) << r.err;
  const auto made = Tree(tmp / "corpus");
  auto committed = Tree(fs::path(QUELMO_SOURCE_DIR) / "fuzz" / "corpus");
  // The TIFF and HDF5 seeds are written with libtiff and libhdf5, which a build may lack.
  std::size_t seeds = 41;
#ifdef QUELMO_HAVE_LIBTIFF
  seeds += 8;
#else
  std::erase_if(committed, [](const auto& entry) { return entry.first.rfind("tiff/", 0) == 0; });
#endif
#ifdef QUELMO_HAVE_HDF5
  seeds += 7;
#else
  std::erase_if(committed, [](const auto& entry) { return entry.first.rfind("hdf5/", 0) == 0; });
#endif
  EXPECT_EQ(seeds, made.size());
  for (const auto& [name, bytes] : made) {
    ASSERT_TRUE(committed.count(name)) << name << " is not committed";
    EXPECT_TRUE(bytes == committed.at(name)) << name << " differs";
  }
  EXPECT_EQ(made.size(), committed.size());
}

}  // namespace
