// Host array of MFloatPoint.
#pragma once

#include <maya/MFloatPoint.h>
#include <qomhost/array_store.h>

namespace standin {
inline constexpr char kMFloatPointArray[] = "MFloatPointArray";
}

class MFloatPointArray : public standin::ArrayStore<MFloatPoint, standin::kMFloatPointArray> {
 public:
  using standin::ArrayStore<MFloatPoint, standin::kMFloatPointArray>::ArrayStore;
  MFloatPointArray() {}
  MStatus copy(const MFloatPointArray& src) { *this = src; return MS::kSuccess; }
};
