// Host array of MPoint.
#pragma once

#include <maya/MPoint.h>
#include <qomhost/array_store.h>

namespace standin {
inline constexpr char kMPointArray[] = "MPointArray";
}

class MPointArray : public standin::ArrayStore<MPoint, standin::kMPointArray> {
 public:
  using standin::ArrayStore<MPoint, standin::kMPointArray>::ArrayStore;
  MPointArray() {}
  MStatus copy(const MPointArray& src) { *this = src; return MS::kSuccess; }
};
