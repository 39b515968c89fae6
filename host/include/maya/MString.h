// Host text string. Numbers are appended with "%g" (double) or "%d" (int).
#pragma once

#include <maya/MStatus.h>

#include <ostream>
#include <string>

class MStringArray;

class MString {
 public:
  MString() {}
  MString(const char* text) : s_(text ? text : "") {}
  MString(const char* text, int length) : s_(text ? std::string(text, length > 0 ? length : 0) : std::string()) {}
  MString(const MString& other) = default;
  MString& operator=(const MString& other) = default;
  MString& operator=(const char* text) { s_ = text ? text : ""; return *this; }
  ~MString() = default;

  MString& operator+=(const MString& other) { s_ += other.s_; return *this; }
  MString& operator+=(const char* text) { if (text) s_ += text; return *this; }
  MString& operator+=(char c) { s_ += c; return *this; }
  MString& operator+=(double value);
  MString& operator+=(int value);
  MString& operator+=(unsigned int value);
  MString operator+(const MString& other) const { MString r(*this); r += other; return r; }
  MString operator+(const char* text) const { MString r(*this); r += text; return r; }
  MString operator+(double value) const { MString r(*this); r += value; return r; }
  MString operator+(int value) const { MString r(*this); r += value; return r; }
  MString operator+(unsigned int value) const { MString r(*this); r += value; return r; }

  bool operator==(const MString& other) const { return s_ == other.s_; }
  bool operator==(const char* text) const { return s_ == (text ? text : ""); }
  bool operator!=(const MString& other) const { return s_ != other.s_; }
  bool operator!=(const char* text) const { return !(*this == text); }
  bool operator<(const MString& other) const { return s_ < other.s_; }

  const char* asChar() const { return s_.c_str(); }
  const char* asChar(int& length) const { length = (int)s_.size(); return s_.c_str(); }
  unsigned int length() const { return (unsigned int)s_.size(); }
  unsigned int numChars() const { return (unsigned int)s_.size(); }
  void clear() { s_.clear(); }
  MStatus set(const char* text) { s_ = text ? text : ""; return MS::kSuccess; }
  MStatus set(double value);
  MStatus set(double value, int precision);

  int index(char c) const;
  int indexW(char c) const { return index(c); }
  int rindex(char c) const;
  // Characters start..end, both inclusive (end < 0: to the end).
  MString substring(int start, int end) const;
  MString substringW(int start, int end) const { return substring(start, end); }
  MStatus split(char delimiter, MStringArray& output) const;
  MString toLowerCase() const;
  MString toUpperCase() const;
  bool isInt() const;
  bool isDouble() const;
  int asInt() const;
  double asDouble() const;
  float asFloat() const { return (float)asDouble(); }
  // File path expansion; the stand-in's is the identity.
  MString expandFilePath() const { return *this; }

  const std::string& str() const { return s_; }

 private:
  std::string s_;
};

inline MString operator+(const char* text, const MString& s) { return MString(text) + s; }
inline bool operator==(const char* text, const MString& s) { return s == text; }
inline bool operator!=(const char* text, const MString& s) { return s != text; }
inline std::ostream& operator<<(std::ostream& os, const MString& s) { return os << s.str(); }
