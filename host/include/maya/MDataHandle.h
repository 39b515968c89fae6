// Handle on one value of a node's data block (or a plug's copy of it).
#pragma once

#include <maya/MMatrix.h>
#include <maya/MObject.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MTypes.h>
#include <maya/MVector.h>

namespace standin {
struct Value;
struct AttrRec;
struct NodeRec;
}

class MDataHandle {
 public:
  MDataHandle() : value_(nullptr), attr_(nullptr), node_(nullptr), owned_(false) {}

  bool isNumeric() const;
  MObject attribute();
  MObject data();

  bool asBool() const;
  char asChar() const;
  short asShort() const;
  int asInt() const;
  int asLong() const { return asInt(); }
  float asFloat() const;
  double asDouble() const;
  float3& asFloat3();
  double3& asDouble3();
  MVector asVector() const;
  MString& asString();
  MMatrix& asMatrix();
  MObject asMesh() const;
  MObject asNurbsCurve() const;
  MObject asMeshTransformed() const { return asMesh(); }
  MObject asNurbsCurveTransformed() const { return asNurbsCurve(); }
  // World matrix carried by geometry data (identity when none).
  const MMatrix& geometryTransformMatrix() const;

  void set(bool value);
  void set(char value);
  void set(short value);
  void set(int value);
  void set(float value);
  void set(double value);
  void set(const MMatrix& value);
  void set(const MString& value);
  void set(const MObject& data);
  void set3Float(float a, float b, float c);
  void set3Double(double a, double b, double c);
  MStatus setMObject(const MObject& data) { set(data); return MS::kSuccess; }
  void setClean();
  MDataHandle child(const MObject& attribute);

  // Stand-in: a handle on a slot of a node's data block.
  MDataHandle(standin::Value* value, standin::AttrRec* attr, standin::NodeRec* node, bool owned = false)
      : value_(value), attr_(attr), node_(node), owned_(owned) {}
  standin::Value* standinValue() const { return value_; }
  standin::AttrRec* standinAttr() const { return attr_; }
  standin::NodeRec* standinNode() const { return node_; }
  bool standinOwned() const { return owned_; }

 private:
  friend class MPlug;
  standin::Value* value_;
  standin::AttrRec* attr_;
  standin::NodeRec* node_;
  bool owned_;
};
