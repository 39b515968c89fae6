// Matrix attributes (default: the identity).
#pragma once

#include <maya/MFnAttribute.h>

class MFnMatrixAttribute : public MFnAttribute {
 public:
  enum Type { kFloat, kDouble };
  MFnMatrixAttribute() {}
  MFnMatrixAttribute(const MObject& object, MStatus* ReturnStatus = nullptr);
  MFn::Type type() const override { return MFn::kMatrixAttribute; }

  MObject create(const MString& fullName, const MString& briefName, Type matrixType = kDouble,
                 MStatus* ReturnStatus = nullptr);
};
