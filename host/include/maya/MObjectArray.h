// Host array of MObject.
#pragma once

#include <maya/MObject.h>
#include <qomhost/array_store.h>

namespace standin {
inline constexpr char kMObjectArray[] = "MObjectArray";
}

class MObjectArray : public standin::ArrayStore<MObject, standin::kMObjectArray> {
 public:
  using standin::ArrayStore<MObject, standin::kMObjectArray>::ArrayStore;
  MObjectArray() {}
  MStatus copy(const MObjectArray& src) { *this = src; return MS::kSuccess; }
};
