// The source scan on small made-up sources: what counts as a message or a variable,
// and what must not (comments, file names, formats, look-alike literals).
#include "tests/man/source_scan.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

struct ScanCase {
  const char* name;
  const char* source;
  std::set<std::string> messages;
  std::set<std::string> variables;
};

const ScanCase kScanCases[] = {
    // Old messages in comments are not messages; a "//" inside a string opens none.
    {"comments", "// Error(\"old message.\");\n/* \"also old.\" */ f(\"a//b\"); Error(\"c d.\");",
     {"c d."}, {}},
    // The TIFF writer's own line: the leading " : " goes.
    {"appended_sentence", "line += \" : file not stored.\";", {"file not stored."}, {}},
    // Adjacent literals are one; only the usage's first line is kept.
    {"usage_over_literals", "const char k[] =\n  \"usage: tool DIR [--a N]\\n\"\n  \"  [--b X]\\n\";",
     {"usage: tool DIR [--a N]"}, {}},
    {"raw_usage", "auto u = R\"x(usage : raw A B)x\";", {"usage : raw A B"}, {}},
    // A tool's reasons: the first literal of the call, however the rest is built; the
    // reporter's own definition is no call with a literal.
    {"usage_reason",
     "void Usage(const std::string& why) { fprintf(stderr, \"t: %s\\n\", why.c_str()); }\n"
     "Usage(\"missing value after \" + opt + \": \" + v);",
     {"missing value after"}, {}},
    {"exception_reason", "throw std::runtime_error(\"cannot write \" + path);", {"cannot write"}, {}},
    // File names, formats, a filler ending in a space, a quote in a character literal
    // and a digit separator are none of these.
    {"look_alikes",
     "f(\"dark.img\", \"%d\\t%s\\n\", \"fixture. \"); char q = '\"'; int n = 1'000; g(\"e f.\");",
     {"e f."}, {}},
    // Variables read directly, through a constant, and named inside a message.
    {"variables",
     "std::getenv(\"RHP_O\"); constexpr char kIsa[] = \"QUELMO_ISA\"; getenv(\"HOME\");\n"
     "Error(\"bad number of CBP_THREADS.\"); Error(\"can not join CBP_thread.\");",
     {"bad number of CBP_THREADS.", "can not join CBP_thread."}, {"RHP_O", "QUELMO_ISA", "HOME"}},
};

void PrintTo(const ScanCase& c, std::ostream* out) { *out << c.name; }

class SourceScan : public testing::TestWithParam<ScanCase> {};

TEST_P(SourceScan, FindsMessagesAndVariables) {
  SourceFacts facts;
  ScanSource(GetParam().source, &facts);
  EXPECT_EQ(GetParam().messages, facts.messages);
  EXPECT_EQ(GetParam().variables, facts.variables);
}

INSTANTIATE_TEST_SUITE_P(Cases, SourceScan, testing::ValuesIn(kScanCases),
                         [](const testing::TestParamInfo<ScanCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
