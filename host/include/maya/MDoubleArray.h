// Host array of double.
#pragma once


#include <qomhost/array_store.h>

namespace standin {
inline constexpr char kMDoubleArray[] = "MDoubleArray";
}

class MDoubleArray : public standin::ArrayStore<double, standin::kMDoubleArray> {
 public:
  using standin::ArrayStore<double, standin::kMDoubleArray>::ArrayStore;
  MDoubleArray() {}
  MStatus copy(const MDoubleArray& src) { *this = src; return MS::kSuccess; }
};
