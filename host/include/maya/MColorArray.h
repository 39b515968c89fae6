// Host array of MColor.
#pragma once

#include <maya/MColor.h>
#include <qomhost/array_store.h>

namespace standin {
inline constexpr char kMColorArray[] = "MColorArray";
}

class MColorArray : public standin::ArrayStore<MColor, standin::kMColorArray> {
 public:
  using standin::ArrayStore<MColor, standin::kMColorArray>::ArrayStore;
  MColorArray() {}
  MStatus copy(const MColorArray& src) { *this = src; return MS::kSuccess; }
};
