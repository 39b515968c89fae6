// Trilinear kernels: Edge (float, and three or four float arrays at once), Wrap
// (float) and Zero (float, half, int8).
#include "grid/interp.h"
#include "grid/interp_taps.h"

using namespace interp;

namespace {

// The 2 x 2 x 2 cell of a position and its weights. Interior cells are read from
// base with the fixed steps 1, nx and nx*ny; border cells through off[k][j][i],
// where -1 marks a Zero sample outside the array (withTests).
struct Cell2 {
  float t[3];
  bool interior;
  bool withTests;
  int64_t base, sy, sz;
  int64_t off[2][2][2];
};

// Border offsets: the second index repeats the last voxel (Edge), wraps to 0 (Wrap)
// or lies outside (Zero, marked -1 like any index outside [0, n)).
template <int B>
void BorderOffsets(const int32_t res[3], const Axis ax[3], Cell2* c) {
  int64_t idx[3][2];
  for (int a = 0; a < 3; ++a) {
    const int64_t n = res[a], i0 = ax[a].i, i1 = i0 + 1;
    idx[a][0] = i0;
    if (B == kEdge)
      idx[a][1] = i1 < n ? i1 : i0;
    else if (B == kWrap)
      idx[a][1] = i1 < n ? i1 : 0;
    else {
      idx[a][0] = (i0 >= 0 && i0 < n) ? i0 : -1;
      idx[a][1] = (i1 >= 0 && i1 < n) ? i1 : -1;
    }
  }
  c->withTests = B == kZero;
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) {
        const int64_t x = idx[0][i], y = idx[1][j], z = idx[2][k];
        c->off[k][j][i] = (x < 0 || y < 0 || z < 0) ? -1 : x + c->sy * y + c->sz * z;
      }
}

// Position handling of boundary B. False when the whole cell lies outside (Zero
// only): the result is 0.
template <int B>
INTERP_INLINE bool CellOfAxes(const int32_t res[3], const Axis ax[3], Cell2* c) {
  for (int a = 0; a < 3; ++a) c->t[a] = ax[a].t;
  if (B == kZero && ((ax[0].i < -1) | (ax[0].i >= res[0]) | (ax[1].i < -1) |
                     (ax[1].i >= res[1]) | (ax[2].i < -1) | (ax[2].i >= res[2])))
    return false;
  c->sy = res[0];
  c->sz = (int64_t)res[0] * res[1];
  c->interior = (ax[0].i + 1 < res[0]) & (ax[1].i + 1 < res[1]) & (ax[2].i + 1 < res[2]);
  if (B == kZero) c->interior &= (ax[0].i >= 0) & (ax[1].i >= 0) & (ax[2].i >= 0);
  if (c->interior)
    c->base = ax[0].i + c->sy * ax[1].i + c->sz * ax[2].i;
  else
    BorderOffsets<B>(res, ax, c);
  return true;
}

template <int B>
INTERP_INLINE bool LinearCell(const int32_t res[3], const float pos[3], Cell2* c) {
  Axis ax[3];
  for (int a = 0; a < 3; ++a)
    ax[a] = B == kEdge ? EdgeAxis(pos[a], res[a])
                       : B == kWrap ? WrapAxis(pos[a], res[a]) : ZeroAxis(pos[a]);
  return CellOfAxes<B>(res, ax, c);
}

// The 8 samples of the cell from one array, then the seven passes.
template <class T>
INTERP_INLINE float LinearGather(const T* d, const Cell2& c) {
  float s[2][2][2];
  if (c.interior) {
    const T* p = d + c.base;
    const int64_t y = c.sy, z = c.sz;
    s[0][0][0] = Voxel(p, 0);
    s[0][0][1] = Voxel(p, 1);
    s[0][1][0] = Voxel(p, y);
    s[0][1][1] = Voxel(p, y + 1);
    s[1][0][0] = Voxel(p, z);
    s[1][0][1] = Voxel(p, z + 1);
    s[1][1][0] = Voxel(p, z + y);
    s[1][1][1] = Voxel(p, z + y + 1);
  } else if (!c.withTests) {
    for (int k = 0; k < 2; ++k)
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) s[k][j][i] = Voxel(d, c.off[k][j][i]);
  } else {
    for (int k = 0; k < 2; ++k)
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
          const int64_t o = c.off[k][j][i];
          s[k][j][i] = o < 0 ? 0.0f : Voxel(d, o);
        }
  }
  return Trilinear(s, c.t);
}

