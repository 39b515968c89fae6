// A node's attribute, or one element of an array attribute (logical index).
// Reads pull: a connected destination reads its source, a dirty output is
// computed first.
#pragma once

#include <maya/MDGContext.h>
#include <maya/MObject.h>
#include <maya/MStatus.h>
#include <maya/MString.h>

class MPlugArray;
class MIntArray;
class MDataHandle;

class MPlug {
 public:
  MPlug() : index_(-1) {}
  MPlug(const MObject& node, const MObject& attribute);

  bool isNull(MStatus* ReturnStatus = nullptr) const;
  MObject node(MStatus* ReturnStatus = nullptr) const;
  MObject attribute(MStatus* ReturnStatus = nullptr) const;
  // "node.attr" or "node.attr[i]".
  MString name(MStatus* ReturnStatus = nullptr) const;
  MString partialName(bool includeNodeName = false, bool includeNonMandatoryIndices = false,
                      bool includeInstancedIndices = false, bool useAlias = false,
                      bool useFullAttributePath = false, bool useLongNames = false,
                      MStatus* ReturnStatus = nullptr) const;
  MString info(MStatus* ReturnStatus = nullptr) const { return name(ReturnStatus); }

  bool isArray(MStatus* ReturnStatus = nullptr) const;
  bool isElement(MStatus* ReturnStatus = nullptr) const;
  bool isCompound(MStatus* ReturnStatus = nullptr) const;
  bool isChild(MStatus* ReturnStatus = nullptr) const;
  unsigned int logicalIndex(MStatus* ReturnStatus = nullptr) const;
  unsigned int numElements(MStatus* ReturnStatus = nullptr) const;
  unsigned int evaluateNumElements(MStatus* ReturnStatus = nullptr) const { return numElements(ReturnStatus); }
  unsigned int numChildren(MStatus* ReturnStatus = nullptr) const;
  MPlug elementByLogicalIndex(unsigned int logicalIndex, MStatus* ReturnStatus = nullptr) const;
  MPlug elementByPhysicalIndex(unsigned int physicalIndex, MStatus* ReturnStatus = nullptr) const;
  MPlug operator[](unsigned int physicalIndex) const { return elementByPhysicalIndex(physicalIndex); }
  MPlug array(MStatus* ReturnStatus = nullptr) const;
  MPlug parent(MStatus* ReturnStatus = nullptr) const;
  MPlug child(unsigned int index, MStatus* ReturnStatus = nullptr) const;
  MPlug child(const MObject& attr, MStatus* ReturnStatus = nullptr) const;
  // Logical indices of the existing elements, in order.
  unsigned int getExistingArrayAttributeIndices(MIntArray& indices, MStatus* ReturnStatus = nullptr) const;

  bool isConnected(MStatus* ReturnStatus = nullptr) const;
  bool isDestination(MStatus* ReturnStatus = nullptr) const;
  bool isSource(MStatus* ReturnStatus = nullptr) const;
  bool connectedTo(MPlugArray& array, bool asDst, bool asSrc, MStatus* ReturnStatus = nullptr) const;
  MPlug source(MStatus* ReturnStatus = nullptr) const;
  bool destinations(MPlugArray& array, MStatus* ReturnStatus = nullptr) const;

  bool asBool(const MDGContext& ctx = MDGContext::fsNormal, MStatus* ReturnStatus = nullptr) const;
  char asChar(const MDGContext& ctx = MDGContext::fsNormal, MStatus* ReturnStatus = nullptr) const;
  short asShort(const MDGContext& ctx = MDGContext::fsNormal, MStatus* ReturnStatus = nullptr) const;
  int asInt(const MDGContext& ctx = MDGContext::fsNormal, MStatus* ReturnStatus = nullptr) const;
  float asFloat(const MDGContext& ctx = MDGContext::fsNormal, MStatus* ReturnStatus = nullptr) const;
  double asDouble(const MDGContext& ctx = MDGContext::fsNormal, MStatus* ReturnStatus = nullptr) const;
  MString asString(const MDGContext& ctx = MDGContext::fsNormal, MStatus* ReturnStatus = nullptr) const;
  MObject asMObject(const MDGContext& ctx = MDGContext::fsNormal, MStatus* ReturnStatus = nullptr) const;
  // A handle on a copy of the evaluated value; release it with destructHandle.
  MDataHandle asMDataHandle(const MDGContext& ctx = MDGContext::fsNormal, MStatus* ReturnStatus = nullptr) const;
  void destructHandle(MDataHandle& handle) const;

  // Writes refuse a connected destination; they dirty what depends on the plug.
  MStatus setBool(bool value);
  MStatus setShort(short value);
  MStatus setInt(int value);
  MStatus setFloat(float value);
  MStatus setDouble(double value);
  MStatus setString(const MString& value);
  MStatus setMObject(const MObject& value);
  MStatus setValue(bool value) { return setBool(value); }
  MStatus setValue(short value) { return setShort(value); }
  MStatus setValue(int value) { return setInt(value); }
  MStatus setValue(float value) { return setFloat(value); }
  MStatus setValue(double value) { return setDouble(value); }
  MStatus setValue(const MString& value) { return setString(value); }
  MStatus setValue(const char* value) { return setString(MString(value)); }
  MStatus setValue(const MObject& value) { return setMObject(value); }

  bool operator==(const MPlug& other) const;
  bool operator!=(const MPlug& other) const { return !(*this == other); }
  // True when the plug is of that attribute (any element).
  bool operator==(const MObject& attr) const;
  bool operator!=(const MObject& attr) const { return !(*this == attr); }

  // Stand-in access: the element's logical index, -1 for a non-element plug.
  MPlug(const MObject& node, const MObject& attribute, int logicalIndex);
  int standinIndex() const { return index_; }

 private:
  MObject node_;
  MObject attr_;
  int index_;
};
