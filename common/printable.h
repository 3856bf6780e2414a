// Names, paths and log lines inside a failure message: every failure is one line,
// and nothing read from a file name or a log reaches the terminal as a control
// sequence.
#pragma once

#include <string>
#include <string_view>

// Appends text to line with its control characters other than tab spelled out:
// newline as \n, carriage return as \r, any other (below 0x20, and DEL) as \xHH
// in lower-case hex. Every other byte, backslash and non-ASCII included, is
// appended as it is, so an ordinary name comes out unchanged.
void AppendPrintable(std::string* line, std::string_view text);
