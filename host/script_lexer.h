// Splitting of script text into commands and words, and the name rules of the
// scene: the lexical layer of the stand-in's command interpreter.
#pragma once

#include <string>
#include <vector>

namespace qomhost {

// One command: its words in order. A word given in quotes keeps its blanks and
// semicolons; quoted records which words were quoted.
struct ScriptCommand {
  std::vector<std::string> words;
  std::vector<bool> quoted;
};

// Splits text into commands: words split at blanks (space, tab, new line), "..."
// quotes with \" and \\ escapes, ';' ends a command outside quotes. Empty
// commands are dropped. Returns false (with a reason in err) on an open quote.
bool SplitScript(const std::string& text, std::vector<ScriptCommand>& out, std::string* err);

// A node name: one or more letters, digits, '_', '|' and ':'.
bool IsNodeName(const std::string& name);
// A selection pattern: a node name that may also hold '*'.
bool IsNamePattern(const std::string& name);
// Matches name against a pattern where '*' stands for any run of characters.
bool MatchPattern(const char* pattern, const char* name);

// A plug path "node.attr", "node.attr[i]" or "node.attr[i].child": the node
// name, then attribute names each with an optional element index (-1 = none).
struct PlugPath {
  std::string node;
  std::vector<std::string> attrs;
  std::vector<long> indices;
};
bool ParsePlugPath(const std::string& text, PlugPath& out);

// Parses a whole decimal integer or a finite number; false on trailing text.
bool ParseLong(const std::string& text, long& out);
bool ParseDouble(const std::string& text, double& out);

}  // namespace qomhost
