// Host array of MString.
#pragma once

#include <maya/MString.h>
#include <qomhost/array_store.h>

namespace standin {
inline constexpr char kMStringArray[] = "MStringArray";
}

class MStringArray : public standin::ArrayStore<MString, standin::kMStringArray> {
 public:
  using standin::ArrayStore<MString, standin::kMStringArray>::ArrayStore;
  MStringArray() {}
  MStatus copy(const MStringArray& src) { *this = src; return MS::kSuccess; }
};
