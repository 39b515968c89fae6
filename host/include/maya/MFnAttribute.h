// Properties of an attribute. Setters are fault-injectable under
// "MFnAttribute::<method>", matched on the attribute's long name.
#pragma once

#include <maya/MFnBase.h>
#include <maya/MString.h>

class MFnAttribute : public MFnBase {
 public:
  MFnAttribute() {}
  MFnAttribute(const MObject& object, MStatus* ReturnStatus = nullptr);
  MFn::Type type() const override { return MFn::kAttribute; }

  MString name(MStatus* ReturnStatus = nullptr) const;
  MString shortName(MStatus* ReturnStatus = nullptr) const;
  MString getNiceNameOverride(MStatus* ReturnStatus = nullptr) const;

  bool isReadable(MStatus* ReturnStatus = nullptr) const;
  bool isWritable(MStatus* ReturnStatus = nullptr) const;
  bool isStorable(MStatus* ReturnStatus = nullptr) const;
  bool isKeyable(MStatus* ReturnStatus = nullptr) const;
  bool isArray(MStatus* ReturnStatus = nullptr) const;
  bool isHidden(MStatus* ReturnStatus = nullptr) const;
  bool isConnectable(MStatus* ReturnStatus = nullptr) const;
  bool usesArrayDataBuilder(MStatus* ReturnStatus = nullptr) const;
  MObject parent(MStatus* ReturnStatus = nullptr) const;

  MStatus setNiceNameOverride(const MString& localizedName);
  MStatus setReadable(bool state);
  MStatus setWritable(bool state);
  MStatus setStorable(bool state);
  MStatus setKeyable(bool state);
  MStatus setArray(bool state);
  MStatus setHidden(bool state);
  MStatus setConnectable(bool state);
  MStatus setUsesArrayDataBuilder(bool state);
};
