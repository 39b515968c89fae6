// Naming rules of the scene: fresh names, the next free number of a taken name,
// and partial DAG path names.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qomhost {

using NameTaken = std::function<bool(const std::string&)>;

// base followed by the lowest number from 1 that gives a free name.
std::string LowestFreeName(const std::string& base, const NameTaken& taken);
// wanted itself when free; otherwise its trailing number (or 0 without one) is
// raised to the next that gives a free name: qoM5_1 taken gives qoM5_2.
std::string NextFreeName(const std::string& wanted, const NameTaken& taken);

// The shortest suffix of fullPath ("|a|b|c") that names exactly one of the
// paths in all (full paths of every DAG node): "c", then "b|c", ...; the full
// path itself when no shorter suffix is unique.
std::string PartialPath(const std::string& fullPath, const std::vector<std::string>& all);
// True when fullPath is named by text: a full path (leading '|') equals it, a
// partial path or short name is a suffix at a '|' boundary. '*' matches any run
// within the text.
bool PathMatches(const std::string& fullPath, const std::string& text);

}  // namespace qomhost
