#include "scene_naming.h"

#include "script_lexer.h"

#include <cstdio>

namespace qomhost {

namespace {

std::string WithNumber(const std::string& base, long n) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%ld", n);
  return base + digits;
}

// Suffix of a full path made of its last `parts` components (no leading '|');
// whole tells when it covers every component. False when there are fewer.
bool Suffix(const std::string& full, int parts, std::string& out, bool& whole) {
  size_t pos = full.size();
  for (int i = 0; i < parts; ++i) {
    if (pos == 0) return false;
    size_t bar = full.rfind('|', pos - 1);
    if (bar == std::string::npos) return false;
    pos = bar;
  }
  out = full.substr(pos + 1);
  whole = pos == 0;
  return true;
}

}  // namespace

std::string LowestFreeName(const std::string& base, const NameTaken& taken) {
  for (long n = 1;; ++n) {
    std::string name = WithNumber(base, n);
    if (!taken(name)) return name;
  }
}

std::string NextFreeName(const std::string& wanted, const NameTaken& taken) {
  if (!taken(wanted)) return wanted;
  size_t end = wanted.size();
  while (end > 0 && wanted[end - 1] >= '0' && wanted[end - 1] <= '9') --end;
  std::string base = wanted.substr(0, end);
  long n = 0;
  // A number too long for a long starts over at 1: the name stays valid.
  if (end < wanted.size() && wanted.size() - end < 18) n = std::stol(wanted.substr(end));
  for (++n;; ++n) {
    std::string name = WithNumber(base, n);
    if (!taken(name)) return name;
  }
}

bool PathMatches(const std::string& fullPath, const std::string& text) {
  if (text.empty()) return false;
  if (text[0] == '|') return MatchPattern(text.c_str(), fullPath.c_str());
  // Compare against every suffix that starts after a '|'.
  for (size_t bar = fullPath.rfind('|'); bar != std::string::npos;
       bar = bar == 0 ? std::string::npos : fullPath.rfind('|', bar - 1)) {
    if (MatchPattern(text.c_str(), fullPath.c_str() + bar + 1)) {
      // The text must cover whole components: its component count fixes the suffix.
      size_t parts = 1;
      for (char c : text) parts += c == '|';
      size_t have = 1;
      for (size_t i = bar + 1; i < fullPath.size(); ++i) have += fullPath[i] == '|';
      if (parts == have) return true;
    }
  }
  return false;
}

std::string PartialPath(const std::string& fullPath, const std::vector<std::string>& all) {
  for (int parts = 1;; ++parts) {
    std::string s;
    bool whole = false;
    if (!Suffix(fullPath, parts, s, whole)) return fullPath;
    int hits = 0;
    for (const std::string& other : all)
      if (PathMatches(other, s)) ++hits;
    if (hits == 1) return s;
    if (whole) return fullPath;
  }
}

}  // namespace qomhost
