// Typed attributes (string, mesh, NURBS curve, ... data).
#pragma once

#include <maya/MFnAttribute.h>
#include <maya/MFnData.h>

class MFnTypedAttribute : public MFnAttribute {
 public:
  MFnTypedAttribute() {}
  MFnTypedAttribute(const MObject& object, MStatus* ReturnStatus = nullptr);
  MFn::Type type() const override { return MFn::kTypedAttribute; }

  MObject create(const MString& fullName, const MString& briefName, MFnData::Type type,
                 const MObject& defaultData = MObject::kNullObj, MStatus* ReturnStatus = nullptr);
  MFnData::Type attrType(MStatus* ReturnStatus = nullptr) const;
  MStatus setDefault(const MObject& defaultData);
  MStatus getDefault(MObject& defaultData) const;
};
