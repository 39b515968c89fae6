// The tile step: one leaf of the tiles octree becomes that tile's piece of the surface.
#include "mesher/tile_step.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "core/assert.h"
#include "geometry/geometry.h"
#include "geometry/octree.h"
#include "grid/hline_array.h"
#include "grid/splat.h"
#include "grid/splat_sphere_setup.h"
#include "grid/voxel_grid.h"
#include "mesher/polygonize.h"
#include "mesher/weld_triangles.h"
#include "modifiers/generate.h"
#include "platform/platform.h"

void PlaceGridOnLattice(GWKVoxelGrid* grid, const int64_t lo[3], float cell) {
  grid->cellSize = cell;
  grid->invCellSize = 1.0f / cell;
  for (int a = 0; a < 3; ++a) {
    grid->minCorner[a] = (float)((double)lo[a] * (double)cell);
    grid->maxCorner[a] = grid->minCorner[a] + (float)grid->res[a] * cell;
  }
}

namespace {

// What one tile works with, gathered once.
struct Tile {
  const TileLoop& L;
  const GWKMesher& m;
  const PointInput& in;
  const MesherSettings& s;
  MesherContext& ctx;
  MesherThreadData* td;
  GWKVoxelGrid** grids;  // td->channelGrids
  bool groups;           // a group filter is in force
  uint16_t groupId;
  bool written;  // some voxel received coverage
};

// Box of the tile: leaf centre +- gridRes / 2 cells, rounded to whole cells of the
// run's lattice (leaf centres lie on it up to float rounding).
void TileBox(const Tile& T, const GWKOctreeLeaf& leaf, int64_t lo[3], float boxMin[3],
             float boxMax[3]) {
  const double cell = (double)T.L.cell;
  const double half = 0.5 * (double)T.ctx.gridRes * cell;
  const float c[3] = {leaf.centre.x, leaf.centre.y, leaf.centre.z};
  for (int a = 0; a < 3; ++a) {
    lo[a] = (int64_t)std::llround(((double)c[a] - half) / cell);
    boxMin[a] = (float)((double)lo[a] * cell);
    boxMax[a] = (float)((double)(lo[a] + T.ctx.gridRes) * cell);
  }
}

// Moves every grid of the thread to the tile and zeroes the channel grids. The
// normal grid is only placed: the smoothed density overwrites all of it before
// anything reads it.
void ResetGrids(const Tile& T, const int64_t lo[3]) {
  for (int32_t c = 0; c < T.L.channels->count; ++c) {
    PlaceGridOnLattice(T.grids[c], lo, T.L.cell);
    T.grids[c]->Fill(0.0f, nullptr);
  }
  if (T.td->normalGrid) PlaceGridOnLattice(T.td->normalGrid, lo, T.L.cell);
}

// Adds the tile's box (inset in the "leaves only" modes) to the thread's debug
// geometry; the codes of these calls do not matter.
void AddDebugBox(const Tile& T, const float boxMin[3], const float boxMax[3]) {
  const int32_t t = (int32_t)(T.td - T.ctx.threadData);
  if (!T.ctx.debugGeos || t < 0 || t >= T.ctx.debugGeoCount) return;
  float a[3] = {boxMin[0], boxMin[1], boxMin[2]};
  float b[3] = {boxMax[0], boxMax[1], boxMax[2]};
  const uint8_t mode = T.s.debugGeo;
  if (mode == (uint8_t)DebugGeo::LeavesOnlyReplace || mode == (uint8_t)DebugGeo::LeavesOnlyMerge) {
    const float inset = (float)T.ctx.debugBoxInset * T.L.cell;
    for (int k = 0; k < 3; ++k) {
      a[k] += inset;
      b[k] -= inset;
    }
  }
  GWKGeometry box;
  CreateBox(box, a, b);
  T.ctx.debugGeos[t].Append(box, nullptr, 1.0f, true);
  box.Clear();
}

// Whether run list a is drawn into the tile: one of its group, of positive weight.
bool DrawsRunList(const Tile& T, const HlineArray* a) {
  return a && !(T.groups && a->groupId != T.groupId) && a->weight > 0.0f;
}

// Rasterises the run lists of the tile's group into the density, motion and colour grids.
int32_t AddTileHlines(Tile& T) {
  const PointInput& in = T.in;
  if (!in.hline) return ERR_NONE;
  for (int32_t i = 0; i < in.hlineCount; ++i) {
    const HlineArray* a = in.hline[i];
    if (!DrawsRunList(T, a)) continue;
    const MesherChannelLayout& L = *T.L.channels;
    auto add = [&](int32_t grid, float value) {
      bool w = false;
      int32_t code = T.grids[grid]->AddHlines(*a, value, nullptr, a->weight, nullptr, a->drawMode,
                                              nullptr, false, false, nullptr, &w);
      T.written = T.written || w;
      return code;
    };
    int32_t code = add(L.density.first, a->value);
    for (int k = 0; code == ERR_NONE && k < L.motion.count; ++k)
      code = add(L.motion.first + k, a->value * a->motion[k]);
    for (int k = 0; code == ERR_NONE && k < L.colour.count; ++k)
      code = add(L.colour.first + k, a->value * a->colour[k]);
    if (code != ERR_NONE) return code;
  }
  return ERR_NONE;
}

// Channel values of point p in channel order, each attribute times iso.
void ChannelValues(const Tile& T, int32_t p, float iso, float* v) {
  const PointInput& in = T.in;
  const MesherChannelLayout& L = *T.L.channels;
  // The source arrays are read only for the groups in use (the others may be null).
  auto put3 = [&](const MesherChannelGroup& g, const GWKVec3& a) {
    v[g.first] = a.x * iso;
    v[g.first + 1] = a.y * iso;
    v[g.first + 2] = a.z * iso;
  };
  auto put4 = [&](const MesherChannelGroup& g, const GWKVec4& a) {
    v[g.first] = a.x * iso;
    v[g.first + 1] = a.y * iso;
    v[g.first + 2] = a.z * iso;
    v[g.first + 3] = a.w * iso;
  };
  v[L.density.first] = iso;
  if (L.motion.count) put3(L.motion, in.vel[p]);
  if (L.colour.count) put4(L.colour, in.col[p]);
  if (L.userColour.count) put4(L.userColour, in.usrCol[p]);
  for (int j = 0; j < MesherChannelLayout::kUserVectors; ++j)
    if (L.userVector[j].count) put3(L.userVector[j], in.usrVec[j][p]);
  for (int j = 0; j < MesherChannelLayout::kUserValues; ++j)
    if (L.userValue[j].count) v[L.userValue[j].first] = in.usrFlt[j][p] * iso;
}

// The sphere of radius r and falloff f: outer radius and inner fraction.
inline void SplatRadii(float r, float f, float* outer, float* inner) {
  *outer = r + f;
  *inner = r / *outer;
}

// One splat of point p at centre c with radius r and falloff f.
void SplatOne(Tile& T, int32_t p, const float c[3], float r, float f, float opacity) {
  MesherThreadData* td = T.td;
  float outer, inner;
  SplatRadii(r, f, &outer, &inner);
  bool w = false;
  if (T.L.oriented) {
    const float lo[3] = {-outer, -outer, -outer};
    const float hi[3] = {outer, outer, outer};
    const GWKVec3& sc = T.in.scl[p];
    const float scale[3] = {sc.x, sc.y, sc.z};
    td->shape.Set(lo, hi, scale, T.in.rot[p], c);
    SplatOrientedShape(T.grids, T.L.channels->count, td->shape, 0.0f, 0.0f, inner, td->splatValues,
                       opacity, td->splatDrawMode, 0, td->splatFalloffType, true, T.s.splatRayAxis,
                       T.s.splatSubsamplesMin, T.s.splatSubsamplesMax, T.s.splatCoarseSize,
                       T.s.splatFineSize, true, &w);
  } else {
    SplatSphere(T.grids, T.L.channels->count, c, outer, 0.0f, 0.0f, inner, td->splatValues, opacity,
                td->splatDrawMode, 0, td->splatFalloffType, &w);
  }
  T.written = T.written || w;
}

// Splats point p as copies spaced one step apart along its velocity. False when
// the point does not qualify and gets its single splat instead.
bool PlotMotion(Tile& T, int32_t p, float r, float f, float opacity) {
  const PointInput& in = T.in;
  const MotionPlotSettings& mp = (in.mpp && in.mpp[p]) ? *in.mpp[p] : T.s.mpDefault;
  if (mp.active == 0 || !(mp.levelOfDetail > 0) || mp.speed == 0) return false;
  float offset = mp.offset;
  if (offset < -0.5f) offset = -0.5f;
  if (offset > 0.5f) offset = 0.5f;
  float comp = mp.compensation;
  if (comp < 0.0f) comp = 0.0f;
  if (comp > 1.0f) comp = 1.0f;

  const GWKVec3& v = in.vel[p];
  const float m[3] = {v.x * mp.speed, v.y * mp.speed, v.z * mp.speed};
  const float len2 = m[0] * m[0] + m[1] * m[1] + m[2] * m[2];
  if (len2 <= 1e-12f) return false;
  const float L = std::sqrt(len2);
  float D = 2.0f * (r + f);
  if (T.L.oriented) {
    const GWKVec3& s = in.scl[p];
    D *= (s.x + s.y + s.z) * kThirdFiveDigits;
  }
  if (D <= 1e-12f) return false;
  if (comp > 0.0f) {
    const float k = comp / std::sqrt(L / D + 1.0f) + (1.0f - comp);
    r *= k;
    f *= k;
    D *= k;
  }
  const float step = T.L.cell / mp.levelOfDetail;
  if (D > step) opacity /= ((D < L ? D : L) / step + 1.0f);
  // The count is tested before it becomes an integer: a path that is not finite
  // or of billions of steps is drawn as one splat.
  const float halfSteps = std::floor((L / 2.0f) / step);
  if (!(halfSteps >= 0.0f) || !(halfSteps < 1.0e9f)) return false;
  const int32_t n = (int32_t)halfSteps;

  const GWKVec3& pos = in.pos[p];
  for (int32_t b = 0; b <= n + 1; ++b) {
    if (b == n + 1) {
      float fade = (L / 2.0f - (float)n * step) / step;
      if (fade < 0.0f) fade = 0.0f;
      if (fade > 1.0f) fade = 1.0f;
      opacity *= fade;
    }
    const float ahead = offset + (float)b * step / L;
    const float c1[3] = {pos.x + m[0] * ahead, pos.y + m[1] * ahead, pos.z + m[2] * ahead};
    SplatOne(T, p, c1, r, f, opacity);
    if (b > 0) {
      const float behind = offset - (float)b * step / L;
      const float c2[3] = {pos.x + m[0] * behind, pos.y + m[1] * behind, pos.z + m[2] * behind};
      SplatOne(T, p, c2, r, f, opacity);
    }
  }
  return true;
}

// The leaf's point list: count entries, or every point when list is null.
int32_t LeafList(const Tile& T, const GWKOctreeLeaf& leaf, const int32_t** list) {
  *list = nullptr;
  if (leaf.overlapStart < 0) return T.in.posCount;
  *list = T.L.octree->overlapIndices + leaf.overlapStart;
  return leaf.overlapCount;
}

// Splats every point of the leaf's list (all points without one) of the tile's
// group. 0, or 2 when both Control keys are held.
int32_t SplatPoints(Tile& T, const GWKOctreeLeaf& leaf) {
  const PointInput& in = T.in;
  MesherThreadData* td = T.td;
  const int32_t* list;
  const int32_t count = LeafList(T, leaf, &list);
  const bool plotting = T.s.motionPlotting != 0;
  for (int32_t e = 0; e < count; ++e) {
    const int32_t p = list ? list[e] : e;
    if (p % MESHER_KEY_TEST_STRIDE == 0 && MesherKeyTest(T.m)) return ERR_CANCELED;
    if (T.groups && in.gid[p] != T.groupId) continue;
    if (in.radCount > 1) td->splatRadius = in.rad[p];
    if (in.fofCount > 1) td->splatFalloff = in.fof[p];
    if (in.typCount > 1) td->splatFalloffType = in.typ[p];
    if (in.modCount > 1) td->splatDrawMode = in.mod[p];
    if (in.isoCount > 1) td->splatValues[0] = in.iso[p];
    if (in.opaCount > 1) td->splatOpacity = in.opa[p];
    ChannelValues(T, p, td->splatValues[0], td->splatValues);
    // Motion plotting works on copies of radius, falloff and opacity, so the
    // shared values stay as they are.
    const float r = td->splatRadius, f = td->splatFalloff, o = td->splatOpacity;
    if (plotting && PlotMotion(T, p, r, f, o)) continue;
    const GWKVec3& c = in.pos[p];
    const float centre[3] = {c.x, c.y, c.z};
    SplatOne(T, p, centre, r, f, o);
  }
  return ERR_NONE;
}

// The splat's per-point settings of point p, as SplatPoints takes them (the thread's
// defaults are each array's first element).
struct PointSettings {
  float radius, falloff, iso, opacity;
  int32_t falloffType, drawMode;
};

PointSettings SettingsOf(const Tile& T, int32_t p) {
  const PointInput& in = T.in;
  return PointSettings{in.Rad(p), in.Fof(p), in.Iso(p), in.Opa(p), (int32_t)in.Typ(p),
                       (int32_t)in.Mod(p)};
}

// A tile wholly inside the surface, proven before its splat. The density is the
// zeroed grid plus the splats' additions, each finite and non-negative, in list
// order; SplatSphereFloor adds lower bounds of them in the same order, and float
// addition rounds monotonically, so the floor lies at or below the density at every
// voxel. The smoothing passes add and multiply by non-negative numbers: the same
// passes on the floor stay at or below the smoothed density. A smoothed floor at or
// above the isolevel at every voxel the extraction reads proves that it cuts
// nothing, as PolygonizeCutsNothing finds.

// Whether the tile may be proven inside: sphere splats of one size and falloff
// (one stencil serves them) without motion copies, no run list drawn into it, a
// float density grid.
bool MayProveInside(const Tile& T) {
  const GWKVoxelGrid& g = *T.grids[0];
  const PointInput& in = T.in;
  if (!T.L.proveInside || T.L.oriented || T.s.motionPlotting != 0) return false;
  if (in.radCount > 1 || in.fofCount > 1 || in.typCount > 1) return false;
  if (!g.data || g.bitDepth != BD_FLOAT) return false;
  if (in.hline)
    for (int32_t i = 0; i < in.hlineCount; ++i)
      if (DrawsRunList(T, in.hline[i])) return false;
  return true;
}

// A quick refusal of tiles with empty space: every block of a coarse partition of
// the voxels lo .. hi must hold the centre of a point of the tile's group.
bool BoxFilled(const Tile& T, const GWKOctreeLeaf& leaf, const int32_t lo[3],
               const int32_t hi[3]) {
  constexpr int32_t kBlocks = 16, kBlockEdge = 8;
  const GWKVoxelGrid& g = *T.grids[0];
  int32_t edge = kBlockEdge;
  float extent[3];
  int32_t blocks[3];
  for (int a = 0; a < 3; ++a) {
    const int32_t n = hi[a] - lo[a] + 1;
    edge = std::max(edge, (n + kBlocks - 1) / kBlocks);
    extent[a] = (float)n;
  }
  // Blocks of equal size along each axis, about edge voxels each.
  float perVoxel[3];
  for (int a = 0; a < 3; ++a) {
    blocks[a] = (hi[a] - lo[a] + edge) / edge;
    perVoxel[a] = (float)blocks[a] / extent[a];
  }
  uint8_t filled[kBlocks * kBlocks * kBlocks] = {};
  const int32_t* list;
  const int32_t count = LeafList(T, leaf, &list);
  const PointInput& in = T.in;
  for (int32_t e = 0; e < count; ++e) {
    const int32_t p = list ? list[e] : e;
    if (T.groups && in.gid[p] != T.groupId) continue;
    const GWKVec3& c = in.pos[p];
    const float u[3] = {(c.x - g.minCorner[0]) * g.invCellSize - (float)lo[0],
                        (c.y - g.minCorner[1]) * g.invCellSize - (float)lo[1],
                        (c.z - g.minCorner[2]) * g.invCellSize - (float)lo[2]};
    if (!(u[0] >= 0.0f && u[0] < extent[0] && u[1] >= 0.0f && u[1] < extent[1] &&
          u[2] >= 0.0f && u[2] < extent[2]))
      continue;
    const int32_t b[3] = {std::min((int32_t)(u[0] * perVoxel[0]), blocks[0] - 1),
                          std::min((int32_t)(u[1] * perVoxel[1]), blocks[1] - 1),
                          std::min((int32_t)(u[2] * perVoxel[2]), blocks[2] - 1)};
    filled[(b[2] * kBlocks + b[1]) * kBlocks + b[0]] = 1;
  }
  for (int32_t z = 0; z < blocks[2]; ++z)
    for (int32_t y = 0; y < blocks[1]; ++y)
      for (int32_t x = 0; x < blocks[0]; ++x)
        if (!filled[(z * kBlocks + y) * kBlocks + x]) return false;
  return true;
}

// Adds to the zeroed density grid the floor of every splat SplatPoints would draw,
// in its order. False when one could lower the density or none reaches the grid,
// or (*code 10) when the thread's stencil cannot be made.
bool MarkFloor(const Tile& T, const GWKOctreeLeaf& leaf, int32_t* code) {
  SphereFloorStencil*& stencil = T.td->floorStencil;
  if (!stencil) {
    if ((*code = GWKAlloc(&T.td->tracker, &stencil, 1)) != ERR_NONE) return false;
    new (stencil) SphereFloorStencil;  // unbuilt: the first splat builds it
  }
  GWKVoxelGrid& g = *T.grids[0];
  float* floor = static_cast<float*>(g.data);
  const int32_t* list;
  const int32_t count = LeafList(T, leaf, &list);
  const PointInput& in = T.in;
  bool raised = false;
  for (int32_t e = 0; e < count; ++e) {
    const int32_t p = list ? list[e] : e;
    if (T.groups && in.gid[p] != T.groupId) continue;
    const PointSettings ps = SettingsOf(T, p);
    float outer, inner;
    SplatRadii(ps.radius, ps.falloff, &outer, &inner);
    const GWKVec3& c = in.pos[p];
    const float centre[3] = {c.x, c.y, c.z};
    if (!SplatSphereFloor(g, centre, outer, inner, ps.iso, ps.opacity, ps.drawMode,
                          ps.falloffType, stencil, floor, &raised))
      return false;
  }
  return raised;
}

// The channel smoothing's passes on the density grid alone, without key tests; the
// normal grid, whose voxels are overwritten before anything reads them, lends its
// bytes as the scratch. Only a failure for memory counts.
int32_t SmoothFloor(const Tile& T) {
  const MesherSettings& s = T.s;
  if (!(s.biStrength > 0 && s.biIterations > 0)) return ERR_NONE;
  GWKVoxelGrid& g = *T.grids[0];
  const GWKVoxelGrid* n = T.td->normalGrid;
  GridWorkBuffer lent{nullptr, 0, nullptr, nullptr};
  if (n && n->data) {
    lent.data = n->data;
    lent.capacity = (int64_t)n->bitDepth * n->voxelCount;
  }
  const int32_t code = g.Smooth(s.biStrength, nullptr, s.biIterations, &lent, false);
  return code == ERR_MEMORY ? code : ERR_NONE;
}

// Whether the tile is proven wholly inside (*code stays 0); else the density grid
// is zero again, or *code is a failure for memory (the stencil's or a smoothing's).
bool ProvenInside(const Tile& T, const GWKOctreeLeaf& leaf, int32_t* code) {
  const GWKVoxelGrid& g = *T.grids[0];
  int32_t lo[3], hi[3];
  if (!MayProveInside(T) || !PolygonizeVoxelBox(g.res, T.ctx.minCell, T.ctx.maxCell, lo, hi) ||
      !BoxFilled(T, leaf, lo, hi))
    return false;
  bool inside = MarkFloor(T, leaf, code);
  if (*code != ERR_NONE) return false;
  if (inside) {
    *code = SmoothFloor(T);
    inside = *code == ERR_NONE &&
             PolygonizeNoneBelow(*T.grids[0], T.ctx.minCell, T.ctx.maxCell, T.s.isolevel);
  }
  if (!inside) T.grids[0]->Fill(0.0f, nullptr);
  return inside;
}

// Channel smoothing (without passes: only its checks, scratch and key tests, for
// grids nobody reads again). Only a failure for memory and a cancel count; the
// passes test the keys, as many as they are.
int32_t SmoothChannels(const Tile& T, bool passes = true) {
  const MesherSettings& s = T.s;
  const bool abort = T.m.userAbort != 0;
  if (s.biStrength > 0 && s.biIterations > 0)
    for (int32_t c = 0; c < T.L.channels->count; ++c) {
      const int32_t code =
          T.grids[c]->Smooth(s.biStrength, nullptr, s.biIterations, nullptr, abort, passes);
      if (code == ERR_MEMORY || code == ERR_CANCELED) return code;
    }
  return ERR_NONE;
}

// What the splat and the smoothing of a tile proven inside leave visible: the key
// tests of SplatPoints, then the smoothing's scratch and key tests.
int32_t SkipSplatAndSmoothing(const Tile& T, const GWKOctreeLeaf& leaf) {
  if (T.m.userAbort != 0) {
    const int32_t* list;
    const int32_t count = LeafList(T, leaf, &list);
    for (int32_t e = 0; e < count; ++e) {
      const int32_t p = list ? list[e] : e;
      if (p % MESHER_KEY_TEST_STRIDE == 0 && MesherKeyTest(T.m)) return ERR_CANCELED;
    }
  }
  return SmoothChannels(T, false);
}

// The normal grid: a copy of the smoothed density, smoothed again. As above.
int32_t SmoothNormalGrid(Tile& T) {
  const MesherSettings& s = T.s;
  const bool abort = T.m.userAbort != 0;
  GWKVoxelGrid* normal = T.td->normalGrid;
  if (!normal) return ERR_NONE;
  const GWKVoxelGrid& density = *T.grids[0];
  // The thread's grids share one layout, so the first pass reads the density
  // itself; a grid of another layout is smoothed from a converted copy.
  int32_t code =
      normal->SmoothFrom(density, s.normalBlurStrength, s.normalBlurIterations, nullptr, abort);
  if (code == ERR_INVALID_STATE || code == ERR_GRID_RES_MISMATCH) {
    GWKVoxelGrid copy;
    copy.parallelThreshold = density.parallelThreshold;
    copy.parallelMode = density.parallelMode;
    if (copy.Copy(density) == ERR_MEMORY) return ERR_MEMORY;
    normal->ConvertFrom(copy);
    code = normal->Smooth(s.normalBlurStrength, nullptr, s.normalBlurIterations, nullptr, abort);
  }
  return code == ERR_MEMORY || code == ERR_CANCELED ? code : ERR_NONE;
}

// Samples every channel after the density onto the tile geometry's vertices,
// weighted by the density grid; stops at the first failure.
int32_t SampleChannels(const Tile& T, GWKGeometry& geo) {
  const MesherChannelLayout& L = *T.L.channels;
  GWKVoxelGrid* const* g = T.grids;
  const GWKVoxelGrid* w = g[L.density.first];
  int32_t code = ERR_NONE;
  if (L.motion.count) {
    const int32_t c = L.motion.first;
    code = geo.SetVertMtnFromGrids(g[c], g[c + 1], g[c + 2], w);
  }
  if (code == ERR_NONE && L.colour.count) {
    const int32_t c = L.colour.first;
    code = geo.SetVertColFromGrids(g[c], g[c + 1], g[c + 2], g[c + 3], w);
  }
  if (code == ERR_NONE && L.userColour.count) {
    const int32_t c = L.userColour.first;
    code = geo.SetVertUsrColFromGrids(0, g[c], g[c + 1], g[c + 2], g[c + 3], w);
  }
  for (int j = 0; j < MesherChannelLayout::kUserVectors && code == ERR_NONE; ++j)
    if (L.userVector[j].count) {
      const int32_t c = L.userVector[j].first;
      code = geo.SetVertUsrVecFromGrids(j, g[c], g[c + 1], g[c + 2], w);
    }
  for (int j = 0; j < MesherChannelLayout::kUserValues && code == ERR_NONE; ++j)
    if (L.userValue[j].count) code = geo.SetVertUsrFltFromGrid(j, g[L.userValue[j].first], w);
  return code;
}

// Extraction, weld and channel sampling into the tile's geometry. The soup's
// buffers are freed on every path.
int32_t MeshTile(Tile& T, GWKGeometry& geo) {
  const MesherSettings& s = T.s;
  float* tri = nullptr;
  float* nrm = nullptr;
  int32_t triCount = 0;
  GWKVoxelGrid cellCounts;
  GWKMemTracker* tracker = &T.td->tracker;
  int32_t code = Polygonize(*T.grids[0], T.ctx.minCell, T.ctx.maxCell, s.isolevel, s.normalDelta,
                            T.td->normalGrid, &tri, s.calcNormals != 0 ? &nrm : nullptr, &triCount,
                            &cellCounts, tracker,
                            s.algorithm == (int16_t)MesherAlgorithm::MarchingTetrahedrons);
  if (code == ERR_NONE) {
    // The faces of the extracted cells: the neighbouring tiles extract the same
    // vertices there, and the weld must leave them alike for the seam weld.
    const GWKVoxelGrid& g = *T.grids[0];
    float seamBox[6];
    for (int a = 0; a < 3; ++a) {
      seamBox[a] = g.minCorner[a] + ((float)T.ctx.minCell[a] + 0.5f) * g.cellSize;
      seamBox[3 + a] = g.minCorner[a] + ((float)T.ctx.maxCell[a] + 1.5f) * g.cellSize;
    }
    code = BuildGeometryFromTriangles(geo, tri, nrm, triCount, &cellCounts,
                                      s.gcPass1Strength * T.L.cell, seamBox);
    cellCounts.Clear();
    GWKFree(tracker, &tri);
    if (code == ERR_NONE) code = SampleChannels(T, geo);
  }
  GWKFree(tracker, &tri);
  GWKFree(tracker, &nrm);
  return code;
}

// A tile whose density cuts the isolevel nowhere: the empty geometry its extraction
// and weld would give, without them or the normal grid (which only the normals
// read). The normal passes' first key test is kept.
int32_t EmptyTile(Tile& T, GWKGeometry& geo) {
  if (T.td->normalGrid && MesherKeyTest(T.m)) return ERR_CANCELED;
  int32_t code = BuildGeometryFromTriangles(geo, nullptr, nullptr, 0, nullptr,
                                            T.s.gcPass1Strength * T.L.cell, nullptr);
  if (code == ERR_NONE) code = SampleChannels(T, geo);
  return code;
}

}  // namespace

