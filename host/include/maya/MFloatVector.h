// Three-component float vector.
#pragma once

class MFloatVector {
 public:
  MFloatVector() : x(0), y(0), z(0) {}
  MFloatVector(float xx, float yy, float zz = 0.0f) : x(xx), y(yy), z(zz) {}
  float& operator[](unsigned int i) { return i == 0 ? x : (i == 1 ? y : z); }
  float operator[](unsigned int i) const { return i == 0 ? x : (i == 1 ? y : z); }
  float x, y, z;
};
