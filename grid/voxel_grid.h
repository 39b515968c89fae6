#pragma once
// GWKVoxelGrid: the dense voxel grid every tile splats into. An axis-aligned box
// cut into nx x ny x nz cubic voxels of one edge length, each voxel an int8, a half
// or a float. Voxel (i, j, k) lies at index i + nx*j + sliceStride*k.
#include <Imath/half.h>

#include <cstdint>
#include <cstring>

#include "core/mem_tracker.h"

// Storage type of the voxels; the value is the number of bytes per voxel.
enum GWKBitDepth : int32_t {
  BD_INT8 = 1,   // clamped to -128..127, truncated toward zero, NaN stores 0
  BD_HALF = 2,   // float-to-half below, both zeros stored as +0
  BD_FLOAT = 4,  // as is
};

// Interpolation modes of Sample, Combine and the Interp... kernels (int32 values).
struct GWKInterpolation {
  enum : int32_t {
    Nearest = 0,
    Linear = 20,
    Cubic = 40,
    CubicClamped = 41,
    CubicFallback = 42,
    CatmullRom = 50,
    CatmullRomClamped = 51,
    CatmullRomFallback = 52,
  };
};

// Operations of Combine (int32 values); t is the target value, x the source's.
struct CombineOp {
  enum : int32_t {
    Lerp = 0,      // (1 - w) t + w x, w = min(|weight|, 1)
    Add = 1,       // t + weight x
    Subtract = 2,  // Add with -weight
    Multiply = 3,  // t ((1 - w) + w x), w = min(|weight|, 1)
  };
};

struct GridModifier;   // grid/grid_modifier.h
struct HlineArray;     // grid/hline_array.h
class GWKGeometry;

// Caller-owned scratch of Smooth. With an owner the data block is charged to it,
// kept between calls and grown when too small; without one, a block that is too
// small is replaced for the call by tempData, charged to the grid and freed before
// the call returns.
struct GridWorkBuffer {
  void* data;              // scratch block, reused while capacity is enough
  int64_t capacity;        // bytes of data
  GWKMemTracker* owner;    // tracker data is charged to; null: none given
  void* tempData;          // one call's block (grid's tracker); null between calls
};

// Float-to-half store: both zeros give +0; a normal result adds 0x1000 to the
// mantissa before dropping its 13 low bits (halves round up, a carry runs into the
// exponent); subnormal, overflowing, infinite and NaN results take the half type's
// own conversion.
namespace gwk_detail {
// Half sign and exponent bits for a float's top 9 bits (sign, exponent); 0 where
// the result is not a normal half of exponent 1..29.
struct HalfExponentTable {
  uint16_t e[512];
  constexpr HalfExponentTable() : e{} {
    for (int i = 0; i < 256; ++i) {
      int x = i - (127 - 15);
      if (x > 0 && x < 30) {
        e[i] = (uint16_t)(x << 10);
        e[i | 0x100] = (uint16_t)((x << 10) | 0x8000);
      }
    }
  }
};
inline constexpr HalfExponentTable kHalfExponent{};
}  // namespace gwk_detail

inline uint16_t VoxelHalfBits(float f) {
  if (f == 0.0f) return 0;
  uint32_t u;
  std::memcpy(&u, &f, 4);
  uint16_t e = gwk_detail::kHalfExponent.e[u >> 23];
  if (e != 0) return (uint16_t)(e + (((u & 0x007fffffu) + 0x1000u) >> 13));
  return imath_float_to_half(f);
}

inline half VoxelStoreF16(float f) {
  half h;
  h.setBits(VoxelHalfBits(f));
  return h;
}

inline int8_t VoxelStoreI8(float f) {
  if (!(f == f)) return 0;
  if (f >= 127.0f) return 127;
  if (f <= -128.0f) return -128;
  return (int8_t)f;
}

inline float VoxelReadF16(half h) { return (float)h; }

