// Function set of a NURBS curve (a curve shape or curve data). Knots follow the
// host's convention: numCVs + degree - 1 of them.
#pragma once

#include <maya/MDoubleArray.h>
#include <maya/MFnDagNode.h>
#include <maya/MPoint.h>
#include <maya/MPointArray.h>
#include <maya/MSpace.h>

class MFnNurbsCurve : public MFnDagNode {
 public:
  enum Form { kInvalid = 0, kOpen, kClosed, kPeriodic, kLast };
  MFnNurbsCurve() {}
  MFnNurbsCurve(const MObject& object, MStatus* ReturnStatus = nullptr);
  MFn::Type type() const override { return MFn::kNurbsCurve; }
  MStatus setObject(const MObject& object) override;

  MObject create(const MPointArray& controlVertices, const MDoubleArray& knotSequences, unsigned int degree,
                 Form form, bool create2D, bool createRational, const MObject& parentOrOwner = MObject::kNullObj,
                 MStatus* ReturnStatus = nullptr);
  int numCVs(MStatus* ReturnStatus = nullptr) const;
  int numKnots(MStatus* ReturnStatus = nullptr) const;
  int degree(MStatus* ReturnStatus = nullptr) const;
  Form form(MStatus* ReturnStatus = nullptr) const;
  MStatus getCVs(MPointArray& array, MSpace::Space space = MSpace::kObject) const;
  MStatus getKnots(MDoubleArray& array) const;
  MStatus getKnotDomain(double& start, double& end) const;
  MStatus getPointAtParam(double param, MPoint& point, MSpace::Space space = MSpace::kObject) const;
  double length(double tolerance = 1e-3, MStatus* ReturnStatus = nullptr) const;
  double findParamFromLength(double partLength, MStatus* ReturnStatus = nullptr) const;
};
