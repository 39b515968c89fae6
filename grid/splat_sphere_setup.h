#pragma once
// What SplatSphere derives once per call and hands to its voxel loop, and the loop's
// entry points: one per instruction set, chosen by the processor.
#include <cstdint>

#include "core/math/constants.h"
#include "grid/splat_types.h"

struct GWKVoxelGrid;

// Boxes up to kSphereRowWidth voxels wide and kSphereRowsMax rows take the row path
// (SpherePlane below); kSphereRowPad entries past a row let the widest vector run on.
constexpr int32_t kSphereRowWidth = 24;
constexpr int32_t kSphereRowsMax = 32;
constexpr int32_t kSphereRowPad = 8;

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
  bool rows;           // the box takes the row path (SpherePlane)
  // Row path only: the x terms of the box's voxels lo[0] + x (nearest face,
  // farthest face, centre), and of the next kSphereRowPad - 1 beyond it.
  float xn[kSphereRowWidth + kSphereRowPad], xf[kSphereRowWidth + kSphereRowPad],
      xc[kSphereRowWidth + kSphereRowPad];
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

// Float grids the plane loop stores into itself (count 0: the caller stores).
constexpr int32_t kSphereStoreGrids = 16;
struct SphereFloatStores {
  float* data[kSphereStoreGrids];
  float values[kSphereStoreGrids];
  int32_t count;
  bool add;  // o + w v, else (1 - w) o + w v
};

// One plane of a small sphere's box, row by row: row e is y index lo[1] + e; when
// live, its voxels first[e] .. last[e] (x indices) are the ones within reach.
// Every row is a few whole vectors and no voxel is gathered. The rows are set
// a vector (up to eight) at a time, hence the row count's multiple of eight.
static_assert(kSphereRowsMax % 8 == 0, "rows are set eight at a time");
struct SpherePlane {
  float pn[kSphereRowsMax], pf[kSphereRowsMax], pc[kSphereRowsMax];  // y and z terms
  int32_t live[kSphereRowsMax], first[kSphereRowsMax], last[kSphereRowsMax];
  int32_t rows;
  int64_t rowZero;  // out: voxel index of x = 0 in row 0 of the last plane; rows nx apart
  int32_t nx;
  int64_t sliceStride;
  const SphereFloatStores* stores;
  // out: weights of row e's voxels at w[e][first - lo[0] .. last - lo[0]], as
  // SphereBatch::w
  float w[kSphereRowsMax][kSphereRowWidth + kSphereRowPad];
};

// The weights of the voxels of planes k0 .. k1, plane by plane in p (rows, nx,
// sliceStride and stores set by the caller), stored into p->stores' grids; true
// when any got coverage. Without stores only the last plane's weights are left in
// p. Widths as below.
bool SplatSpherePlane4(const sphere_splat::Sphere& s, int32_t k0, int32_t k1, SpherePlane* p);
bool SplatSpherePlane8(const sphere_splat::Sphere& s, int32_t k0, int32_t k1, SpherePlane* p);

// The weights of the batch's voxels; true when any got coverage. The widths give
// the same bytes; the eight-lane one exists where AVX2 is built in and runs only
// where the processor has it.
bool SplatSphereWeights4(const sphere_splat::Sphere& s, SphereBatch* b);
bool SplatSphereWeights8(const sphere_splat::Sphere& s, SphereBatch* b);
bool SplatSphereHasWeights8();
// Whether the eight-lane weights were built with AVX2 (data only, so that nothing
// built for AVX2 runs before the processor is asked).
extern const bool kSplatSphereBuiltWeights8;
// The eight-lane loop built with AVX-512: the double work of all eight lanes in one
// vector. Where it is not built the AVX2 loop stands in; the same bytes again.
bool SplatSphereWeightsAvx512(const sphere_splat::Sphere& s, SphereBatch* b);
bool SplatSpherePlaneAvx512(const sphere_splat::Sphere& s, int32_t k0, int32_t k1,
                            SpherePlane* p);
bool SplatSphereHasAvx512();
extern const bool kSplatSphereBuiltAvx512;

// The voxel loops SplatSphereLanes can be asked for. One that is not built or that
// the processor lacks gives way to the next narrower one.
struct SphereLoop {
  enum : int32_t {
    Widest = 0,  // the widest available
    Lanes4 = 1,  // four lanes (SSE2 or plain C++)
    Avx2 = 2,    // eight lanes, AVX2
    Avx512 = 3,  // eight lanes, AVX-512
  };
};

// SplatSphere with the given voxel loop (SphereLoop). gathered: every box in
// gathered batches, also one that fits the row path (the two write the same bytes).
void SplatSphereLanes(int32_t loop, bool gathered, GWKVoxelGrid* const* grids, int32_t gridCount,
                      const float centre[3], float radius, float hollowInner, float hollowOuter,
                      float innerFraction, const float* values, float weight, int32_t drawMode,
                      int32_t hollowFalloff, int32_t falloff, bool* written);

// The voxels a sphere (no hollow core) covers wherever its centre lies in one of
// kParts parts of its voxel (kSub per axis), as offsets from the centre's voxel on a
// grid of one layout, each with a lower bound of its coverage for every centre of
// the part: each sample at the falloff of the farthest of kLevels radii it lies
// within, a rim voxel's overlap volume at its farthest centre distance, all with
// margins above the voxel loop's rounding; coverages below kLeast are left out.
// Built for one sphere size, falloff and layout at a time.
struct SphereFloorStencil {
  static constexpr int32_t kSub = 4;
  static constexpr int32_t kParts = kSub * kSub * kSub;
  static constexpr int32_t kLevels = 8;
  static constexpr int32_t kMaxReach = 6;
  static constexpr int32_t kMaxEntries = 8192;
  static constexpr float kLeast = 0.125f;  // least coverage kept
  float R2 = -1.0f, inner2 = -1.0f;
  int32_t falloff = -1;
  int32_t nx = 0;
  int64_t slice = 0;
  int32_t reach = 0;   // largest offset per axis
  bool valid = false;  // false: too large a sphere (or too many entries)
  // Entry e (start[p] <= e < start[p + 1] for part p): voxel index offset delta[e],
  // coverage at least cover[e]. Near the grid's edge the same voxels are read in
  // runs along x: run r (runStart[p] <= r < runStart[p + 1]) holds voxels
  // x0 .. x0 + len - 1 of row (y, z) as offsets, the first at entry `first`.
  struct Run {
    int32_t delta;
    int32_t first;
    int8_t x0, y, z;
    uint8_t len;
  };
  int32_t start[kParts + 1];
  int32_t delta[kMaxEntries];
  float cover[kMaxEntries];
  int32_t runStart[kParts + 1];
  Run runs[kMaxEntries];

  void Build(const sphere_splat::Sphere& s, const GWKVoxelGrid& g);
};

// A lower bound of what SplatSphere (no hollow core) adds to the float grid g: each
// voxel of the stencil gets the amount its coverage's bound gives, added to floor
// (g.voxelCount floats in g's layout; raised set when any is). Float addition rounds
// monotonically, so floors added in the splats' order stay at or below the grid.
// False when the splat could lower a voxel or add what is not a finite non-negative
// number (a draw mode other than Add, such a value); a splat that draws nothing, or
// too large for the stencil (which then adds nothing), is true.
bool SplatSphereFloor(const GWKVoxelGrid& g, const float centre[3], float radius,
                      float innerFraction, float value, float weight, int32_t drawMode,
                      int32_t falloff, SphereFloorStencil* stencil, float* floor, bool* raised);
