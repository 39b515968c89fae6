// Grid modifiers: validation and region of a set of records, and the per-voxel
// evaluation (source part, noise part, sphere and box falloffs).
#include "grid/grid_modifier.h"

#include <cmath>

#include "core/math/constants.h"
#include "grid/noise.h"
#include "grid/voxel_grid.h"

namespace {

// cos(x) for x in [0, pi] by its Taylor series about pi/2 (so that the table below is
// built at compile time and needs no initialisation order).
constexpr double CosNearHalfPi(double x) {
  const double u = 1.5707963267948966 - x;  // cos(x) = sin(u), |u| <= pi/2
  double term = u, sum = u;
  for (int n = 1; n < 20; ++n) {
    term *= -u * u / ((2.0 * n) * (2.0 * n + 1.0));
    sum += term;
  }
  return sum;
}

constexpr GWKRaisedCosine MakeRaisedCosine() {
  GWKRaisedCosine t{};
  for (int i = 0; i < 2048; ++i) {
    const double v = 0.5 - 0.5 * CosNearHalfPi(3.141592653589793 * i / 2047.0);
    t.entry[i] = (float)(v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v));  // ends exactly 0 and 1
  }
  return t;
}

// Voxel bound from a float: NaN leaves the bound (keep), beyond int32 saturates.
int32_t BoundIndex(float v, int32_t keep) {
  if (!(v == v)) return keep;
  if (v >= 2147483647.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return (int32_t)v;
}

bool HasResolution(const GWKVoxelGrid* g, const int32_t res[3]) {
  return g->data && g->res[0] == res[0] && g->res[1] == res[1] && g->res[2] == res[2];
}

// Narrows lo..hi to the voxels of the world box bmin..bmax; false when nothing is left.
bool Narrow(const GWKVoxelGrid& g, const float bmin[3], const float bmax[3], int32_t lo[3],
            int32_t hi[3]) {
  for (int a = 0; a < 3; ++a) {
    int32_t l = BoundIndex(std::floor((bmin[a] - g.minCorner[a]) * g.invCellSize), lo[a]);
    int32_t h = BoundIndex(std::ceil((bmax[a] - g.minCorner[a]) * g.invCellSize), hi[a]);
    if (l > lo[a]) lo[a] = l;
    if (h < hi[a]) hi[a] = h;
    if (hi[a] < lo[a]) return false;
  }
  return true;
}

// r' of op 1..5 (Set .. Divide) from r and t.
float ApplyOp(int32_t op, float r, float t) {
  switch (op) {
    case 1: return t;
    case 2: return r + t;
    case 3: return r - t;
    case 4: return r * t;
    default: return r / (t == 0.0f ? 1.0f : t);
  }
}

// The op, blended with the old value when |amount| < 1.
float ApplyBlendedOp(int32_t op, float r, float t, float amount) {
  const float res = ApplyOp(op, r, t);
  const float m = std::fabs(amount);
  return m < 1.0f ? (1.0f - m) * r + m * res : res;
}

int16_t SmoothingCode(int32_t interp) {
  if (interp > INT16_MAX) return INT16_MAX;
  if (interp < INT16_MIN) return INT16_MIN;
  return (int16_t)interp;
}

// Noise n of the modifier at noise-space point q with the given time.
float NoiseAt(const GridModifier& m, const float q[3], float time) {
  if (m.noiseProcedural && m.noiseCellMetric == 0)
    return SimplexNoise4DFbm(m.noiseOctaves, m.noiseGain, kThirdBelow, q[0], q[1], q[2], time);
  if (m.noiseProcedural)
    return CellNoise4DFbm(m.noiseOctaves, m.noiseGain, kThirdBelow, q[0], q[1], q[2], time,
                          m.noiseCellMetric, SmoothingCode(m.noiseInterpolation));
  return TileNoiseFbm(m.noiseVolume, q, time, m.noiseOctaves, m.noiseGain,
                      m.noiseInterpolation);
}

// Threshold window and gamma.
float NoiseWindow(const GridModifier& m, float n) {
  const float an = std::fabs(n);
  if (m.noiseLow != m.noiseHigh) {
    if (!(an < 1.0f)) return n;
    float c = (an - m.noiseLow) / (m.noiseHigh - m.noiseLow);
    if (c < 0.0f) c = 0.0f;
    if (m.noiseGamma != 1.0f)
      c = std::pow(c, 1.0f / (m.noiseGamma > 1e-9f ? m.noiseGamma : 1e-9f));
    return n >= 0.0f ? c : -c;
  }
  return n < m.noiseLow ? 0.0f : n;
}

// Sphere factor S.
float SphereFactor(const GridModifier& m, const float p[3]) {
  const float dx = p[0] - m.sphereCentre[0], dy = p[1] - m.sphereCentre[1],
              dz = p[2] - m.sphereCentre[2];
  const float d2 = dx * dx + dy * dy + dz * dz;
  float f = 0.0f;
  if (d2 < m.sphereRadiusSq) {
    if (m.sphereFalloff == 0) {
      f = 1.0f;
    } else {
      const float u = 1.0f - std::sqrt(d2) * m.sphereInvRadius;
      switch (m.sphereFalloff) {
        case 1: f = std::sqrt(u); break;
        case 3: f = u * u; break;
        case 4: f = u * u * u; break;
        default: f = u; break;
      }
    }
  }
  return 1.0f - m.sphereWeight + m.sphereWeight * (m.sphereInvert ? 1.0f - f : f);
}

float Lerp(float a, float b, float t) { return a + (b - a) * t; }

// Box weight m (before boxWeight and boxInvert).
float BoxWeight(const GridModifier& m, const float p[3]) {
  float g[3];
  for (int a = 0; a < 3; ++a) g[a] = (p[a] - m.boxMin[a]) * m.boxInvSize[a];
  if (m.boxCornerMode == 0) {
    for (int a = 0; a < 3; ++a)
      if (g[a] < 0.0f || g[a] > 1.0f) return 0.0f;
  } else {
    for (int a = 0; a < 3; ++a) g[a] = g[a] < 0.0f ? 0.0f : (g[a] > 1.0f ? 1.0f : g[a]);
  }
  if (m.boxZero) return 0.0f;
  if (m.boxOne) return 1.0f;
  if (m.boxSmooth)
    for (int a = 0; a < 3; ++a) g[a] = RaisedCosineTable(g[a]);
  const float* c = m.boxCornerWeights;
  const float y0 = Lerp(Lerp(c[0], c[1], g[0]), Lerp(c[2], c[3], g[0]), g[1]);
  const float y1 = Lerp(Lerp(c[4], c[5], g[0]), Lerp(c[6], c[7], g[0]), g[1]);
  return Lerp(y0, y1, g[2]);
}

}  // namespace