// A voxel of any storage type as float, and the store rules the other way.
inline float VoxelRead(float v) { return v; }
inline float VoxelRead(half v) { return VoxelReadF16(v); }
inline float VoxelRead(int8_t v) { return (float)v; }
inline void VoxelStore(float* d, float v) { *d = v; }
inline void VoxelStore(half* d, float v) { *d = VoxelStoreF16(v); }
inline void VoxelStore(int8_t* d, float v) { *d = VoxelStoreI8(v); }

struct GWKVoxelGrid {
  GWKMemTracker tracker;      // voxel block and levels array are charged here
  void* data;                 // voxelCount voxels of bitDepth bytes; null: no data
  int32_t res[3];             // nx, ny, nz; 0 after Clear
  int64_t sliceStride;        // nx*ny
  int64_t voxelCount;         // nx*ny*nz
  int32_t bitDepth;           // GWKBitDepth; 0 after Clear
  char name[2048];            // at most 2047 characters; longer names are cut
  float cellSize;             // voxel edge, world units
  float invCellSize;          // 1 / cellSize, 0 when cellSize <= 0
  float minCorner[3];         // low corner of voxel (0, 0, 0)
  float maxCorner[3];         // minCorner + res x cellSize, in float
  int64_t parallelThreshold;  // voxel count from which mode "by threshold" runs in parallel
  int32_t parallelMode;       // 0 serial, 1 always parallel, other: by threshold
  GWKVoxelGrid* levels;       // levelCount coarser levels, each owning its block; or null
  int32_t levelCount;         // 0..10

  // Empty grid: accounting on, everything 0, serial.
  GWKVoxelGrid();
  ~GWKVoxelGrid();
  GWKVoxelGrid(const GWKVoxelGrid&) = delete;
  GWKVoxelGrid& operator=(const GWKVoxelGrid&) = delete;

  // True when this grid's loops run in parallel (mode 1, or mode "by threshold"
  // with data, threshold >= 2 and voxelCount >= threshold).
  bool IsParallel() const;

  // Sets resolution, storage and name (null: empty) with the box (0,0,0)..res at
  // cell size 1. A grid that already has data of the same resolution and bit depth
  // keeps its block and contents (unless headerOnly). clear zero-fills; a new block
  // is otherwise undefined. headerOnly sets the header without a block.
  // 0; 7 for a resolution component <= 0, a bit depth not 1, 2 or 4, or a voxel
  // count whose byte size does not fit 64 bits; 10 on memory. Failures leave the
  // grid cleared.
  int32_t Create(const int32_t res[3], int32_t bitDepth, const char* name, bool clear,
                 bool headerOnly);

  // Builds the grid over the box of the two corners (any order) at cellSize (world
  // units); both corners snap to the nearest multiple of cellSize, each axis gets
  // at least one voxel. kind: 0 create, 1 create and zero-fill, 2 create and fill
  // with fillValue, 3 resample the current content into the new box (interpolation
  // is a GWKInterpolation). 0; 158 cell size not > 0; 7 bad bit depth, a voxel
  // count that does not fit, unknown kind; 8 kind 3 with headerOnly; 10 memory.
  // Failures leave the grid cleared.
  int32_t Init(const float cornerA[3], const float cornerB[3], float cellSize, int32_t bitDepth,
               const char* name, int32_t kind, float fillValue, int32_t interpolation,
               bool headerOnly);

  // Fits the box to the two corners (any order) at the current resolution: cell size
  // the mean of the three axes' ratios, low corner snapped to that cell size. The
  // voxels are not touched. Always 0 (a grid without a resolution is left as it is).
  int32_t SetBounds(const float cornerA[3], const float cornerB[3]);

  // Frees the voxel block and the levels; accounting on, limit off; keeps the
  // parallel policy.
  void Clear();

  // This grid becomes a copy of the source (same block when resolution and bit
  // depth match), its levels rebuilt from the copied voxels. 0; 7 source without
  // data; 10 memory. Failures leave this grid cleared.
  int32_t Copy(const GWKVoxelGrid& source);

  // Takes the source's values converted to this grid's bit depth (resolutions must
  // match; placements are not compared), then clears the source, also on failure.
  // 0; 6 either grid without data; 76 resolutions differ.
  int32_t ConvertFrom(GWKVoxelGrid& source);

