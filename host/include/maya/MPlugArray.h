// Host array of MPlug.
#pragma once

#include <maya/MPlug.h>
#include <qomhost/array_store.h>

namespace standin {
inline constexpr char kMPlugArray[] = "MPlugArray";
}

class MPlugArray : public standin::ArrayStore<MPlug, standin::kMPlugArray> {
 public:
  using standin::ArrayStore<MPlug, standin::kMPlugArray>::ArrayStore;
  MPlugArray() {}
  MStatus copy(const MPlugArray& src) { *this = src; return MS::kSuccess; }
};
