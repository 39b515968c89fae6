// Arguments of a command call. asString is fault-injectable, matched on the
// index written in decimal ("MArgList::asString" with name "2").
#pragma once

#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MStringArray.h>

class MArgList {
 public:
  MArgList() {}
  unsigned int length(MStatus* ReturnStatus = nullptr) const;
  MString asString(unsigned int index, MStatus* ReturnStatus = nullptr) const;
  int asInt(unsigned int index, MStatus* ReturnStatus = nullptr) const;
  double asDouble(unsigned int index, MStatus* ReturnStatus = nullptr) const;
  bool asBool(unsigned int index, MStatus* ReturnStatus = nullptr) const;
  // Index of the flag "-f"/"-flag" (either name may be null), or 0xFFFFFFFF.
  unsigned int flagIndex(const char* shortFlag, const char* longFlag = nullptr) const;
  MStatus addArg(const MString& arg);

 private:
  MStringArray args_;
};
