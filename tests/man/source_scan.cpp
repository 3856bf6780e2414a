// A small C++ lexer, enough to tell string literals from comments and code, and the
// rules that pick messages and variable names out of the literals (source_scan.h).
#include "tests/man/source_scan.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

namespace {

// Each token keeps only what the scan needs: identifiers to spot calls such as getenv(, single
// punctuation characters to match a call's parentheses, and literals whose adjacent pieces are
// already merged.
struct Token {
  enum Kind { kIdentifier, kLiteral, kPunctuation } kind;
  std::string text;  // a literal's value, escapes decoded
};

bool IdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Decodes the escapes that matter for reading a message; others keep their letter.
char Unescape(char c) {
  switch (c) {
    case 'n': return '\n';
    case 't': return '\t';
    case '0': return '\0';
    default: return c;
  }
}

// Walks the text once, skipping whitespace and comments, so neither appears as a token and a
// message inside a comment is never seen.
std::vector<Token> Lex(const std::string& s) {
  std::vector<Token> tokens;
  const std::size_t n = s.size();
  std::size_t i = 0;
  auto add_literal = [&](std::string value) {
    // "a" "b" is one literal "ab" to the compiler.
    if (!tokens.empty() && tokens.back().kind == Token::kLiteral) tokens.back().text += value;
    else tokens.push_back({Token::kLiteral, std::move(value)});
  };
  while (i < n) {
    const char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (s.compare(i, 2, "//") == 0) {
      // The newline itself is left for the whitespace branch; a comment on the last line runs to
      // the end of the text.
      i = s.find('\n', i);
      if (i == std::string::npos) i = n;
    } else if (s.compare(i, 2, "/*") == 0) {
      i = s.find("*/", i + 2);
      i = i == std::string::npos ? n : i + 2;
    } else if (c == '"') {
      std::string value;
      // A backslash takes the next character with it, so an escaped quote does not end the
      // literal; the ++i after the loop steps past the closing quote.
      for (++i; i < n && s[i] != '"'; ++i) {
        if (s[i] == '\\' && i + 1 < n) value += Unescape(s[++i]);
        else value += s[i];
      }
      ++i;
      add_literal(std::move(value));
    } else if (c == '\'') {
      // A character literal; skipped whole so that '"' opens no string.
      for (++i; i < n && s[i] != '\''; ++i)
        if (s[i] == '\\') ++i;
      ++i;
    } else if (IdentifierChar(c)) {
      std::size_t end = i;
      // The quote counts as a digit separator only when the word starts with a digit, so in L'a'
      // the quote after L still opens a character literal.
      while (end < n && (IdentifierChar(s[end]) || (s[end] == '\'' && end + 1 < n &&
                                                    IdentifierChar(s[end + 1]) &&
                                                    std::isdigit(static_cast<unsigned char>(c)))))
        ++end;  // 1'000: a digit separator inside a number
      std::string word = s.substr(i, end - i);
      i = end;
      // R"delim( ... )delim", also with an encoding prefix.
      if (i < n && s[i] == '"' && !word.empty() && word.back() == 'R') {
        const std::size_t open = s.find('(', i);
        // Without an opening parenthesis lexing stops here and only the tokens found so far are
        // returned.
        if (open == std::string::npos) break;
        std::string close(1, ')');
        close.append(s, i + 1, open - i - 1);
        close += '"';
        const std::size_t stop = s.find(close, open);
        const std::size_t last = stop == std::string::npos ? n : stop;
        add_literal(s.substr(open + 1, last - open - 1));
        i = stop == std::string::npos ? n : stop + close.size();
        continue;
      }
      tokens.push_back({Token::kIdentifier, std::move(word)});
    } else {
      tokens.push_back({Token::kPunctuation, std::string(1, c)});
      ++i;
    }
  }
  return tokens;
}

// drop applies only to the front; the back always loses spaces, tabs and newlines, so Trim(" :
// file not stored.", " :") gives "file not stored.".
std::string Trim(const std::string& s, const char* drop = " \t\n") {
  const std::size_t first = s.find_first_not_of(drop);
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\n") - first + 1);
}

// The first literal inside the parentheses that open at tokens[open].
const Token* FirstLiteralInCall(const std::vector<Token>& tokens, std::size_t open) {
  // Literals in nested calls count: f(g("x")) yields "x"; a function definition such as
  // Usage(const std::string& why) reaches its closing parenthesis first and yields nullptr.
  int depth = 0;
  for (std::size_t j = open; j < tokens.size(); ++j) {
    const Token& t = tokens[j];
    if (t.kind == Token::kPunctuation && t.text == "(") ++depth;
    if (t.kind == Token::kPunctuation && t.text == ")" && --depth == 0) return nullptr;
    if (t.kind == Token::kLiteral) return &t;
  }
  return nullptr;
}

// QUELMO_X, RHP_X, CBP_X: a module prefix and capitals, digits or underscores.
bool PrefixedName(const std::string& s) {
  // At least one character must follow the prefix, and all of them must be capitals, digits or
  // underscores: "RHP_O" passes, "CBP_thread" and "RHP_" do not.
  for (const char* prefix : {"QUELMO_", "RHP_", "CBP_"}) {
    const std::string p = prefix;
    if (s.size() > p.size() && s.compare(0, p.size(), p) == 0)
      return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(p.size()), s.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      });
  }
  return false;
}

