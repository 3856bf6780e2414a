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
#ifdef QUELMO_HAVE_LIBTIFF
  EXPECT_EQ(49u, made.size());
#else
  // The TIFF seeds are written with libtiff, which this build lacks.
  std::erase_if(committed, [](const auto& entry) { return entry.first.rfind("tiff/", 0) == 0; });
  EXPECT_EQ(41u, made.size());
#endif
  for (const auto& [name, bytes] : made) {
    ASSERT_TRUE(committed.count(name)) << name << " is not committed";
    EXPECT_TRUE(bytes == committed.at(name)) << name << " differs";
  }
  EXPECT_EQ(made.size(), committed.size());
}

}  // namespace