template <class T, int B>
float Linear(const T* d, const int32_t res[3], const float pos[3]) {
  Cell2 c;
  if (!LinearCell<B>(res, pos, &c)) return 0.0f;
  return LinearGather(d, c);
}

// The Zero samples at pos -+ delta along each axis, their differences; the nine
// axis positions are placed once.
template <class T>
void ZeroDifferences(const T* d, const int32_t res[3], const float pos[3], float delta,
                     float out[3]) {
  Axis mid[3], below[3], above[3];
  for (int a = 0; a < 3; ++a) {
    mid[a] = ZeroAxis(pos[a]);
    below[a] = ZeroAxis(pos[a] - delta);
    above[a] = ZeroAxis(pos[a] + delta);
  }
  for (int a = 0; a < 3; ++a) {
    Axis ax[3] = {mid[0], mid[1], mid[2]};
    Cell2 c;
    ax[a] = below[a];
    const float lo = CellOfAxes<kZero>(res, ax, &c) ? LinearGather(d, c) : 0.0f;
    ax[a] = above[a];
    const float hi = CellOfAxes<kZero>(res, ax, &c) ? LinearGather(d, c) : 0.0f;
    out[a] = lo - hi;
  }
}

}  // namespace

void InterpLinearZeroDifferencesF32(const float* data, const int32_t res[3], const float pos[3],
                                    float delta, float out[3]) {
  ZeroDifferences(data, res, pos, delta, out);
}

void InterpLinearZeroDifferencesF16(const half* data, const int32_t res[3], const float pos[3],
                                    float delta, float out[3]) {
  ZeroDifferences(data, res, pos, delta, out);
}

void InterpLinearZeroDifferencesI8(const int8_t* data, const int32_t res[3], const float pos[3],
                                   float delta, float out[3]) {
  ZeroDifferences(data, res, pos, delta, out);
}

float InterpLinearEdgeF32(const float* data, const int32_t res[3], const float pos[3]) {
  return Linear<float, kEdge>(data, res, pos);
}

float InterpLinearWrapF32(const float* data, const int32_t res[3], const float pos[3]) {
  return Linear<float, kWrap>(data, res, pos);
}

float InterpLinearZeroF32(const float* data, const int32_t res[3], const float pos[3]) {
  return Linear<float, kZero>(data, res, pos);
}

float InterpLinearZeroF16(const half* data, const int32_t res[3], const float pos[3]) {
  return Linear<half, kZero>(data, res, pos);
}

float InterpLinearZeroI8(const int8_t* data, const int32_t res[3], const float pos[3]) {
  return Linear<int8_t, kZero>(data, res, pos);
}

GWKVec3& InterpLinearEdgeVec3F32(const float* x, const float* y, const float* z,
                                 const int32_t res[3], const float pos[3], GWKVec3& result) {
  Cell2 c;
  LinearCell<kEdge>(res, pos, &c);
  result.x = LinearGather(x, c);
  result.y = LinearGather(y, c);
  result.z = LinearGather(z, c);
  return result;
}

GWKVec4& InterpLinearEdgeVec4F32(const float* r, const float* g, const float* b, const float* a,
                                 const int32_t res[3], const float pos[3], GWKVec4& result) {
  Cell2 c;
  LinearCell<kEdge>(res, pos, &c);
  result.x = LinearGather(r, c);
  result.y = LinearGather(g, c);
  result.z = LinearGather(b, c);
  result.w = LinearGather(a, c);
  return result;
}
