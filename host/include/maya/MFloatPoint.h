// Homogeneous float point (w = 1 unless given).
#pragma once

#include <maya/MStatus.h>

class MPoint;

class MFloatPoint {
 public:
  MFloatPoint() : x(0), y(0), z(0), w(1) {}
  MFloatPoint(float xx, float yy, float zz = 0.0f, float ww = 1.0f) : x(xx), y(yy), z(zz), w(ww) {}
  float& operator[](unsigned int i) { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
  float operator[](unsigned int i) const { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
  bool operator==(const MFloatPoint& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
  bool operator!=(const MFloatPoint& o) const { return !(*this == o); }
  // Converts from a double point, component by component.
  MStatus setCast(const MPoint& p);
  MStatus get(float d[4]) const { d[0] = x; d[1] = y; d[2] = z; d[3] = w; return MS::kSuccess; }

  float x, y, z, w;
};
