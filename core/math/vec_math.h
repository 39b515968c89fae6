#pragma once
// Plain value types of the geometry code. Matrices act on row vectors: a point
// (x, y, z, 1) is multiplied from the left, the translation stands in m[12..14]
// and the result is divided by the fourth component.
#include <cmath>

#include "core/math/constants.h"

struct GWKVec3 {
  float x, y, z;
  GWKVec3() : x(0), y(0), z(0) {}
  GWKVec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
};

struct GWKVec4 {
  float x, y, z, w;  // w is alpha when used as RGBA
  GWKVec4() : x(0), y(0), z(0), w(0) {}
  GWKVec4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
};

// Small helpers in float, each written out in the one order every caller relies
// on (left to right, no fused operations): results are bit-exact, so do not regroup.
inline GWKVec3 Sub(const GWKVec3& a, const GWKVec3& b) {
  return GWKVec3(a.x - b.x, a.y - b.y, a.z - b.z);
}
inline float Dot(const GWKVec3& a, const GWKVec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline GWKVec3 Cross(const GWKVec3& a, const GWKVec3& b) {
  return GWKVec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
inline float Length(const GWKVec3& a) { return std::sqrt(Dot(a, a)); }

// The same on float[3].
inline float Dot(const float a[3], const float b[3]) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline void Cross(const float a[3], const float b[3], float out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}
inline float Length(const float a[3]) { return std::sqrt(Dot(a, a)); }

// Row after row: element (r, c) at m[4r + c]. Zero by default, not the identity.
struct GWKMatrix4 {
  float m[16];
  GWKMatrix4() : m{} {}
};

// Point through the matrix, divided by the resulting w.
inline GWKVec3 TransformPoint(const GWKMatrix4& a, const GWKVec3& p) {
  const float* m = a.m;
  float x = p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12];
  float y = p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13];
  float z = p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14];
  float w = p.x * m[3] + p.y * m[7] + p.z * m[11] + m[15];
  return GWKVec3(x / w, y / w, z / w);
}

// Inverts in place by cofactors. False, with the matrix untouched, when the
// determinant is exactly 0; no tolerance (a NaN determinant inverts to NaN).
bool InvertMatrix4(GWKMatrix4* matrix);
