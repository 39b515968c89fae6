// Homogeneous double point (w = 1 unless given).
#pragma once

#include <maya/MVector.h>

class MMatrix;
class MFloatPoint;

class MPoint {
 public:
  MPoint() : x(0), y(0), z(0), w(1) {}
  MPoint(double xx, double yy, double zz = 0.0, double ww = 1.0) : x(xx), y(yy), z(zz), w(ww) {}
  MPoint(const MVector& v) : x(v.x), y(v.y), z(v.z), w(1) {}
  MPoint(const MFloatPoint& p);
  double& operator[](unsigned int i) { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
  double operator[](unsigned int i) const { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
  MVector operator-(const MPoint& o) const { return MVector(x - o.x, y - o.y, z - o.z); }
  MPoint operator+(const MVector& v) const { return MPoint(x + v.x, y + v.y, z + v.z, w); }
  MPoint operator-(const MVector& v) const { return MPoint(x - v.x, y - v.y, z - v.z, w); }
  // Row vector times matrix, not divided by w.
  MPoint operator*(const MMatrix& m) const;
  MPoint& operator*=(const MMatrix& m) { return *this = *this * m; }
  bool operator==(const MPoint& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
  bool operator!=(const MPoint& o) const { return !(*this == o); }
  MPoint& cartesianize();
  double distanceTo(const MPoint& o) const;
  bool isEquivalent(const MPoint& o, double tolerance = 1e-10) const;
  MStatus get(double d[4]) const { d[0] = x; d[1] = y; d[2] = z; d[3] = w; return MS::kSuccess; }

  static const MPoint origin;
  double x, y, z, w;
};
