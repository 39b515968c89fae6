// Host array of float.
#pragma once


#include <qomhost/array_store.h>

namespace standin {
inline constexpr char kMFloatArray[] = "MFloatArray";
}

class MFloatArray : public standin::ArrayStore<float, standin::kMFloatArray> {
 public:
  using standin::ArrayStore<float, standin::kMFloatArray>::ArrayStore;
  MFloatArray() {}
  MStatus copy(const MFloatArray& src) { *this = src; return MS::kSuccess; }
};
