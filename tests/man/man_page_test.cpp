// Reading roff pages as plain text: fonts, escapes and request lines resolved, sections
// split, links and ".so" pages followed.
#include "tests/man/man_page.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

TEST(RoffToText, ResolvesFontsEscapesAndRequests) {
  const char* roff =
      ".TP\n"
      "\\fIDIR\\fB : directory not open.\\fR\n"  // inline fonts
      ".BR CBP_THREADS .\n"                      // alternating fonts touch
      ".B multi\\-threading  initialization\n"   // escaped hyphen, spacing
      "error.\n"                                 // a message over two lines
      ".\\\" a comment is no text.\n"
      "\\(lqq\\(rq and \\f[B]x\\f[] \\e \\&.so\n";
  EXPECT_EQ("DIR : directory not open. CBP_THREADS. multi-threading initialization error. "
            "\"q\" and x \\ .so",
            RoffToText(roff));
}

TEST(ReadManPage, SplitsSectionsAndFollowsLinks) {
  TempDir dir;
  {
    std::ofstream page(dir / "tool.1");
    page << ".TH TOOL 1\n.SH NAME\ntool, tool_ii \\- a tool\n.SH \"EXIT STATUS\"\n0 or 1.\n";
    std::ofstream so(dir / "tool_so.1");
    so << ".so man1/tool.1\n";
  }
  std::filesystem::create_symlink("tool.1", dir / "tool_ii.1");
  for (const char* name : {"tool.1", "tool_ii.1", "tool_so.1"}) {
    const ManPage page = ReadManPage(dir / name);
    ASSERT_TRUE(page.found) << name;
    EXPECT_EQ(2u, page.sections.size()) << name;
    EXPECT_EQ("tool, tool_ii - a tool", page.sections.at("NAME")) << name;
    EXPECT_EQ("0 or 1.", page.sections.at("EXIT STATUS")) << name;
  }
  EXPECT_FALSE(ReadManPage(dir / "missing.1").found);
}

}  // namespace
