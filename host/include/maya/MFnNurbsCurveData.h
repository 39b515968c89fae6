// NURBS curve data objects: the parent of MFnNurbsCurve::create.
#pragma once

#include <maya/MFnData.h>
#include <maya/MMatrix.h>

class MFnNurbsCurveData : public MFnData {
 public:
  MFnNurbsCurveData() {}
  MFnNurbsCurveData(const MObject& object, MStatus* ReturnStatus = nullptr);
  MFn::Type type() const override { return MFn::kNurbsCurveData; }
  MObject create(MStatus* ReturnStatus = nullptr);
  MMatrix matrix(MStatus* ReturnStatus = nullptr) const;
  MStatus setMatrix(const MMatrix& matrix);
};
