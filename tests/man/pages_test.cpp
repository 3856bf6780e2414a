// Every installed program's manual page held to the program's sources: the sections a
// reader looks for, every message the program can print under DIAGNOSTICS and every
// environment variable it reads under ENVIRONMENT. A message or a variable added to
// the code fails here until its page documents it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/man/man_page.h"
#include "tests/man/source_scan.h"

namespace {

struct Program {
  std::string name;
  std::vector<std::string> files;
};

void PrintTo(const Program& program, std::ostream* out) { *out << program.name; }

// The installed programs and their sources, as CMake lists them.
std::vector<Program> InstalledPrograms() {
  std::vector<Program> programs;
  for (auto& [name, files] : ReadProgramSources(QUELMO_PROGRAM_SOURCES))
    programs.push_back({name, files});
  return programs;
}

SourceFacts FactsOf(const Program& program) {
  SourceFacts facts;
  for (const std::string& file : WithIncludes(program.files, QUELMO_SOURCE_DIR)) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    ScanSource(text.str(), &facts);
  }
  return facts;
}

ManPage PageOf(const std::string& program) {
  std::string path = QUELMO_SOURCE_DIR;
  path += "/man/";
  path += program;
  path += ".1";
  return ReadManPage(path);
}

// The text between spaces, so that a find matches whole words only.
std::string Spaced(const std::string& text) {
  std::string spaced(" ");
  spaced += text;
  spaced += ' ';
  return spaced;
}

class ManualPage : public testing::TestWithParam<Program> {};

TEST_P(ManualPage, HasTheSectionsAndNamesTheProgram) {
  const ManPage page = PageOf(GetParam().name);
  ASSERT_TRUE(page.found) << "man/" << GetParam().name << ".1";
  for (const char* section :
       {"NAME", "SYNOPSIS", "DESCRIPTION", "FILES", "EXIT STATUS", "DIAGNOSTICS", "EXAMPLES"})
    EXPECT_TRUE(page.sections.count(section)) << section;
  EXPECT_TRUE(page.sections.count("ARGUMENTS") || page.sections.count("OPTIONS"));
  if (!FactsOf(GetParam()).variables.empty()) {
    EXPECT_TRUE(page.sections.count("ENVIRONMENT"));
  }

  // A link to the wrong page would name another program.
  std::string name_words = page.sections.count("NAME") ? page.sections.at("NAME") : "";
  std::replace(name_words.begin(), name_words.end(), ',', ' ');
  const std::string name_line = Spaced(Words(name_words));
  EXPECT_NE(std::string::npos, name_line.find(Spaced(GetParam().name))) << name_line;
}

TEST_P(ManualPage, DiagnosticsGiveEveryMessage) {
  const ManPage page = PageOf(GetParam().name);
  ASSERT_TRUE(page.sections.count("DIAGNOSTICS"));
  const std::string& diagnostics = page.sections.at("DIAGNOSTICS");
  const SourceFacts facts = FactsOf(GetParam());
  EXPECT_FALSE(facts.messages.empty());
  for (const std::string& message : facts.messages)
    EXPECT_NE(std::string::npos, diagnostics.find(Words(message)))
        << "not under DIAGNOSTICS: \"" << message << "\"";
}

TEST_P(ManualPage, EnvironmentGivesEveryVariable) {
  const SourceFacts facts = FactsOf(GetParam());
  if (facts.variables.empty()) GTEST_SKIP() << "reads no environment variable";
  const ManPage page = PageOf(GetParam().name);
  ASSERT_TRUE(page.sections.count("ENVIRONMENT"));
  const std::string environment = Spaced(page.sections.at("ENVIRONMENT"));
  for (const std::string& variable : facts.variables)
    EXPECT_NE(std::string::npos, environment.find(Spaced(variable)))
        << "not under ENVIRONMENT: " << variable;
}

INSTANTIATE_TEST_SUITE_P(Installed, ManualPage, testing::ValuesIn(InstalledPrograms()),
                         [](const testing::TestParamInfo<Program>& info) {
                           return info.param.name;
                         });

// The README's table of common messages and the page say the same: every message of
// the table, placeholders and all, is under DIAGNOSTICS (the page is the full list).
TEST(QuelmoPage, GivesEveryMessageOfTheReadme) {
  std::ifstream in(std::string(QUELMO_SOURCE_DIR) + "/README.md");
  std::string line;
  bool in_table = false;
  int messages = 0;
  const std::string diagnostics = PageOf("quelmo").sections["DIAGNOSTICS"];
  while (std::getline(in, line)) {
    if (line.rfind("#", 0) == 0) in_table = line == "## Messages";
    if (!in_table || line.rfind("| `", 0) != 0) continue;
    // The first cell's code spans: "| `a` / `b` | cause |".
    const std::string cell = line.substr(1, line.find(" | ") - 1);
    for (std::size_t open = cell.find('`'); open != std::string::npos;) {
      const std::size_t close = cell.find('`', open + 1);
      if (close == std::string::npos) break;
      const std::string message = cell.substr(open + 1, close - open - 1);
      ++messages;
      EXPECT_NE(std::string::npos, diagnostics.find(message)) << "not under DIAGNOSTICS: " << message;
      open = cell.find('`', close + 1);
    }
  }
  EXPECT_GE(messages, 10);  // the table was found and read
}

// The scan must see what the programs are known to say; were it to find nothing, the
// page tests above would pass on any page.
TEST(ProgramSources, ScanFindsKnownMessagesAndVariables) {
  const std::vector<Program> programs = InstalledPrograms();
  auto facts_of = [&](const std::string& name) {
    const auto it = std::find_if(programs.begin(), programs.end(),
                                 [&](const Program& p) { return p.name == name; });
    return it == programs.end() ? SourceFacts{} : FactsOf(*it);
  };
  const SourceFacts quelmo = facts_of("quelmo");
  for (const char* message : {
           "usage : quelmo HiPic/ Dr RC {Dz} {layer1 layer2} RA0 TG/",  // a named constant
           "bad slice range.",                                          // driver
           "bad number of CBP_THREADS.",                                // engine
           "directory not open.",                                       // reader, 3 arguments
           "data read error.",                                          // a call over two lines
           "file not stored.",                                          // the TIFF writer's own
       })
    EXPECT_TRUE(quelmo.messages.count(message)) << message;
  for (const char* variable : {"RHP_O", "RHP_D", "RHP_Q", "CBP_THREADS"})
    EXPECT_TRUE(quelmo.variables.count(variable)) << variable;

  const SourceFacts tool = facts_of("make_acquisition");
  EXPECT_TRUE(tool.messages.count("no folder given"));
  EXPECT_TRUE(tool.messages.count("cannot create"));
  EXPECT_EQ(facts_of("quelmo_ii").messages, quelmo.messages);
}

}  // namespace
