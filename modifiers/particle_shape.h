#pragma once
// One shape of the particle-shape generator: a primitive placed by a 4x4 matrix.
#include <cstdint>

#include "core/math/vec_math.h"

class GWKGeometry;

// Primitives in their local frame (Y up); every other code, 0 included, is unsupported.
enum class ParticleShapeType : int32_t {
  Disc = 2,        // circle in the XZ plane, one polygon
  Rectangle = 3,   // square from -1 to 1 in XZ, one quad
  Sphere = 4,      // poles at y = -1 and y = 1
  Box = 5,         // cube from -1 to 1, six quads
  Cylinder = 6,    // along Y from -1 to 1
  Cone = 8,        // apex (0, 1, 0), base circle at y = -1
  Reference = 129  // an instance of the referenced geometry
};

struct ParticleShape {
  float scale[3];       // size along the local axes
  float rotation[9];    // 3x3, row by row
  float position[3];    // centre
  GWKMatrix4 matrix;    // local to world, row-vector convention
  float velocity[3];    // motion of the shape
  float color[4];       // RGBA
  int32_t type;         // ParticleShapeType
  int32_t reserved;     // read by nothing
  GWKGeometry* reference;         // geometry instanced by a Reference shape (not owned)
  GWKGeometry** referenceHolder;  // used when reference is null (not owned)

  // Unit scale, identity rotation and matrix, at the origin, white, type 0.
  ParticleShape()
      : scale{1, 1, 1},
        rotation{1, 0, 0, 0, 1, 0, 0, 0, 1},
        position{0, 0, 0},
        matrix(),
        velocity{0, 0, 0},
        color{1, 1, 1, 1},
        type(0),
        reserved(0),
        reference(nullptr),
        referenceHolder(nullptr) {
    matrix.m[0] = matrix.m[5] = matrix.m[10] = matrix.m[15] = 1.0f;
  }

  // matrix from scale, rotation and position: row r (0..2) is rotation row r times
  // scale[r] with 0 in the fourth column, row 3 is (position, 1).
  void UpdateMatrix() {
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) matrix.m[4 * r + c] = rotation[3 * r + c] * scale[r];
      matrix.m[4 * r + 3] = 0.0f;
      matrix.m[12 + r] = position[r];
    }
    matrix.m[15] = 1.0f;
  }
};
