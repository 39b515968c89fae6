// Decomposition of a transformation matrix: translation is the last row, scale
// the row lengths without shear; a mirror negates one component.
#pragma once

#include <maya/MMatrix.h>
#include <maya/MPoint.h>
#include <maya/MSpace.h>
#include <maya/MVector.h>

class MPxTransformationMatrix {
 public:
  MPxTransformationMatrix();
  MPxTransformationMatrix(const MMatrix& matrix);
  virtual ~MPxTransformationMatrix();
  virtual MMatrix asMatrix() const;
  virtual MVector translation(MSpace::Space space = MSpace::kTransform, MStatus* ReturnStatus = nullptr) const;
  virtual MVector scale(MSpace::Space space = MSpace::kTransform, MStatus* ReturnStatus = nullptr) const;

 protected:
  MMatrix matrix_;
};
