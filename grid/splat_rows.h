#pragma once
// Shared steps of the splat operations: weight clamping, the hollow-core and
// falloff set-up, and the draw-mode store of the covered voxels into every grid of
// the set.
#include <cstdint>

#include "grid/splat.h"

// Voxels whose weights are gathered before the grids are written.
constexpr int32_t kSplatRowChunk = 64;

inline float SplatClamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Clamps the weight to [0, 1] and resolves draw mode 0 (Overlay at weight 1). False
// when nothing is to be drawn: a weight of 0 or less (or not a number) otherwise.
inline bool SplatResolveWeight(float* weight, int32_t* drawMode) {
  *weight = SplatClamp01(*weight);
  if (*drawMode == DrawMode::Default) {
    *drawMode = DrawMode::Overlay;
    *weight = 1.0f;
    return true;
  }
  return *weight > 0.0f;
}

// The hollow core and the outer falloff of one splat call, in units where the
// shape's surface lies at scale (the sphere's radius in voxels; 1 for the oriented
// shape, whose measure is 1 at its surface).
struct SplatProfile {
  float a, b;       // hollow core: zero below a, ramp up to b
  float invRamp;    // 1 / (b - a), or 1 for an empty ramp
  int32_t hollow;   // FalloffType of the core's ramp
  float inner;      // where the outer falloff begins: the surface for None
  int32_t falloff;  // FalloffType of the outer ramp, None resolved to Linear

  void Init(float scale, float hollowInner, float hollowOuter, float innerFraction,
            int32_t hollowFalloff, int32_t falloffType) {
    const float from = SplatClamp01(hollowInner);
    const float to = hollowOuter < 1.0f ? hollowOuter : 1.0f;
    a = from * scale;
    b = (from > to ? from : to) * scale;
    invRamp = b - a > 0.0f ? 1.0f / (b - a) : 1.0f;
    hollow = hollowFalloff;
    falloff = falloffType == FalloffType::None ? FalloffType::Linear : falloffType;
    inner = (falloffType == FalloffType::None ? 1.0f : SplatClamp01(innerFraction)) * scale;
  }

  // Whether the hollow core is drawn, from a and b in the measure the caller
  // compares with (squared where distances are squared).
  bool DrawsCore(float aD, float bD) const {
    return !(aD == 0.0f && (hollow == FalloffType::None || bD <= 0.0f));
  }
};

// The grids of one splat call and what every voxel stores into them.
struct SplatTargets {
  GWKVoxelGrid* const* grids;
  int32_t count;
  const float* values;
  float weight;      // clamped opacity (after the small-particle scaling)
  int32_t drawMode;  // resolved: never 0
  int32_t res[3];    // of grids[0]; other resolutions are skipped
  int32_t nx;
  int64_t sliceStride;

  void Init(GWKVoxelGrid* const* g, int32_t n, const float* v, float w, int32_t mode) {
    grids = g;
    values = v;
    count = v ? n : 0;
    weight = w;
    drawMode = mode;
    for (int a = 0; a < 3; ++a) res[a] = g[0]->res[a];
    nx = res[0];
    sliceStride = g[0]->sliceStride;
  }

  // Stores every grid's value with the weights w[0..n-1] into the voxels start,
  // start + step, ...; kSplatUntouched entries are left alone.
  void StoreRow(int64_t start, int64_t step, const float* w, int32_t n) const {
    Store([start, step](int32_t x) { return start + x * step; }, w, n);
  }

  // Stores every grid's value with the weights w[0..n-1] into the voxels at[0..n-1];
  // kSplatUntouched entries are left alone. One loop over all voxels, whatever the
  // lengths of their runs.
  void StoreAt(const int64_t* at, const float* w, int32_t n) const {
    Store([at](int32_t e) { return at[e]; }, w, n);
  }

  // Both stores: weight w[e] into voxel voxel(e), grid by grid. Float grids take
  // the draw mode out of the loop; the arithmetic is DrawModeStore's.
  template <class VoxelOf>
  void Store(VoxelOf voxel, const float* w, int32_t n) const {
    for (int32_t gi = 0; gi < count; ++gi) {
      GWKVoxelGrid* g = grids[gi];
      if (!g || !g->data || g->res[0] != res[0] || g->res[1] != res[1] || g->res[2] != res[2])
        continue;
      const float v = values[gi];
      if (g->bitDepth != BD_FLOAT) {
        for (int32_t e = 0; e < n; ++e)
          if (w[e] >= 0.0f) DrawModeStore(g, voxel(e), w[e], v, drawMode);
        continue;
      }
      float* d = static_cast<float*>(g->data);
      if (drawMode == DrawMode::Add) {
        for (int32_t e = 0; e < n; ++e)
          if (w[e] >= 0.0f) d[voxel(e)] = d[voxel(e)] + w[e] * v;
      } else {
        for (int32_t e = 0; e < n; ++e)
          if (w[e] >= 0.0f) d[voxel(e)] = (1.0f - w[e]) * d[voxel(e)] + w[e] * v;
      }
    }
  }
};
