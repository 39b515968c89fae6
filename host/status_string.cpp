// MStatus texts, MString formatting and the small value types.
#include <maya/MColor.h>
#include <maya/MFloatPoint.h>
#include <maya/MFloatVector.h>
#include <maya/MMatrix.h>
#include <maya/MPoint.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MStringArray.h>
#include <maya/MVector.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "graph_internal.h"

// ---- MStatus

MString MStatus::errorString() const {
  // The position of each text is the numeric value of its status code, so code 1 gives "Failure".
  // Inserting a text in the middle would shift the meaning of the ones after it.
  static const char* const kTexts[] = {"Success",          "Failure",           "Insufficient Memory",
                                       "Invalid Parameter", "License Failure",   "Unknown Parameter",
                                       "Not Implemented",  "Not Found",         "End of File"};
  // As an unsigned number a negative code becomes very large, so the single upper bound below also
  // catches it and yields "Unknown Status".
  unsigned int c = (unsigned int)code_;
  return MString(c < sizeof(kTexts) / sizeof(kTexts[0]) ? kTexts[c] : "Unknown Status");
}

void MStatus::perror(const char* text) const { perror(MString(text)); }

void MStatus::perror(const MString& text) const {
  // With the text "load" and code 1 the log receives "load: Failure".
  standin::AddLog(standin::LogKind::kError, text.str() + ": " + errorString().str());
}

// ---- MString

MString& MString::operator+=(double value) {
  char buf[64];
  // %g keeps six significant digits and drops trailing zeros: 0.5 is appended as "0.5", 1234567 as
  // "1.23457e+06". Use set with a precision where more digits matter.
  snprintf(buf, sizeof(buf), "%g", value);
  s_ += buf;
  return *this;
}

MString& MString::operator+=(int value) {
  char buf[32];
  snprintf(buf, sizeof(buf), "%d", value);
  s_ += buf;
  return *this;
}

MString& MString::operator+=(unsigned int value) {
  char buf[32];
  snprintf(buf, sizeof(buf), "%u", value);
  s_ += buf;
  return *this;
}

MStatus MString::set(double value) {
  // Emptying first lets the append operator do the formatting, so both give the same text for a
  // number.
  s_.clear();
  *this += value;
  return MS::kSuccess;
}

MStatus MString::set(double value, int precision) {
  char buf[512];
  // printf treats a negative precision as if none was given and would write six decimals. Clamped
  // to 0, set(2.7, -1) gives "3".
  if (precision < 0) precision = 0;
  if (precision > 300) precision = 300;
  snprintf(buf, sizeof(buf), "%.*f", precision, value);
  s_ = buf;
  return MS::kSuccess;
}

int MString::index(char c) const {
  size_t p = s_.find(c);
  return p == std::string::npos ? -1 : (int)p;
}

int MString::rindex(char c) const {
  size_t p = s_.rfind(c);
  return p == std::string::npos ? -1 : (int)p;
}

MString MString::substring(int start, int end) const {
  int n = (int)s_.size();
  // Both ends are inclusive, and an end that is negative or past the text means the last
  // character: on "hello", (1, 3) gives "ell" and (2, -1) gives "llo".
  if (start < 0) start = 0;
  if (end < 0 || end >= n) end = n - 1;
  // Also covers the empty string, where end has become -1 while start is at least 0.
  if (start > end) return MString();
  return MString(s_.substr((size_t)start, (size_t)(end - start + 1)).c_str());
}

MStatus MString::split(char delimiter, MStringArray& output) const {
  output.clear();
  size_t start = 0;
  // A start equal to the size is still allowed; that pass finds nothing, adds nothing and moves
  // start past the size, which ends the loop.
  while (start <= s_.size()) {
    size_t p = s_.find(delimiter, start);
    if (p == std::string::npos) p = s_.size();
    // Empty pieces are dropped, so "a,,b" split at ',' gives "a" and "b". Positions in the output
    // therefore don't tell which field was empty.
    if (p > start) output.append(MString(s_.substr(start, p - start).c_str()));
    start = p + 1;
  }
  return MS::kSuccess;
}

MString MString::toLowerCase() const {
  MString r(*this);
  // The cast is needed because tolower is undefined for negative values, which a signed char holds
  // for bytes above 127.
  for (char& c : r.s_) c = (char)std::tolower((unsigned char)c);
  return r;
}

MString MString::toUpperCase() const {
  MString r(*this);
  for (char& c : r.s_) c = (char)std::toupper((unsigned char)c);
  return r;
}

