// Matrix data objects (what a matrix plug gives as an MObject).
#pragma once

#include <maya/MFnData.h>
#include <maya/MMatrix.h>

class MFnMatrixData : public MFnData {
 public:
  MFnMatrixData() {}
  MFnMatrixData(const MObject& object, MStatus* ReturnStatus = nullptr);
  MFn::Type type() const override { return MFn::kMatrixData; }
  MObject create(const MMatrix& matrix, MStatus* ReturnStatus = nullptr);
  MMatrix matrix(MStatus* ReturnStatus = nullptr) const;
  MStatus set(const MMatrix& matrix);
};