  // Builds min(count, 10) coarser levels, each of twice the previous cell size over
  // this grid's box grown by 1 % of the level's cell size, holding the volume-
  // weighted average of the finer voxels. keep reuses levels whose box, cell size
  // and bit depth already fit. 0; 6 no data; 10 memory; a code of Init. count < 1
  // frees the levels.
  int32_t BuildLevels(int32_t count, bool keep);

  // Clears and frees the levels. Always 0.
  int32_t FreeLevels();

  // Value at a world point by the interpolation (GWKInterpolation); samples outside
  // the grid read 0. 0 without data, for an unknown mode or bit depth.
  float Sample(const float point[3], int32_t interpolation) const;

  // Sets every voxel to value (by the store rule). An active modifier (may be null)
  // limits the write to the voxels it reaches and blends value in by its weight:
  // (1 - w) old + w value. 0; 6 without data.
  int32_t Fill(float value, const GridModifier* modifier);

  // Diffuses the values to the six face neighbours, iterations passes of strength
  // (>= 0; 0 changes nothing), mass leaking out at the faces. An active modifier (may
  // be null) limits the passes to its box, may rewrite the strength per voxel and
  // blends the smoothed value in by its weight. work (may be null) supplies the
  // scratch of voxelCount x bitDepth bytes. 0; 6 without data; 10 when the scratch
  // cannot be had (grid untouched).
  int32_t Smooth(float strength, const GridModifier* modifier, int32_t iterations,
                 GridWorkBuffer* work);
  // As above; with userAbort, both Control keys held end the passes with 2 (the
  // grid then holds the last full pass), tested once per pass (on one thread all
  // of them before the passes, which then run as one sweep). Without passes,
  // for a grid whose values are not read again: the same checks, scratch, key tests
  // and codes, the voxels left as they are.
  int32_t Smooth(float strength, const GridModifier* modifier, int32_t iterations,
                 GridWorkBuffer* work, bool userAbort, bool passes = true);
  // This grid becomes source (same bit depth and layout) smoothed without a modifier:
  // the same voxels and codes as copying source's voxels in and calling Smooth, also
  // on a cancel or a refused scratch (the copy is then what the grid holds), without
  // the copy. 6 either grid without data; 161 the layouts differ (nothing touched).
  int32_t SmoothFrom(const GWKVoxelGrid& source, float strength, int32_t iterations,
                     GridWorkBuffer* work, bool userAbort);

  // Validates count modifiers (null entries skipped), writes their flags and returns
  // whether any is active, with the inclusive voxel box lo..hi they can change. No
  // active modifier: false and the whole grid. restrictFlags[i] non-zero lets a full-
  // weight sphere or box of modifier i narrow the box; a box narrowed to nothing (or
  // a grid without data, null arrays, count <= 0) gives false and lo.x > hi.x.
  bool GetModifierRegion(const GridModifier* const modifiers[], const uint8_t restrictFlags[],
                         int32_t count, int32_t lo[3], int32_t hi[3]) const;

  // Evaluates one modifier (flags written by GetModifierRegion) at one voxel: may
  // rewrite *value (source part, noise part) and returns the blend weight of the
  // sphere and box falloffs (1 without a modifier or when it is inactive). worldPos is
  // the voxel centre, voxelIndex its index in the source grids. noiseVector (may be
  // null) receives three noise values for displacement. Only reads the record.
  static float EvalModifier(float* value, const GridModifier* modifier, const float worldPos[3],
                            int64_t voxelIndex, float noiseVector[3]);

  // Blends value into this grid through a mask of the same cell size (exact): where
  // mask m > 0 (taken as at most 1) the voxel becomes w ((1 - m) old + g m value) +
  // (1 - w) old, w the modifier's weight (modifier may be null), g = 1 or, with
  // valueFromUvw, the U of the geometry's UVW closest to the voxel centre (the
  // geometry's closest-value query is prepared here, so it is not const). Only the
  // overlap of the two boxes at their integer voxel offset is visited.
  // 0; 6 either grid without data or the geometry without positions; 159 cell sizes
  // differ; 87 the geometry's query cannot be prepared.
  int32_t FillThroughMask(const GWKVoxelGrid& mask, float value, const GridModifier* modifier,
                          GWKGeometry* geometry, bool valueFromUvw);

