// Base of the function sets: holds the object they work on.
#pragma once

#include <maya/MFn.h>
#include <maya/MObject.h>
#include <maya/MStatus.h>

class MFnBase {
 public:
  MFnBase() {}
  virtual ~MFnBase() {}
  virtual MFn::Type type() const { return MFn::kBase; }
  bool hasObj(MFn::Type type) const { return obj_.hasFn(type); }
  bool hasObj(const MObject& object) const { return object.hasFn(type()); }
  MObject object(MStatus* ReturnStatus = nullptr) const {
    if (ReturnStatus) *ReturnStatus = obj_.isNull() ? MS::kFailure : MS::kSuccess;
    return obj_;
  }
  virtual MStatus setObject(const MObject& object) {
    obj_ = object;
    return MS::kSuccess;
  }

 protected:
  MObject obj_;
};
