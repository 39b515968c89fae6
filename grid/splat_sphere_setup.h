#pragma once
// What SplatSphere derives once per call and hands to its voxel loop, and the loop's
// entry points: one per instruction set, chosen by the processor.
#include <cstdint>

#include "core/math/constants.h"
#include "grid/splat_types.h"

struct GWKVoxelGrid;

namespace sphere_splat {

// Radius and radius squared of the sphere of one voxel's volume, and 6 r.
constexpr double kVoxelR = (double)0.62035f;
constexpr double kVoxelR2 = (double)0.38483414f;
constexpr double kVoxelR6 = (double)3.7221f;
constexpr double kVoxelVolume = (double)0.9999976f;
// Particles below 1.5 voxels are drawn at 1.5 with their volume kept: the volume
// of that sphere, 4/3 pi 1.5^3 to seven digits (bit-exact as written).
constexpr float kMinRadius = 1.5f;
constexpr float kMinRadiusVolume = 14.13717f;

// Everything derived once per call; distances in voxel units.
struct Sphere {
  float c[3];          // centre in voxel coordinates
  float R, R2;         // outer radius and its square
  double Rd;           // R in double for the lens
  double reach2;       // just above (R + r)^2: centre distances from here are untouched
  float reach2f;       // reach2 rounded up to float
  float inner, inner2;  // where the falloff begins
  float invFalloff;
  int32_t falloff;
  float a, a2, b2;     // hollow core: zero below a, ramp up to b
  float invRamp;
  int32_t hollow;
  int32_t lo[3], hi[3];  // voxel box
  float weight;        // of every voxel's coverage
  bool core;           // a hollow core is drawn
};

}  // namespace sphere_splat


// Voxels gathered for their weights, with room for the widest vector past the end
// (entries there must hold finite numbers).
constexpr int32_t kSphereBatch = 256;
constexpr int32_t kSphereBatchPad = 8;
struct SphereBatch {
  float pn[kSphereBatch + kSphereBatchPad];  // summed y and z terms of the voxel's row:
  float pf[kSphereBatch + kSphereBatchPad];  // nearest corner, farthest corner, centre
  float pc[kSphereBatch + kSphereBatchPad];
  float x[kSphereBatch + kSphereBatchPad];   // the voxel's x index
  float w[kSphereBatch + kSphereBatchPad];   // out: coverage x weight, or kSplatUntouched
  int32_t count;                             // voxels, at most kSphereBatch
};

// The weights of the batch's voxels; true when any got coverage. The widths give
// the same bytes; the eight-lane one exists where AVX2 is built in and runs only
// where the processor has it.
bool SplatSphereWeights4(const sphere_splat::Sphere& s, SphereBatch* b);
bool SplatSphereWeights8(const sphere_splat::Sphere& s, SphereBatch* b);
bool SplatSphereHasWeights8();
// Whether the eight-lane weights were built with AVX2 (data only, so that nothing
// built for AVX2 runs before the processor is asked).
extern const bool kSplatSphereBuiltWeights8;

// SplatSphere with the loop of the given lane count: 4, or 8 where available (else
// 4); 0 takes the widest available.
void SplatSphereLanes(int32_t lanes, GWKVoxelGrid* const* grids, int32_t gridCount,
                      const float centre[3], float radius, float hollowInner, float hollowOuter,
                      float innerFraction, const float* values, float weight, int32_t drawMode,
                      int32_t hollowFalloff, int32_t falloff, bool* written);