constexpr GWKRaisedCosine RaisedCosineTable = MakeRaisedCosine();

bool GWKVoxelGrid::GetModifierRegion(const GridModifier* const modifiers[],
                                     const uint8_t restrictFlags[], int32_t count, int32_t lo[3],
                                     int32_t hi[3]) const {
  for (int a = 0; a < 3; ++a) {
    lo[a] = 0;
    hi[a] = -1;
  }
  if (!data || !modifiers || !restrictFlags || count <= 0) return false;
  for (int a = 0; a < 3; ++a) hi[a] = res[a] - 1;
  bool result = false;
  for (int32_t i = 0; i < count; ++i) {
    const GridModifier* m = modifiers[i];
    if (!m) continue;
    m->active = m->sourceActive = m->noiseActive = m->sphereActive = m->boxActive = 0;
    if (m->source && m->sourceAmount != 0.0f && m->op != 0 &&
        (m->source2 == nullptr) == (m->source3 == nullptr) && HasResolution(m->source, res)) {
      m->sourceActive = 1;
      if (m->source2 &&
          !(HasResolution(m->source2, m->source->res) &&
            HasResolution(m->source3, m->source->res) &&
            m->source2->bitDepth == m->source->bitDepth &&
            m->source3->bitDepth == m->source->bitDepth))
        m->sourceActive = 0;
    }
    if ((m->noiseProcedural || (m->noiseVolume && *m->noiseVolume)) &&
        (m->noiseAmplitude != 0.0f || m->sourceActive) && m->noiseSize[0] != 0.0f &&
        m->noiseSize[1] != 0.0f && m->noiseSize[2] != 0.0f)
      m->noiseActive = 1;
    m->sphereActive = m->sphereWeight > 0.0f && (m->sphereRadius > 0.0f || m->sphereInvert == 0);
    m->boxActive = m->boxWeight > 0.0f && !(m->boxOne && m->boxCornerMode);
    m->valueActive = m->sourceActive || m->noiseActive;
    m->active = m->valueActive || m->sphereActive || m->boxActive;
    if (!m->active) continue;
    if (restrictFlags[i]) {
      bool ok = true;
      if (m->sphereActive && m->sphereWeight == 1.0f && m->sphereInvert == 0) {
        float bmin[3], bmax[3];
        for (int a = 0; a < 3; ++a) {
          bmin[a] = m->sphereCentre[a] - m->sphereRadius;
          bmax[a] = m->sphereCentre[a] + m->sphereRadius;
        }
        ok = Narrow(*this, bmin, bmax, lo, hi);
      }
      if (ok && m->boxActive && m->boxWeight == 1.0f && m->boxCornerMode == 0 &&
          m->boxInvert == 0)
        ok = Narrow(*this, m->boxMin, m->boxMax, lo, hi);
      if (!ok) {
        for (int a = 0; a < 3; ++a) {
          lo[a] = 0;
          hi[a] = -1;
        }
        return false;
      }
    }
    result = true;
  }
  return result;
}

