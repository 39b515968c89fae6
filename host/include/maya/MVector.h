// Three-component double vector.
#pragma once

#include <maya/MStatus.h>

class MMatrix;
class MFloatVector;

class MVector {
 public:
  MVector() : x(0), y(0), z(0) {}
  MVector(double xx, double yy, double zz = 0.0) : x(xx), y(yy), z(zz) {}
  MVector(const double d[3]) : x(d[0]), y(d[1]), z(d[2]) {}
  MVector(const MFloatVector& v);
  double& operator[](unsigned int i) { return i == 0 ? x : (i == 1 ? y : z); }
  double operator[](unsigned int i) const { return i == 0 ? x : (i == 1 ? y : z); }
  MVector operator+(const MVector& o) const { return MVector(x + o.x, y + o.y, z + o.z); }
  MVector operator-(const MVector& o) const { return MVector(x - o.x, y - o.y, z - o.z); }
  MVector operator-() const { return MVector(-x, -y, -z); }
  MVector operator*(double s) const { return MVector(x * s, y * s, z * s); }
  MVector operator/(double s) const { return MVector(x / s, y / s, z / s); }
  MVector& operator+=(const MVector& o) { x += o.x; y += o.y; z += o.z; return *this; }
  MVector& operator-=(const MVector& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
  MVector& operator*=(double s) { x *= s; y *= s; z *= s; return *this; }
  // Dot product.
  double operator*(const MVector& o) const { return x * o.x + y * o.y + z * o.z; }
  // Cross product.
  MVector operator^(const MVector& o) const {
    return MVector(y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x);
  }
  // Direction through the upper 3x3 of m (row vector).
  MVector operator*(const MMatrix& m) const;
  bool operator==(const MVector& o) const { return x == o.x && y == o.y && z == o.z; }
  bool operator!=(const MVector& o) const { return !(*this == o); }
  double length() const;
  MVector normal() const;
  MStatus normalize();
  bool isEquivalent(const MVector& o, double tolerance = 1e-10) const;
  void get(double d[3]) const { d[0] = x; d[1] = y; d[2] = z; }

  double x, y, z;
};
