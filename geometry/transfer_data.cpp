// Data transfer: every target vertex takes the motion, normal, UVW, colour and
// user values of the closest place of a source geometry; the normals, UVWs and
// colours then go to the target's nodes as well.
#include <atomic>

#include "core/copy_bytes.h"
#include "geometry/geometry.h"
#include "geometry/geometry_arrays.h"

namespace {

// Vertices between two tests of the Control keys.
constexpr int32_t kAbortStride = 512;

// What the caller asked for; the user selections may be null.
struct TransferRequest {
  bool motions, normals, uvws, colours;
  bool userCol[GWK_USR_COL_COUNT];
  bool userVec[GWK_USR_VEC_COUNT];
  bool userFlt[GWK_USR_FLT_COUNT];

  TransferRequest(bool m, bool n, bool u, bool c, const bool* uc, const bool* uv, const bool* uf)
      : motions(m), normals(n), uvws(u), colours(c) {
    for (int32_t i = 0; i < GWK_USR_COL_COUNT; ++i) userCol[i] = uc && uc[i];
    for (int32_t i = 0; i < GWK_USR_VEC_COUNT; ++i) userVec[i] = uv && uv[i];
    for (int32_t i = 0; i < GWK_USR_FLT_COUNT; ++i) userFlt[i] = uf && uf[i];
  }
  // Whether the user array of slot `at` is asked for.
  bool User(const GWKArraySlot& at) const {
    const bool* e = GWKUserEntry(at, userCol, userVec, userFlt);
    return e && *e;
  }
  bool Any() const {
    bool any = motions || normals || uvws || colours;
    for (bool b : userCol) any = any || b;
    for (bool b : userVec) any = any || b;
    for (bool b : userFlt) any = any || b;
    return any;
  }
};

// The target's writable arrays as they were before the call, so that a failed
// or cancelled call can free exactly the ones it created.
struct TargetArrays {
  GWKVec3* vertMtn;
  GWKVec3 *polyNNrm, *vertNrm;
  GWKVec3 *polyNUvw, *vertUvw;
  GWKVec4 *polyNCol, *vertCol;
  GWKVec4* vertUsrCol[GWK_USR_COL_COUNT];
  GWKVec3* vertUsrVec[GWK_USR_VEC_COUNT];
  float* vertUsrFlt[GWK_USR_FLT_COUNT];