bool MString::isInt() const {
  if (s_.empty()) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but doesn't clear it on success, so a value left by an earlier
  // call would make a good number fail.
  errno = 0;
  long v = strtol(s_.c_str(), &end, 10);
  // The whole text must be used up, so "12abc" fails. The explicit limits matter where long has 64
  // bits: 3000000000 parses without an error but doesn't fit an int.
  return errno == 0 && *end == '\0' && v >= -2147483647L - 1 && v <= 2147483647L;
}

bool MString::isDouble() const {
  if (s_.empty()) return false;
  char* end = nullptr;
  // Takes whatever strtod takes to the end of the text, including "1e3" and "inf". There is no
  // range test as in isInt.
  strtod(s_.c_str(), &end);
  return *end == '\0';
}

int MString::asInt() const {
  long v = strtol(s_.c_str(), nullptr, 10);
  // Out-of-range values stop at the int limits instead of wrapping. Unlike isInt this reads just
  // the leading number: "12abc" gives 12, "abc" gives 0.
  if (v > 2147483647L) return 2147483647;
  if (v < -2147483647L - 1) return -2147483647 - 1;
  return (int)v;
}

double MString::asDouble() const { return strtod(s_.c_str(), nullptr); }

// ---- MMatrix

static const double kIdentity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
// Built by the default constructor at program start. That constructor reads kIdentity, which holds
// plain constants and so is filled in before any constructor runs.
const MMatrix MMatrix::identity;

MMatrix::MMatrix() {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) matrix[r][c] = kIdentity[r][c];
}

MMatrix::MMatrix(const double m[4][4]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) matrix[r][c] = m[r][c];
}

MMatrix::MMatrix(const float m[4][4]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) matrix[r][c] = m[r][c];
}

MMatrix MMatrix::operator*(const MMatrix& right) const {
  // The sums go to a separate matrix because each element of the operands is read several times.
  // Vectors multiply from the left as rows, so in a * b the effect of a comes first.
  MMatrix out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += matrix[r][k] * right.matrix[k][c];
      out.matrix[r][c] = s;
    }
  return out;
}

bool MMatrix::operator==(const MMatrix& other) const {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (matrix[r][c] != other.matrix[r][c]) return false;
  return true;
}

bool MMatrix::isEquivalent(const MMatrix& other, double tolerance) const {
  // The test is written as "not within tolerance" so that a NaN difference, for which every
  // comparison is false, counts as different.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (!(std::fabs(matrix[r][c] - other.matrix[r][c]) <= tolerance)) return false;
  return true;
}

MMatrix& MMatrix::setToIdentity() { return *this = MMatrix(); }

MMatrix MMatrix::transpose() const {
  MMatrix out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out.matrix[r][c] = matrix[c][r];
  return out;
}

// Determinant of the 3x3 minor without row r and column c.
static double Minor3(const double m[4][4], int r, int c) {
  // Receives the nine remaining elements row by row; for r = 0 and c = 1 it starts with m[1][0],
  // m[1][2], m[1][3].
  double a[9];
  int n = 0;
  for (int i = 0; i < 4; ++i) {
    if (i == r) continue;
    for (int j = 0; j < 4; ++j)
      if (j != c) a[n++] = m[i][j];
  }
  return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
         a[2] * (a[3] * a[7] - a[4] * a[6]);
}

double MMatrix::det4x4() const {
  double d = 0;
  // Expansion along row 0, with signs +, -, +, - for the columns.
  for (int c = 0; c < 4; ++c) d += ((c & 1) ? -1.0 : 1.0) * matrix[0][c] * Minor3(matrix, 0, c);
  return d;
}

MMatrix MMatrix::inverse() const {
  double d = det4x4();
  // A singular matrix, or one whose determinant is NaN or infinite, comes back unchanged and
  // without an error. A caller that must tell the cases apart has to test det4x4 itself.
  if (!(std::fabs(d) > 0) || !std::isfinite(d)) return *this;
  MMatrix out;
  // Each signed minor is written to the swapped position [c][r], since the inverse is the
  // transposed cofactor matrix over the determinant. For the diagonal 2, 1, 1, 1 the determinant
  // is 2 and the first element becomes 1 / 2 = 0.5.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out.matrix[c][r] = (((r + c) & 1) ? -1.0 : 1.0) * Minor3(matrix, r, c) / d;
  return out;
}

void MMatrix::get(double dest[4][4]) const {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) dest[r][c] = matrix[r][c];
}

