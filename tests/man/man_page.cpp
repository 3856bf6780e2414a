// Reading roff man pages (man(7) macros) into plain text by section.
#include "tests/man/man_page.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// Special characters a page may use; anything else becomes a mark no message holds.
std::string SpecialCharacter(const std::string& name) {
  static const std::map<std::string, std::string> kNames = {
      {"mi", "-"}, {"aq", "'"}, {"dq", "\""}, {"rs", "\\"}, {"ga", "`"}, {"ti", "~"},
      {"ha", "^"}, {"lq", "\""}, {"rq", "\""}, {"oq", "'"}, {"cq", "'"}, {"en", "-"},
      {"em", "--"}, {"hy", "-"}};
  const auto it = kNames.find(name);
  return it == kNames.end() ? "\x01" : it->second;
}

// Resolves the escapes of one line of text.
std::string Unescape(const std::string& line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\' || i + 1 == line.size()) {
      out += line[i];
      continue;
    }
    const char c = line[++i];
    // The name after \f, \( or \[: "(xx", "[name]" or one character.
    auto name = [&]() {
      if (i + 1 >= line.size()) return std::string();
      if (line[i + 1] == '(') {
        i += 3;
        return line.substr(i - 1, 2);
      }
      if (line[i + 1] == '[') {
        const std::size_t close = line.find(']', i + 2);
        const std::size_t end = close == std::string::npos ? line.size() - 1 : close;
        std::string n = line.substr(i + 2, end - i - 2);
        i = end;
        return n;
      }
      return std::string(1, line[++i]);
    };
    switch (c) {
      case '"': return out;  // a comment runs to the end of the line
      case 'f': name(); break;
      case '*': out += "\x01"; name(); break;
      case '(':
        --i;
        out += SpecialCharacter(name());
        break;
      case '[': {
        const std::size_t close = line.find(']', i);
        const std::size_t end = close == std::string::npos ? line.size() - 1 : close;
        out += SpecialCharacter(line.substr(i + 1, end - i - 1));
        i = end;
        break;
      }
      case '-': out += '-'; break;
      case 'e':
      case '\\': out += '\\'; break;
      case ' ':
      case '~': out += ' '; break;
      case '&': case '|': case '^': case '/': case ',': case ')': case 'c': break;
      default: out += c;
    }
  }
  return out;
}

// The arguments of a request line, quotes honoured ("" inside quotes is one quote).
std::vector<std::string> Arguments(const std::string& rest) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
    if (i == rest.size()) break;
    std::string arg;
    if (rest[i] == '"') {
      for (++i; i < rest.size(); ++i) {
        if (rest[i] == '"' && i + 1 < rest.size() && rest[i + 1] == '"') arg += rest[i++];
        else if (rest[i] == '"') break;
        else arg += rest[i];
      }
      ++i;
    } else {
      while (i < rest.size() && rest[i] != ' ' && rest[i] != '\t') arg += rest[i++];
    }
    args.push_back(arg);
  }
  return args;
}

// The arguments, escapes resolved, with the separator between them.
std::string Join(const std::vector<std::string>& args, const char* between) {
  std::string text;
  for (std::size_t k = 0; k < args.size(); ++k) {
    if (k) text += between;
    text += Unescape(args[k]);
  }
  return text;
}

// The text a request line puts on the page; empty for layout requests.
std::string RequestText(const std::string& macro, const std::vector<std::string>& args) {
  auto join = [&](const char* between) { return Join(args, between); };
  if (macro == "B" || macro == "I" || macro == "SM" || macro == "SB" || macro == "SH" ||
      macro == "SS")
    return join(" ");
  // Alternating fonts: the arguments touch.
  if (macro == "BR" || macro == "RB" || macro == "BI" || macro == "IB" || macro == "IR" ||
      macro == "RI")
    return join("");
  if (macro == "IP" && !args.empty()) return Unescape(args[0]);
  return "";
}

}  // namespace

std::string Words(const std::string& text) {
  std::istringstream in(text);
  std::string word, out;
  while (in >> word) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

std::string RoffToText(const std::string& roff) {
  std::istringstream in(roff);
  std::string line, text;
  while (std::getline(in, line)) {
    if (!line.empty() && (line[0] == '.' || line[0] == '\'')) {
      const std::size_t end = line.find_first_of(" \t", 1);
      const std::string macro = line.substr(1, end == std::string::npos ? end : end - 1);
      const std::string rest = end == std::string::npos ? "" : line.substr(end);
      text += RequestText(macro, Arguments(rest));
    } else {
      text += Unescape(line);
    }
    text += ' ';
  }
  return Words(text);
}

ManPage ReadManPage(const std::string& path) {
  namespace fs = std::filesystem;
  ManPage page;
  std::error_code error;
  fs::path file = fs::canonical(path, error);
  if (error) return page;
  std::ifstream in(file);
  if (!in) return page;
  std::stringstream whole;
  whole << in.rdbuf();
  const std::string text = whole.str();
  // ".so man1/quelmo.1": the page is another one, looked up beside this one.
  if (text.rfind(".so ", 0) == 0) {
    const std::string target = Words(text.substr(4, text.find('\n') - 4));
    return ReadManPage((file.parent_path() / fs::path(target).filename()).string());
  }
  page.found = true;

  std::istringstream lines(text);
  std::string line, section, body;
  auto flush = [&] {
    if (!section.empty()) page.sections[section] = RoffToText(body);
  };
  while (std::getline(lines, line)) {
    if (line.rfind(".SH", 0) == 0 && (line.size() == 3 || line[3] == ' ')) {
      flush();
      section = Join(Arguments(line.substr(3)), " ");
      body.clear();
    } else {
      body += line + "\n";
    }
  }
  flush();
  return page;
}