  explicit TargetArrays(const GWKGeometry& g)
      : vertMtn(g.vertMtn),
        polyNNrm(g.polyNNrm),
        vertNrm(g.dyn.vertNrm),
        polyNUvw(g.polyNUvw),
        vertUvw(g.dyn.vertUvw),
        polyNCol(g.polyNCol),
        vertCol(g.dyn.vertCol) {
    ForEachUserArray(*this, g, [](GWKArraySlot, auto*& mine, auto* theirs) { mine = theirs; });
  }
};

template <class T>
void FreeIfCreated(GWKMemTracker* t, T** field, const T* before) {
  if (!before) GWKFree(t, field);
}

// Frees every array that was absent before the call.
void FreeCreated(GWKGeometry& g, const TargetArrays& before) {
  GWKMemTracker* t = &g.header;
  FreeIfCreated(t, &g.vertMtn, before.vertMtn);
  FreeIfCreated(t, &g.polyNNrm, before.polyNNrm);
  FreeIfCreated(t, &g.dyn.vertNrm, before.vertNrm);
  FreeIfCreated(t, &g.polyNUvw, before.polyNUvw);
  FreeIfCreated(t, &g.dyn.vertUvw, before.vertUvw);
  FreeIfCreated(t, &g.polyNCol, before.polyNCol);
  FreeIfCreated(t, &g.dyn.vertCol, before.vertCol);
  ForEachUserArray(g, before,
                   [t](GWKArraySlot, auto*& a, auto* was) { FreeIfCreated(t, &a, was); });
}

// A zeroed array of count elements unless the field already holds one. The
// per-vertex ones are zeroed on the threads: the queries write them in blocks
// handed out as threads come free.
template <class T>
int32_t Ensure(GWKGeometry& g, T** field, int64_t count, bool perVertex = false) {
  if (*field) return ERR_NONE;
  if (!perVertex) return GWKAlloc(&g.header, field, count, true);
  const int32_t err = GWKAlloc(&g.header, field, count);
  if (err == ERR_NONE) ZeroBytes(*field, (int64_t)sizeof(T) * count, g.threading == 1);
  return err;
}

// Every missing target array, in the order motions, normals (nodes, vertices),
// UVWs, colours, user colour, user vectors, user floats.
int32_t CreateTargetArrays(GWKGeometry& g, const TransferRequest& r) {
  const int64_t nodes = g.NodeCount();
  const int64_t nv = g.numVert;
  int32_t err = ERR_NONE;
  if (r.motions && (err = Ensure(g, &g.vertMtn, nv, true)) != ERR_NONE) return err;
  if (r.normals && ((err = Ensure(g, &g.polyNNrm, nodes)) != ERR_NONE ||
                    (err = Ensure(g, &g.dyn.vertNrm, nv, true)) != ERR_NONE))
    return err;
  if (r.uvws && ((err = Ensure(g, &g.polyNUvw, nodes)) != ERR_NONE ||
                 (err = Ensure(g, &g.dyn.vertUvw, nv, true)) != ERR_NONE))
    return err;
  if (r.colours && ((err = Ensure(g, &g.polyNCol, nodes)) != ERR_NONE ||
                    (err = Ensure(g, &g.dyn.vertCol, nv, true)) != ERR_NONE))
    return err;
  return ForEachUserArray(g, [&](GWKArraySlot at, auto*& a) {
    return r.User(at) ? Ensure(g, &a, nv, true) : ERR_NONE;
  });
}

// Per-vertex arrays the loop writes (null where not requested) and the target
// island ids (null: every vertex searches the whole source).
struct TransferTargets {
  GWKVec3 *nrm, *mtn, *uvw;
  GWKVec4* col;
  GWKVec4* vertUsrCol[GWK_USR_COL_COUNT];
  GWKVec3* vertUsrVec[GWK_USR_VEC_COUNT];
  float* vertUsrFlt[GWK_USR_FLT_COUNT];
  const int32_t* islandIds;
};

template <class T>
inline T* At(T* a, int32_t k) {
  return a ? a + k : nullptr;
}

inline void TransferVertex(const GWKGeometry& src, const GWKGeometry& dst, const TransferTargets& t,
                           int32_t k) {
  TransferTargets u;  // the user outputs of vertex k
  ForEachUserArray(u, t, [k](GWKArraySlot, auto*& out, auto* all) { out = At(all, k); });
  src.GetClosestValueFromPosition(&dst.vertPos[k].x, t.islandIds ? t.islandIds[k] : -1, nullptr,
                                  At(t.nrm, k), At(t.mtn, k), At(t.uvw, k), At(t.col, k), nullptr,
                                  nullptr, nullptr, u.vertUsrCol, u.vertUsrVec, u.vertUsrFlt);
}

// One query per target vertex, each writing only element k of the target
// arrays, so any schedule gives the same result: blocks are handed out as
// threads come free (query costs vary, and a busy machine stalls some threads).
// With userAbort, every 512th vertex first tests the Control keys; once the
// shared status is set the remaining iterations do nothing. Returns the status.
int32_t TransferData_vertices(const GWKGeometry& src, const GWKGeometry& dst,
                              const TransferTargets& t, bool userAbort) {
  std::atomic<int32_t> status{ERR_NONE};
  const int32_t n = dst.numVert;
  const int32_t threading = dst.threading;
#pragma omp parallel for if (threading == 1) schedule(dynamic, kAbortStride)
  for (int32_t k = 0; k < n; ++k) {
    if (status.load(std::memory_order_relaxed) != ERR_NONE) continue;
    if (userAbort && k % kAbortStride == 0 && PlatformBothCtrlKeysDown()) {
#pragma omp critical(qom_transfer_status)
      status.store(ERR_CANCELED, std::memory_order_relaxed);
      continue;
    }
    TransferVertex(src, dst, t, k);
  }
  return status.load(std::memory_order_relaxed);
}

// Island modes 1..3 need matching islands: the mode the loop runs with (1
// falls back to 0 on differing counts), or 110 / 144 / 145.
int32_t ResolveIslandMode(GWKGeometry& dst, GWKGeometry& src, int32_t* mode) {
  if (*mode == DTM_IGNORE) return ERR_NONE;
  const int32_t islands = dst._DynGetNumVertI();
  if (islands < 1) return ERR_DYN_NUM_VERT_I;
  if (islands == src._DynGetNumVertI()) {
    if (*mode == DTM_ULTRA_STRICT && dst.numVert != src.numVert) return ERR_VERTEX_COUNT_MISMATCH;
    return ERR_NONE;
  }
  if (*mode != DTM_TOLERANT) return ERR_ISLAND_COUNT_MISMATCH;
  *mode = DTM_IGNORE;
  return ERR_NONE;
}

// Vertex value v of vert into node j of node (skipped where not asked for);
// a node naming a vertex out of range gets zero.
template <class T>
inline void CopyToNode(const T* vert, T* node, int64_t j, int32_t v, bool in) {
  if (node) node[j] = in ? vert[v] : T();
}

// Nodes per chunk of CopyToNodes.
constexpr int64_t kNodeChunk = 16384;

// The normals, UVWs and colours asked for (null node arrays are skipped) to
// the nodes, in one pass over the nodes: each node on its own, so any schedule
// gives the same result. Chunks are handed out as threads come free (a thread
// held up delays a chunk, not a fixed share); each chunk's stretch of the fresh
// node arrays is first written by the thread that fills it.
void CopyToNodes(const GWKGeometry& g, const TransferTargets& t, GWKVec3* nrm, GWKVec3* uvw,
                 GWKVec4* col) {
  const int64_t nodes = g.NodeCount();
  const int32_t threading = g.threading;
#pragma omp parallel for if (threading == 1) schedule(dynamic, kNodeChunk)
  for (int64_t j = 0; j < nodes; ++j) {
    const int32_t v = g.polyVInd[j];
    const bool in = (uint32_t)v < (uint32_t)g.numVert;
    CopyToNode(t.nrm, nrm, j, v, in);
    CopyToNode(t.uvw, uvw, j, v, in);
    CopyToNode(t.col, col, j, v, in);
  }
}

}  // namespace

