// Host array of MVector.
#pragma once

#include <maya/MVector.h>
#include <qomhost/array_store.h>

namespace standin {
inline constexpr char kMVectorArray[] = "MVectorArray";
}

class MVectorArray : public standin::ArrayStore<MVector, standin::kMVectorArray> {
 public:
  using standin::ArrayStore<MVector, standin::kMVectorArray>::ArrayStore;
  MVectorArray() {}
  MStatus copy(const MVectorArray& src) { *this = src; return MS::kSuccess; }
};