void MMatrix::get(float dest[4][4]) const {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) dest[r][c] = (float)matrix[r][c];
}

// ---- Vectors and points

MVector::MVector(const MFloatVector& v) : x(v.x), y(v.y), z(v.z) {}

MVector MVector::operator*(const MMatrix& m) const {
  // Uses the upper 3x3 part alone: a vector is a direction, so the translation in row 3 doesn't
  // move it.
  return MVector(x * m.matrix[0][0] + y * m.matrix[1][0] + z * m.matrix[2][0],
                 x * m.matrix[0][1] + y * m.matrix[1][1] + z * m.matrix[2][1],
                 x * m.matrix[0][2] + y * m.matrix[1][2] + z * m.matrix[2][2]);
}

double MVector::length() const { return std::sqrt(x * x + y * y + z * z); }

MVector MVector::normal() const {
  double l = length();
  // A zero vector has no direction and is returned as it is; normalize reports the same case as
  // kFailure and leaves the vector untouched.
  return l > 0 ? MVector(x / l, y / l, z / l) : *this;
}

MStatus MVector::normalize() {
  double l = length();
  if (!(l > 0)) return MS::kFailure;
  x /= l;
  y /= l;
  z /= l;
  return MS::kSuccess;
}

bool MVector::isEquivalent(const MVector& o, double tolerance) const { return (*this - o).length() <= tolerance; }

const MPoint MPoint::origin;

MPoint::MPoint(const MFloatPoint& p) : x(p.x), y(p.y), z(p.z), w(p.w) {}

MPoint MPoint::operator*(const MMatrix& m) const {
  MPoint r;
  // Here row 3 takes part, scaled by w: (1, 2, 3, 1) with a translation row of (10, 0, 0, 1)
  // becomes (11, 2, 3, 1). The result isn't divided by w; cartesianize does that.
  for (int c = 0; c < 4; ++c) r[c] = x * m.matrix[0][c] + y * m.matrix[1][c] + z * m.matrix[2][c] + w * m.matrix[3][c];
  return r;
}

MPoint& MPoint::cartesianize() {
  // w = 0 can't be divided by, and w = 1 needs no work. (2, 4, 6, 2) becomes (1, 2, 3, 1).
  if (w != 0 && w != 1) {
    x /= w;
    y /= w;
    z /= w;
    w = 1;
  }
  return *this;
}

double MPoint::distanceTo(const MPoint& o) const { return (*this - o).length(); }

bool MPoint::isEquivalent(const MPoint& o, double tolerance) const {
  return distanceTo(o) <= tolerance && std::fabs(w - o.w) <= tolerance;
}

MStatus MFloatPoint::setCast(const MPoint& p) {
  x = (float)p.x;
  y = (float)p.y;
  z = (float)p.z;
  w = (float)p.w;
  return MS::kSuccess;
}

bool MColor::set(MColorType type, float c1, float c2, float c3, float alpha) {
  a = alpha;
  if (type == kCMY) {
    r = 1 - c1;
    g = 1 - c2;
    b = 1 - c3;
    return true;
  }
  if (type == kHSV) {
    // c1 hue in degrees, c2 saturation, c3 value.
    float h = std::fmod(c1, 360.0f) / 60.0f;
    // fmod keeps the sign of the hue: -90 degrees gives -1.5 here and 4.5 after the shift, the
    // same as 270 degrees.
    if (h < 0) h += 6;
    // Catches NaN, and a tiny negative hue that rounds up to exactly 6 after the shift; both
    // become sector 0.
    if (!(h >= 0 && h < 6)) h = 0;
    int i = (int)h;
    // f is the place within the 60 degree sector, p the lowest channel, q the falling and t the
    // rising one. Hue 90 with saturation and value 1 gives i = 1, f = 0.5, p = 0, q = 0.5, so the
    // colour is (0.5, 1, 0).
    float f = h - (float)i, p = c3 * (1 - c2), q = c3 * (1 - c2 * f), t = c3 * (1 - c2 * (1 - f));
    switch (i) {
      case 0: r = c3; g = t; b = p; break;
      case 1: r = q; g = c3; b = p; break;
      case 2: r = p; g = c3; b = t; break;
      case 3: r = p; g = q; b = c3; break;
      case 4: r = t; g = p; b = c3; break;
      default: r = c3; g = p; b = q; break;
    }
    return true;
  }
  // Any other type is stored unchanged as red, green and blue.
  r = c1;
  g = c2;
  b = c3;
  return true;
}