void OrderTilesByCost(const TileLoop& L, int32_t tileCount, int32_t* schedule) {
  const GWKOctree& octree = *L.octree;
  const int32_t all = L.mesher->pointInput.posCount;
  auto points = [&](int32_t h) {
    const GWKOctreeLeaf& leaf = *octree.leaves[L.leafOrder ? L.leafOrder[h] : h];
    return leaf.overlapStart >= 0 ? leaf.overlapCount : all;
  };
  for (int32_t h = 0; h < tileCount; ++h) schedule[h] = h;
  // Ties by index: the order of a stable sort, without its untracked buffer.
  std::sort(schedule, schedule + tileCount, [&](int32_t a, int32_t b) {
    const int32_t pa = points(a), pb = points(b);
    return pa > pb || (pa == pb && a < b);
  });
}

int32_t BuildGeometry_tiles(void* data, int32_t h, MesherThreadData* td) {
  const TileLoop& L = *static_cast<const TileLoop*>(data);
  MesherContext& ctx = *L.ctx;
  const GWKMesher& m = *L.mesher;
  // Every thread of the tile loop has its grids (only threads past the last tile lack them).
  for (int32_t c = 0; c < L.channels->count; ++c) QOM_ASSERT(td->channelGrids[c]);
  const int32_t leafIndex = L.leafOrder ? L.leafOrder[h] : h;
  const GWKOctreeLeaf& leaf = *L.octree->leaves[leafIndex];
  Tile T{L,
         m,
         m.pointInput,
         m.settings,
         ctx,
         td,
         td->channelGrids,
         ctx.groupCount >= 1,
         ctx.groupCount >= 1 ? ctx.groupIds[L.group] : (uint16_t)0,
         false};

  // The thread's grids move to the tile's box and start empty.
  int64_t lo[3];
  float boxMin[3], boxMax[3];
  TileBox(T, leaf, lo, boxMin, boxMax);
  ResetGrids(T, lo);

  const uint8_t debug = T.s.debugGeo;
  if (debug >= (uint8_t)DebugGeo::LeavesOnlyReplace &&
      debug <= (uint8_t)DebugGeo::LeavesAndBordersMerge)
    AddDebugBox(T, boxMin, boxMax);
  // The "replace" modes show only the boxes.
  if (debug == (uint8_t)DebugGeo::LeavesOnlyReplace ||
      debug == (uint8_t)DebugGeo::LeavesAndBordersReplace)
    return MESHER_TILE_UNREPORTED;

  int32_t code = AddTileHlines(T);
  if (code != ERR_NONE) return code;
  // A tile proven wholly inside goes where its splat and smoothing would send it.
  if (ProvenInside(T, leaf, &code)) {
    code = SkipSplatAndSmoothing(T, leaf);
    if (code != ERR_NONE) return code;
    if (L.provenInside) {
#pragma omp atomic
      ++*L.provenInside;
    }
    return EmptyTile(T, ctx.tileGeos[h]);
  }
  if (code != ERR_NONE) return code;
  code = SplatPoints(T, leaf);
  if (code != ERR_NONE) return code;
  // A tile that nothing reached keeps its empty geometry.
  if (!T.written) return ERR_NONE;

  code = SmoothChannels(T);
  if (code != ERR_NONE) return code;
  // A tile wholly inside (or outside) the surface yields nothing: no normal grid,
  // extraction or weld for it.
  if (PolygonizeCutsNothing(*T.grids[0], ctx.minCell, ctx.maxCell, T.s.isolevel))
    return EmptyTile(T, ctx.tileGeos[h]);
  code = SmoothNormalGrid(T);
  if (code != ERR_NONE) return code;
  return MeshTile(T, ctx.tileGeos[h]);
}
