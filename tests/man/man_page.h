// A manual page in roff read as its reader sees it: each section's text with font
// changes and escapes resolved and the words separated by single spaces, so that a
// message can be looked for whatever fonts and line breaks the page gives it.
#pragma once

#include <map>
#include <string>

struct ManPage {
  bool found = false;
  std::map<std::string, std::string> sections;  // "EXIT STATUS" -> its plain text
};

// Reads the page at path; a symbolic link or a ".so" page is followed to its target.
ManPage ReadManPage(const std::string& path);

// The roff text as plain text (requests, fonts and escapes resolved), words joined
// by single spaces.
std::string RoffToText(const std::string& roff);

// The words of text joined by single spaces.
std::string Words(const std::string& text);
