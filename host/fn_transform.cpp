// MPxTransformationMatrix: the decomposition of a matrix into translation and
// scale (shear removed, a mirror on x).
#include <maya/MPxTransformationMatrix.h>

#include "fn_geom_math.h"

// Keeps the given matrix as it is and decomposes it anew on each translation or scale call, so
// nothing derived can go stale. The space argument has no effect.
MPxTransformationMatrix::MPxTransformationMatrix() {}

MPxTransformationMatrix::MPxTransformationMatrix(const MMatrix& matrix) : matrix_(matrix) {}

MPxTransformationMatrix::~MPxTransformationMatrix() {}

MMatrix MPxTransformationMatrix::asMatrix() const { return matrix_; }

MVector MPxTransformationMatrix::translation(MSpace::Space, MStatus* ReturnStatus) const {
  double t[3], s[3];
  qomhost::DecomposeMatrix(matrix_.matrix, t, s);
  if (ReturnStatus) *ReturnStatus = MS::kSuccess;
  return MVector(t);
}

MVector MPxTransformationMatrix::scale(MSpace::Space, MStatus* ReturnStatus) const {
  double t[3], s[3];
  // DecomposeMatrix fills both outputs, so t has to be supplied although only s is returned.
  qomhost::DecomposeMatrix(matrix_.matrix, t, s);
  if (ReturnStatus) *ReturnStatus = MS::kSuccess;
  return MVector(s);
}
