// Enum attributes: fields (name, value) in the order added.
#pragma once

#include <maya/MFnAttribute.h>

class MFnEnumAttribute : public MFnAttribute {
 public:
  MFnEnumAttribute() {}
  MFnEnumAttribute(const MObject& object, MStatus* ReturnStatus = nullptr);
  MFn::Type type() const override { return MFn::kEnumAttribute; }

  MObject create(const MString& fullName, const MString& briefName, short defaultValue = 0,
                 MStatus* ReturnStatus = nullptr);
  // Refuses an empty or taken field name, or a taken value.
  MStatus addField(const MString& fieldName, short index);
  MStatus setDefault(short index);
  MStatus setDefault(const MString& fieldName);
  MStatus getDefault(short& index) const;
  MString fieldName(short index, MStatus* ReturnStatus = nullptr) const;
  short fieldIndex(const MString& fieldName, MStatus* ReturnStatus = nullptr) const;
  MStatus getMin(short& minValue) const;
  MStatus getMax(short& maxValue) const;
};
