#pragma once
// Visitors over the optional arrays of a geometry, so that code which treats
// every optional array alike names them in one place. Each visitor calls f once
// per array, in field order:
//   per vertex: motions, user colours, user vectors, user floats
//   per node:   normals, UVWs, colours
// with a GWKArraySlot saying which array it is, then the matching field of each
// object passed (a GWKGeometry, or any record with fields of the same names,
// such as ModifyNewVerts / ModifyNewPolys) by reference.
// When f returns a code, the visit stops at the first one that is not 0 and
// returns it; a void f visits every array and the visit returns 0.
#include <cstdint>
#include <type_traits>
#include <utility>

#include "geometry/geometry.h"

enum class GWKArrayKind : int32_t {
  kMotion,
  kUsrCol,
  kUsrVec,
  kUsrFlt,
  kNodeNrm,
  kNodeUvw,
  kNodeCol
};

struct GWKArraySlot {
  GWKArrayKind kind;
  int32_t index;  // within its kind (user arrays); 0 otherwise
  int32_t at;     // position in its visit: 0 .. GWK_VERT_ARRAYS-1 or 0 .. GWK_NODE_ARRAYS-1
};

constexpr int32_t GWK_VERT_ARRAYS = 1 + GWK_USR_COL_COUNT + GWK_USR_VEC_COUNT + GWK_USR_FLT_COUNT;
constexpr int32_t GWK_NODE_ARRAYS = 3;

// Element type of a visited array (the reference to its pointer as f gets it).
template <class P>
using GWKArrayElem =
    std::remove_cv_t<std::remove_pointer_t<std::remove_cv_t<std::remove_reference_t<P>>>>;

// The one of three values that belongs to the slot's kind: a, b, c for the user
// colours, vectors, floats, and for the node normals, UVWs, colours; T() for the
// motions.
template <class T>
T GWKByKind(const GWKArraySlot& s, T a, T b, T c) {
  switch (s.kind) {
    case GWKArrayKind::kUsrCol:
    case GWKArrayKind::kNodeNrm:
      return a;
    case GWKArrayKind::kUsrVec:
    case GWKArrayKind::kNodeUvw:
      return b;
    case GWKArrayKind::kUsrFlt:
    case GWKArrayKind::kNodeCol:
      return c;
    default:
      return T();
  }
}

// Entry of a user slot in one of three per-kind lists (user colours, vectors,
// floats, such as the selections of the file formats); null when that list is
// null or the slot is not a user array.
template <class T>
T* GWKUserEntry(const GWKArraySlot& s, T* col, T* vec, T* flt) {
  const bool user = s.kind >= GWKArrayKind::kUsrCol && s.kind <= GWKArrayKind::kUsrFlt;
  T* list = user ? GWKByKind(s, col, vec, flt) : nullptr;
  return list ? list + s.index : nullptr;
}

namespace gwk_arrays {

template <class F, class... A>
int32_t Call(F& f, const GWKArraySlot& s, A&&... a) {
  if constexpr (std::is_void_v<std::invoke_result_t<F&, const GWKArraySlot&, A...>>) {
    f(s, std::forward<A>(a)...);
    return 0;
  } else {
    return f(s, std::forward<A>(a)...);
  }
}

// User arrays from visit position `at` on.
template <class F, class... G>
int32_t VisitUser(int32_t at, F& f, G&... g) {
  int32_t err = 0;
  for (int32_t i = 0; err == 0 && i < GWK_USR_COL_COUNT; ++i)
    err = Call(f, GWKArraySlot{GWKArrayKind::kUsrCol, i, at++}, g.vertUsrCol[i]...);
  for (int32_t i = 0; err == 0 && i < GWK_USR_VEC_COUNT; ++i)
    err = Call(f, GWKArraySlot{GWKArrayKind::kUsrVec, i, at++}, g.vertUsrVec[i]...);
  for (int32_t i = 0; err == 0 && i < GWK_USR_FLT_COUNT; ++i)
    err = Call(f, GWKArraySlot{GWKArrayKind::kUsrFlt, i, at++}, g.vertUsrFlt[i]...);
  return err;
}

// The three visits, each as Run(f, objects...).
struct VertArrays {
  template <class F, class... G>
  static int32_t Run(F& f, G&... g) {
    int32_t err = Call(f, GWKArraySlot{GWKArrayKind::kMotion, 0, 0}, g.vertMtn...);
    return err != 0 ? err : VisitUser(1, f, g...);
  }
};
struct UserArrays {
  template <class F, class... G>
  static int32_t Run(F& f, G&... g) {
    return VisitUser(0, f, g...);
  }
};
struct NodeArrays {
  template <class F, class... G>
  static int32_t Run(F& f, G&... g) {
    int32_t err = Call(f, GWKArraySlot{GWKArrayKind::kNodeNrm, 0, 0}, g.polyNNrm...);
    if (err == 0) err = Call(f, GWKArraySlot{GWKArrayKind::kNodeUvw, 0, 1}, g.polyNUvw...);
    if (err == 0) err = Call(f, GWKArraySlot{GWKArrayKind::kNodeCol, 0, 2}, g.polyNCol...);
    return err;
  }
};

// A visit over one object, visit(g, f), or over two, visit(a, b, f).
template <class Arrays>
struct Visitor {
  template <class G, class F>
  int32_t operator()(G& g, F&& f) const {
    return Arrays::Run(f, g);
  }
  template <class A, class B, class F>
  int32_t operator()(A& a, B& b, F&& f) const {
    return Arrays::Run(f, a, b);
  }
};

}  // namespace gwk_arrays

// Optional per-vertex arrays: f(slot, g.field) or f(slot, a.field, b.field).
inline constexpr gwk_arrays::Visitor<gwk_arrays::VertArrays> ForEachVertArray{};
// The user arrays alone (the per-vertex arrays after the motions); slot.at
// counts from 0 here.
inline constexpr gwk_arrays::Visitor<gwk_arrays::UserArrays> ForEachUserArray{};
// Optional per-node arrays.
inline constexpr gwk_arrays::Visitor<gwk_arrays::NodeArrays> ForEachNodeArray{};
