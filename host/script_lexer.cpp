/*
 * Turns script text into commands and words, and checks and reads the names, plug paths and
 * numbers found in them. SplitScript does the first step for a whole script; the other functions
 * work on single words and keep no state between calls. Parsers report bad input by returning
 * false. The number readers write their output only on success, while SplitScript and
 * ParsePlugPath reset theirs at the start.
 */
#include "script_lexer.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace qomhost {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '|' || c == ':';
}

// Used for attribute names, so '|' and ':' are not allowed, unlike in node names.
bool IsIdentifier(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  }
  return true;
}

}  // namespace

bool SplitScript(const std::string& text, std::vector<ScriptCommand>& out, std::string* err) {
  out.clear();
  ScriptCommand cur;
  size_t i = 0, n = text.size();
  while (i < n) {
    char c = text[i];
    if (IsBlank(c)) {
      ++i;
      continue;
    }
    if (c == ';') {
      // Empty commands are dropped, so ";;" or a trailing ';' adds nothing and each command has at
      // least one word.
      if (!cur.words.empty()) out.push_back(cur);
      cur = ScriptCommand();
      ++i;
      continue;
    }
    std::string word;
    // Remembers that quotes were used even when nothing is between them, so "" still counts as an
    // empty word. Quoted and bare runs join: "b c"d is the single word b cd.
    bool quoted = false;
    // A word runs to the next blank or ';' outside quotes; quoted runs join it.
    while (i < n && !IsBlank(text[i]) && text[i] != ';') {
      if (text[i] != '"') {
        word += text[i++];
        continue;
      }
      quoted = true;
      ++i;
      bool closed = false;
      while (i < n) {
        char q = text[i];
        if (q == '\\' && i + 1 < n && (text[i + 1] == '"' || text[i + 1] == '\\')) {
          word += text[i + 1];
          i += 2;
          continue;
        }
        if (q == '"') {
          closed = true;
          ++i;
          break;
        }
        word += q;
        ++i;
      }
      if (!closed) {
        if (err) *err = "unterminated string";
        // Commands already split are dropped too, so the caller never gets part of a script.
        out.clear();
        return false;
      }
    }
    cur.words.push_back(word);
    cur.quoted.push_back(quoted);
  }
  if (!cur.words.empty()) out.push_back(cur);
  return true;
}

bool IsNodeName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!IsNameChar(c)) return false;
  return true;
}

bool IsNamePattern(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!IsNameChar(c) && c != '*') return false;
  return true;
}

// The pattern has to cover all of s, not just a part of it.
bool MatchPattern(const char* p, const char* s) {
  // Iterative glob with one backtrack point: linear in practice, no recursion.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*s) {
    if (*p == '*') {
      star = p++;
      resume = s;
    } else if (*p == *s) {
      ++p;
      ++s;
    } else if (star) {
      // Lets the last '*' take one more character and retries behind it. For "a*c" on "abcc" the
      // star first takes b, then bc, and the final c matches.
      p = star + 1;
      s = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return *p == '\0';
}

// Splits "n.c[2].x" into node n, names c and x, and indices 2 and -1, where -1 means no index. out
// may be partly filled when it returns false.
bool ParsePlugPath(const std::string& text, PlugPath& out) {
  out = PlugPath();
  size_t dot = text.find('.');
  if (dot == std::string::npos) return false;
  out.node = text.substr(0, dot);
  if (!IsNodeName(out.node)) return false;
  size_t i = dot + 1;
  while (true) {
    size_t start = i;
    while (i < text.size() && text[i] != '.' && text[i] != '[') ++i;
    std::string attr = text.substr(start, i - start);
    if (!IsIdentifier(attr)) return false;
    long index = -1;
    if (i < text.size() && text[i] == '[') {
      size_t close = text.find(']', i);
      if (close == std::string::npos) return false;
      std::string digits = text.substr(i + 1, close - i - 1);
      // Ten digits is the length of 2147483647, the largest index; the digit test also keeps out
      // signs and blanks that strtol would accept.
      if (digits.empty() || digits.size() > 10) return false;
      for (char c : digits)
        if (c < '0' || c > '9') return false;
      index = std::strtol(digits.c_str(), nullptr, 10);
      if (index > 2147483647L) return false;
      i = close + 1;
    }
    out.attrs.push_back(attr);
    out.indices.push_back(index);
    if (i == text.size()) return true;
    if (text[i] != '.') return false;
    ++i;
  }
}

bool ParseLong(const std::string& text, long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but does not reset it, so an old error would otherwise reject a
  // good number.
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  out = v;
  return true;
}

bool ParseDouble(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // Trailing text is refused, and so are "inf", "nan" and numbers too large for a double, which
  // strtod returns as infinity.
  if (*end != '\0' || !std::isfinite(v)) return false;
  out = v;
  return true;
}

}  // namespace qomhost
