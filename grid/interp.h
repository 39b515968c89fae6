#pragma once
// Interpolation kernels: one value (or one vector) read from a dense voxel array at a
// fractional position. Members are named Interp<Mode><Boundary><Storage>:
//   Mode      Linear (2 taps per axis); Cubic, CatmullRom (4 taps per axis) and their
//             Clamped / Fallback variants, which keep every one-dimensional pass inside
//             the range of its two middle samples (clamp, or redo the pass linearly).
//   Boundary  Edge  - the coordinate is clamped into the array, the last voxel repeats;
//             Wrap  - the array is periodic;
//             Zero  - samples outside the array read 0, so far outside the result is 0.
//   Storage   F32 float, F16 half (converted exactly), I8 signed 8-bit (the integer
//             itself, unscaled); Vec3F32 / Vec4F32 read three / four float arrays with
//             one set of weights.
//
// Common arguments:
//   data  nx*ny*nz voxels, x fastest: voxel (i, j, k) at i + nx*(j + ny*k); only read.
//   res   {nx, ny, nz}, each >= 1; fewer than 2^31 voxels in all (not checked).
//   pos   voxel-centre coordinates: the centre of voxel (i, j, k) is (i, j, k). A world
//         point p maps to (p - minCorner) * (1 / cellSize) - 0.5 per axis.
// Any position is accepted: Edge and Wrap move NaN and infinities into the array,
// Zero returns 0 where it cannot place a coordinate. The kernels keep no state,
// allocate nothing and may be called from any number of threads at once.
#include <cstdint>

#include <Imath/half.h>

#include "core/math/vec_math.h"

// Trilinear, clamp to edge.
float InterpLinearEdgeF32(const float* data, const int32_t res[3], const float pos[3]);
// Trilinear, periodic.
float InterpLinearWrapF32(const float* data, const int32_t res[3], const float pos[3]);
// Trilinear, zero outside.
float InterpLinearZeroF32(const float* data, const int32_t res[3], const float pos[3]);
float InterpLinearZeroF16(const half* data, const int32_t res[3], const float pos[3]);
float InterpLinearZeroI8(const int8_t* data, const int32_t res[3], const float pos[3]);
// Central differences of those: out[a] = sample(pos - delta e_a) - sample(pos + delta
// e_a), each sample the one above at that position, bit for bit.
void InterpLinearZeroDifferencesF32(const float* data, const int32_t res[3], const float pos[3],
                                    float delta, float out[3]);
void InterpLinearZeroDifferencesF16(const half* data, const int32_t res[3], const float pos[3],
                                    float delta, float out[3]);
void InterpLinearZeroDifferencesI8(const int8_t* data, const int32_t res[3], const float pos[3],
                                   float delta, float out[3]);

// Trilinear, clamp to edge, over three (four) float arrays of the same resolution:
// component c of *result is InterpLinearEdgeF32 of array c. Writes *result, returns it.
GWKVec3& InterpLinearEdgeVec3F32(const float* x, const float* y, const float* z,
                                 const int32_t res[3], const float pos[3], GWKVec3& result);
GWKVec4& InterpLinearEdgeVec4F32(const float* r, const float* g, const float* b, const float* a,
                                 const int32_t res[3], const float pos[3], GWKVec4& result);

// Tricubic (slopes over two sample spacings, no constant factors), periodic.
float InterpCubicWrapF32(const float* data, const int32_t res[3], const float pos[3]);
float InterpCubicClampedWrapF32(const float* data, const int32_t res[3], const float pos[3]);
float InterpCubicFallbackWrapF32(const float* data, const int32_t res[3], const float pos[3]);
// Tricubic, zero outside.
float InterpCubicZeroF32(const float* data, const int32_t res[3], const float pos[3]);
float InterpCubicZeroF16(const half* data, const int32_t res[3], const float pos[3]);
float InterpCubicZeroI8(const int8_t* data, const int32_t res[3], const float pos[3]);
float InterpCubicClampedZeroF32(const float* data, const int32_t res[3], const float pos[3]);
float InterpCubicClampedZeroF16(const half* data, const int32_t res[3], const float pos[3]);
float InterpCubicClampedZeroI8(const int8_t* data, const int32_t res[3], const float pos[3]);
float InterpCubicFallbackZeroF32(const float* data, const int32_t res[3], const float pos[3]);
float InterpCubicFallbackZeroF16(const half* data, const int32_t res[3], const float pos[3]);
float InterpCubicFallbackZeroI8(const int8_t* data, const int32_t res[3], const float pos[3]);

// Tricubic Catmull-Rom (uniform, central-difference tangents), periodic.
float InterpCatmullRomWrapF32(const float* data, const int32_t res[3], const float pos[3]);
float InterpCatmullRomClampedWrapF32(const float* data, const int32_t res[3], const float pos[3]);
float InterpCatmullRomFallbackWrapF32(const float* data, const int32_t res[3], const float pos[3]);
// Tricubic Catmull-Rom, zero outside.
float InterpCatmullRomZeroF32(const float* data, const int32_t res[3], const float pos[3]);
float InterpCatmullRomZeroF16(const half* data, const int32_t res[3], const float pos[3]);
float InterpCatmullRomZeroI8(const int8_t* data, const int32_t res[3], const float pos[3]);
float InterpCatmullRomClampedZeroF32(const float* data, const int32_t res[3], const float pos[3]);
float InterpCatmullRomClampedZeroF16(const half* data, const int32_t res[3], const float pos[3]);
float InterpCatmullRomClampedZeroI8(const int8_t* data, const int32_t res[3], const float pos[3]);
float InterpCatmullRomFallbackZeroF32(const float* data, const int32_t res[3], const float pos[3]);
float InterpCatmullRomFallbackZeroF16(const half* data, const int32_t res[3], const float pos[3]);
float InterpCatmullRomFallbackZeroI8(const int8_t* data, const int32_t res[3], const float pos[3]);