int32_t GWKGeometry::TransferData(const GWKGeometry& source, int32_t islandMode, bool motions,
                                  bool normals, bool uvws, bool colours, const bool* userCol,
                                  const bool* userVec, const bool* userFlt, bool userAbort) {
  if (!vertPos || numVert <= 0 || numPoly <= 0) return ERR_NONE;
  const TransferRequest req(motions, normals, uvws, colours, userCol, userVec, userFlt);
  if (!req.Any()) return ERR_NONE;
  if (!source.vertPos) return ERR_INVALID_STATE;
  if (islandMode < DTM_TOLERANT || islandMode > DTM_ULTRA_STRICT) islandMode = DTM_IGNORE;

  // The source's cache is filled here, on the calling thread; the loop only reads it.
  GWKGeometry& src = const_cast<GWKGeometry&>(source);
  if (!src.GetClosestValueFromPosition_prepare(islandMode != DTM_IGNORE, motions, uvws, colours,
                                               false, false, false, req.userCol, req.userVec,
                                               req.userFlt, nullptr))
    return ERR_DYN_GEO;
  int32_t err = ResolveIslandMode(*this, src, &islandMode);
  if (err != ERR_NONE) return err;

  // All allocations before the loop; a refused one leaves the target as it was.
  const TargetArrays before(*this);
  err = CreateTargetArrays(*this, req);
  if (err != ERR_NONE) {
    FreeCreated(*this, before);
    return err;
  }

  TransferTargets t{};
  t.mtn = motions ? vertMtn : nullptr;
  t.nrm = normals ? _DynGetVertNrm() : nullptr;
  t.uvw = uvws ? _DynGetVertUvw() : nullptr;
  t.col = colours ? _DynGetVertCol() : nullptr;
  ForEachUserArray(t, *this,
                   [&](GWKArraySlot at, auto*& out, auto* a) { out = req.User(at) ? a : nullptr; });
  t.islandIds = islandMode != DTM_IGNORE ? _DynGetVertIID() : nullptr;

  err = TransferData_vertices(source, *this, t, userAbort);
  if (err != ERR_NONE) {
    // Nothing half-written may stand for cached means: the node data is untouched.
    FreeCreated(*this, before);
    if (normals) _DynFree(DYN_VERT_NRM);
    if (uvws) _DynFree(DYN_VERT_UVW);
    if (colours) _DynFree(DYN_VERT_COL);
    return err;
  }

  if (normals || uvws || colours)
    CopyToNodes(*this, t, normals ? polyNNrm : nullptr, uvws ? polyNUvw : nullptr,
                colours ? polyNCol : nullptr);
  return ERR_NONE;
}