  // Writes the runs of an HlineArray into this grid with value and weight (each
  // through its modifier, which may be null) by the DrawMode. Runs on a finer lattice
  // (subdivision s > 0) give partly covered voxels their covered fraction: "Add"
  // adds it, "Overlay" (and mode 0) blends through a mask of the fractions made in a
  // temporary grid whose memory comes from work (may be null). geometry (may be null)
  // is used only with valueFromUvw (value times the closest UVW's U) or
  // weightFromColour (weight times the closest colour's red). *written (may be null)
  // tells whether the runs were drawn.
  // 0; 6 no data, or a geometry in use without positions; 7 subdivision < 0 or run
  // axis not 0..2; 10 the mask memory cannot be had; 20 run starts or lengths missing;
  // 87 the geometry's query cannot be prepared; 159 the array's cell size differs
  // from this grid's by more than 1e-4 relative (the masked path needs it exact).
  int32_t AddHlines(const HlineArray& array, float value, const GridModifier* valueModifier,
                    float weight, const GridModifier* weightModifier, int32_t drawMode,
                    GWKGeometry* geometry, bool valueFromUvw, bool weightFromColour,
                    GridWorkBuffer* work, bool* written);

  // Writes the source into this grid by the op (CombineOp) and weight, matching
  // voxels by an integer offset (equal cell sizes), averaging (Nearest or a coarser
  // target) or sampling by the interpolation (a finer target). extend visits the
  // whole target, outsideValue standing in for the source outside its box (not
  // used when sampling). Source and target must be different grids.
  // 0 (also when nothing is written); 6 either grid without data; 7 op outside 0..3.
  int32_t Combine(const GWKVoxelGrid& source, float weight, int32_t op, int32_t interpolation,
                  bool extend, float outsideValue);

  // Value of voxel index by the read rule (int8 unscaled, half through the half type).
  float ReadVoxel(int64_t index) const {
    switch (bitDepth) {
      case BD_INT8: return (float)static_cast<const int8_t*>(data)[index];
      case BD_HALF: return VoxelReadF16(static_cast<const half*>(data)[index]);
      default: return static_cast<const float*>(data)[index];
    }
  }
  // Stores value at voxel index by the store rule of the bit depth.
  void WriteVoxel(int64_t index, float value) {
    switch (bitDepth) {
      case BD_INT8: static_cast<int8_t*>(data)[index] = VoxelStoreI8(value); break;
      case BD_HALF: static_cast<half*>(data)[index] = VoxelStoreF16(value); break;
      default: static_cast<float*>(data)[index] = value; break;
    }
  }
};

// Scratch block of size bytes from b: b.data when its capacity is enough; else,
// without an owner, a fresh b.tempData charged to t (an old one freed first); else
// b.data freed and regrown under b.owner with capacity size. *block is the block to
// use. 10 when it cannot be had (an owner's freed data then stays null, capacity 0).
int32_t AcquireWorkBlock(GridWorkBuffer& b, GWKMemTracker* t, int64_t size, void** block);

// Same cell size and corners, compared as floats (NaN never matches).
inline bool SamePlacement(const GWKVoxelGrid& a, const GWKVoxelGrid& b) {
  if (!(a.cellSize == b.cellSize)) return false;
  for (int i = 0; i < 3; ++i)
    if (!(a.minCorner[i] == b.minCorner[i]) || !(a.maxCorner[i] == b.maxCorner[i])) return false;
  return true;
}

// Snaps point (3 floats, in place) to the lattice of step: cellCentre false, to the
// nearest lattice point (halves away from zero); true, to the centre of the cell
// that contains it. A step that is not > 0 leaves the point.
void SnapToLattice(float point[3], double step, bool cellCentre);
