// A node's data during compute: inputValue pulls, outputValue does not.
// Fault names "MDataBlock::inputValue" / "MDataBlock::outputValue" (long name).
#pragma once

#include <maya/MArrayDataHandle.h>
#include <maya/MDGContext.h>
#include <maya/MDataHandle.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MStatus.h>

class MDataBlock {
 public:
  MDataHandle inputValue(const MPlug& plug, MStatus* ReturnStatus = nullptr);
  MDataHandle inputValue(const MObject& attribute, MStatus* ReturnStatus = nullptr);
  MDataHandle outputValue(const MPlug& plug, MStatus* ReturnStatus = nullptr);
  MDataHandle outputValue(const MObject& attribute, MStatus* ReturnStatus = nullptr);
  MArrayDataHandle inputArrayValue(const MObject& attribute, MStatus* ReturnStatus = nullptr);
  MArrayDataHandle outputArrayValue(const MObject& attribute, MStatus* ReturnStatus = nullptr);
  MStatus setClean(const MPlug& plug);
  MStatus setClean(const MObject& attribute);
  bool isClean(const MPlug& plug);
  bool isClean(const MObject& attribute);
  MDGContext context() { return MDGContext::fsNormal; }

  explicit MDataBlock(standin::NodeRec* node) : node_(node) {}

 private:
  standin::NodeRec* node_;
};
