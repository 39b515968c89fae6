// Numeric attributes (bool, int, float, ...) and colours (a float compound with
// the children <long>R, <long>G, <long>B). Fault names: "MFnNumericAttribute::create",
// "MFnNumericAttribute::createColor" (long name), setDefault/setSoftMin/setSoftMax.
#pragma once

#include <maya/MFnAttribute.h>
#include <maya/MFnNumericData.h>

class MFnNumericAttribute : public MFnAttribute {
 public:
  MFnNumericAttribute() {}
  MFnNumericAttribute(const MObject& object, MStatus* ReturnStatus = nullptr);
  MFn::Type type() const override { return MFn::kNumericAttribute; }

  MObject create(const MString& fullName, const MString& briefName, MFnNumericData::Type unitType,
                 double defaultValue = 0, MStatus* ReturnStatus = nullptr);
  MObject createColor(const MString& fullName, const MString& briefName, MStatus* ReturnStatus = nullptr);
  MObject createPoint(const MString& fullName, const MString& briefName, MStatus* ReturnStatus = nullptr);
  MObject child(unsigned int index, MStatus* ReturnStatus = nullptr) const;
  MFnNumericData::Type unitType(MStatus* ReturnStatus = nullptr) const;

  MStatus setDefault(bool value);
  MStatus setDefault(char value);
  MStatus setDefault(short value);
  MStatus setDefault(int value);
  MStatus setDefault(float value);
  MStatus setDefault(double value);
  MStatus setDefault(float r, float g, float b);
  MStatus setDefault(double r, double g, double b);
  MStatus getDefault(double& value) const;
  MStatus getDefault(float& r, float& g, float& b) const;

  MStatus setMin(double value);
  MStatus setMax(double value);
  MStatus setSoftMin(double value);
  MStatus setSoftMax(double value);
  bool hasSoftMin() const;
  bool hasSoftMax() const;
  MStatus getSoftMin(double& value) const;
  MStatus getSoftMax(double& value) const;
};