// The file a line includes with quotes ("#  include "x/y.h""), or "".
std::string QuotedInclude(const std::string& line) {
  // Only the quoted form is taken; #include <x> returns "" and so is never followed.
  std::size_t i = line.find_first_not_of(" \t");
  if (i == std::string::npos || line[i] != '#') return "";
  i = line.find_first_not_of(" \t", i + 1);
  if (i == std::string::npos || line.compare(i, 7, "include") != 0) return "";
  i = line.find_first_not_of(" \t", i + 7);
  if (i == std::string::npos || line[i] != '"') return "";
  const std::size_t close = line.find('"', i + 1);
  return close == std::string::npos ? "" : line.substr(i + 1, close - i - 1);
}

}  // namespace

void ScanSource(const std::string& text, SourceFacts* facts) {
  const std::vector<Token> tokens = Lex(text);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    // std::getenv( still counts as a call because std and the two colons are separate tokens
    // before getenv.
    const bool call = i + 1 < tokens.size() && tokens[i + 1].kind == Token::kPunctuation &&
                      tokens[i + 1].text == "(";
    if (t.kind == Token::kLiteral) {
      const std::string& s = t.text;
      // "dark.img" has no space and "fixture. " does not end in a full stop, so neither is a
      // message.
      if (!s.empty() && s.back() == '.' && s.find(' ') != std::string::npos)
        facts->messages.insert(Trim(s, " :"));
      if (s.rfind("usage", 0) == 0) facts->messages.insert(Trim(s.substr(0, s.find('\n'))));
      if (PrefixedName(s)) facts->variables.insert(s);
    } else if (t.kind == Token::kIdentifier && call) {
      const Token* first = FirstLiteralInCall(tokens, i + 1);
      if (!first) continue;
      if (t.text == "getenv") facts->variables.insert(first->text);
      if (t.text == "Usage" || t.text == "runtime_error") {
        const std::string reason = Trim(first->text);
        if (!reason.empty()) facts->messages.insert(reason);
      }
    }
  }
}

// A stack of pending files is walked; weakly_canonical makes different spellings of one path meet
// in seen, so each file is read once and include cycles end.
std::vector<std::string> WithIncludes(const std::vector<std::string>& files,
                                      const std::string& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::vector<std::string> queue = files;
  std::set<std::string> seen;
  while (!queue.empty()) {
    const std::string file = fs::weakly_canonical(queue.back()).string();
    queue.pop_back();
    if (!seen.insert(file).second) continue;
    out.push_back(file);
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      const std::string included = QuotedInclude(line);
      if (included.empty()) continue;
      // The project root is tried before the including file's directory; an include found in
      // neither is dropped.
      for (const fs::path& base : {fs::path(root), fs::path(file).parent_path()}) {
        if (fs::exists(base / included)) {
          queue.push_back((base / included).string());
          break;
        }
      }
    }
  }
  return out;
}

// Only consecutive lines with the same program are grouped; lines without a tab are skipped, and
// an unreadable file gives an empty list.
std::vector<std::pair<std::string, std::vector<std::string>>> ReadProgramSources(
    const std::string& path) {
  std::vector<std::pair<std::string, std::vector<std::string>>> programs;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string program = line.substr(0, tab);
    if (programs.empty() || programs.back().first != program) programs.push_back({program, {}});
    programs.back().second.push_back(line.substr(tab + 1));
  }
  return programs;
}