float GWKVoxelGrid::EvalModifier(float* value, const GridModifier* modifier,
                                 const float worldPos[3], int64_t voxelIndex,
                                 float noiseVector[3]) {
  if (!modifier || !modifier->active) return 1.0f;
  const GridModifier& m = *modifier;

  // Source part: the value rewritten from the source grids.
  float a = 0.0f;
  const bool source = m.sourceActive && voxelIndex >= 0 && voxelIndex < m.source->voxelCount;
  if (source) {
    a = m.source->ReadVoxel(voxelIndex);
    if (m.source2) {
      const float a2 = m.source2->ReadVoxel(voxelIndex), a3 = m.source3->ReadVoxel(voxelIndex);
      a = std::sqrt(a * a + a2 * a2 + a3 * a3);
    }
    if (m.sourceRemap) {
      // An empty input range maps everything to remapOutMin.
      const float in = m.remapInMax - m.remapInMin;
      const float f = in != 0.0f ? (a - m.remapInMin) / in : 0.0f;
      a = f * (m.remapOutMax - m.remapOutMin) + m.remapOutMin;
    }
    if (m.sourceClamp) {
      const float l = m.remapOutMin < m.remapOutMax ? m.remapOutMin : m.remapOutMax;
      const float h = m.remapOutMin < m.remapOutMax ? m.remapOutMax : m.remapOutMin;
      a = a < l ? l : (a > h ? h : a);
    }
    if (m.op >= 1 && m.op <= 5)
      *value = ApplyBlendedOp(m.op, *value, a * m.sourceAmount, m.sourceAmount);
  }

  // Noise part: value + A n.
  if (m.noiseActive) {
    float q[3];
    for (int i = 0; i < 3; ++i) q[i] = (m.noiseOffset[i] - worldPos[i]) * m.noiseInvSize[i];
    float n = NoiseAt(m, q, m.noiseTime);
    if (m.noiseAbs) n = std::fabs(n);
    if (m.noiseInvert) n = 1.0f - n;
    if (m.noiseNegate) n = -n;
    n = NoiseWindow(m, n);
    float amp = m.noiseAmplitude;
    if (source && m.op >= 31 && m.op <= 35)
      amp = ApplyBlendedOp(m.op - 30, amp, a * m.sourceAmount, m.sourceAmount);
    *value = *value + amp * n;
    if (noiseVector) {
      if (m.noiseProcedural) {
        noiseVector[0] = NoiseAt(m, q, m.noiseTime + 7.0f);
        noiseVector[1] = NoiseAt(m, q, m.noiseTime + 11.0f);
        noiseVector[2] = NoiseAt(m, q, m.noiseTime + 17.0f);
      } else {
        noiseVector[0] = TileNoiseGradXFbm(m.noiseVolume, q, m.noiseTime, m.noiseOctaves, m.noiseGain);
        noiseVector[1] = TileNoiseGradYFbm(m.noiseVolume, q, m.noiseTime, m.noiseOctaves, m.noiseGain);
        noiseVector[2] = TileNoiseGradZFbm(m.noiseVolume, q, m.noiseTime, m.noiseOctaves, m.noiseGain);
      }
    }
  }

  // Falloffs.
  const float s = m.sphereActive ? SphereFactor(m, worldPos) : 1.0f;
  if (!m.boxActive) return s;
  const float b = BoxWeight(m, worldPos);
  return s * (1.0f - m.boxWeight + m.boxWeight * (m.boxInvert ? 1.0f - b : b));
}
