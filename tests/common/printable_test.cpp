// Text of failure messages: control characters other than tab spelled out, every
// other byte kept.
#include <gtest/gtest.h>

#include <string>

#include "common/printable.h"

namespace {

struct Case {
  std::string text, shown;
};

TEST(Printable, ControlCharactersAreSpelledOutAndOrdinaryTextIsKept) {
  const Case cases[] = {
      {"acq/q0001.img", "acq/q0001.img"},
      {"a\tb", "a\tb"},                         // tab stays
      {"back\\slash\\n", "back\\slash\\n"},     // backslash stays as it is
      {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xff"},  // bytes above 0x7f stay
      {"acq\n", "acq\\n"},
      {"a\rb", "a\\rb"},
      {"\x1b[2J", "\\x1b[2J"},
      {"del\x7f", "del\\x7f"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x01\x1f\x0b\x0c", "\\x01\\x1f\\x0b\\x0c"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string line = "prefix ";
    AppendPrintable(&line, c.text);
    EXPECT_EQ("prefix " + c.shown, line) << c.shown;
  }
}

}  // namespace
