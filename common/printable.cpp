// Escaping of control characters in the text of failure messages.
#include "common/printable.h"

void AppendPrintable(std::string* line, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Tab and every byte from 0x20 up except DEL pass unchanged, so UTF-8 bytes (0x80 and above)
    // stay as they are; byte 0x1b becomes \x1b.
    if (c == '\t' || (c >= 0x20 && c != 0x7f)) {
      *line += ch;
    } else if (c == '\n') {
      *line += "\\n";
    } else if (c == '\r') {
      *line += "\\r";
    } else {
      *line += "\\x";
      *line += kHex[c >> 4];
      *line += kHex[c & 0xf];
    }
  }
}
