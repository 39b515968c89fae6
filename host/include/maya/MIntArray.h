// Host array of int.
#pragma once


#include <qomhost/array_store.h>

namespace standin {
inline constexpr char kMIntArray[] = "MIntArray";
}

class MIntArray : public standin::ArrayStore<int, standin::kMIntArray> {
 public:
  using standin::ArrayStore<int, standin::kMIntArray>::ArrayStore;
  MIntArray() {}
  MStatus copy(const MIntArray& src) { *this = src; return MS::kSuccess; }
};
