// Procedural 4D noise: simplex noise after the published reference algorithm and
// cellular noise with one feature point per unit cell moving over time. Simplex noise:
// Perlin 2001, "Noise hardware", in the 4D form of Gustavson 2005, "Simplex noise
// demystified"; cellular noise after Worley 1996, "A cellular texture basis function".
#include <cmath>
#include <cstring>

#include "grid/noise.h"

using noise_tables::kGrad4;
using noise_tables::kNeighbour;
using noise_tables::kPerm;
using noise_tables::kRandom;
using noise_tables::kSimplex;

namespace {

constexpr float kF4 = 0.309017f;     // (sqrt 5 - 1) / 4
constexpr float kG4 = 0.1381966f;    // (5 - sqrt 5) / 20
constexpr float kG4x2 = 0.2763932f;
constexpr float kG4x3 = 0.41458982f;
constexpr float kG4x4 = 0.5527864f;

// Truncation when v > 0, else truncation - 1 (so 0 gives -1), as the reference does;
// limited to +-2^30 (NaN gives -1) so that cell sums cannot overflow.
int32_t FloorPrime(float v) {
  if (!(v == v)) return -1;
  if (v > 1073741824.0f) return 1073741824;
  if (v < -1073741824.0f) return -1073741824;
  const int32_t t = (int32_t)v;
  return v > 0.0f ? t : t - 1;
}

// The same floor in float, for cell coordinates.
float FloorPrimeF(float v) { return v > 0.0f ? std::trunc(v) : std::trunc(v) - 1.0f; }

// Contribution of one simplex corner at offset (x, y, z, w) with gradient g.
float Corner(int32_t g, float x, float y, float z, float w) {
  float t = 0.6f - x * x - y * y - z * z - w * w;
  if (t < 0.0f) return 0.0f;
  t *= t;
  const int32_t* d = kGrad4[g];
  return t * t * ((float)d[0] * x + (float)d[1] * y + (float)d[2] * z + (float)d[3] * w);
}

// Gradient index of the corner at lattice offset (a, b, c, d); ii..ll are masked to
// 0..255, so every index stays inside the doubled permutation.
int32_t GradIndex(int32_t ii, int32_t jj, int32_t kk, int32_t ll, int a, int b, int c, int d) {
  return kPerm[ii + a + kPerm[jj + b + kPerm[kk + c + kPerm[ll + d]]]] & 31;
}

// Exclusive-or of the four bytes of f's bit pattern.
int32_t ByteHash(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return (int32_t)((u ^ (u >> 8) ^ (u >> 16) ^ (u >> 24)) & 0xffu);
}

// Octave i at every coordinate times frequency 2^i, amplitude gain^i, normalised.
template <class F>
float ProceduralFbm(int32_t octaves, float gain, float frequency, F f) {
  if (octaves < 1) return 0.0f;
  float sum = 0.0f, total = 0.0f, amp = 1.0f, scale = frequency;
  for (int32_t i = 0; i < octaves; ++i) {
    sum += amp * f(scale);
    total += amp;
    amp *= gain;
    scale *= 2.0f;
  }
  return sum / total;
}

}  // namespace

float SimplexNoise4D(float x, float y, float z, float w) {
  // Skew to the simplex lattice, find the cell, unskew its origin.
  const float s = (x + y + z + w) * kF4;
  const int32_t i = FloorPrime(x + s), j = FloorPrime(y + s), k = FloorPrime(z + s),
                l = FloorPrime(w + s);
  const float t = (float)((int64_t)i + j + k + l) * kG4;
  const float x0 = x - ((float)i - t), y0 = y - ((float)j - t), z0 = z - ((float)k - t),
              w0 = w - ((float)l - t);

  // Which of the 24 simplices of the cell: by the order of the four offsets.
  const int c = (x0 > y0 ? 32 : 0) + (x0 > z0 ? 16 : 0) + (y0 > z0 ? 8 : 0) +
                (x0 > w0 ? 4 : 0) + (y0 > w0 ? 2 : 0) + (z0 > w0 ? 1 : 0);
  const int32_t* r = kSimplex[c];
  const int i1 = r[0] >= 3, j1 = r[1] >= 3, k1 = r[2] >= 3, l1 = r[3] >= 3;
  const int i2 = r[0] >= 2, j2 = r[1] >= 2, k2 = r[2] >= 2, l2 = r[3] >= 2;
  const int i3 = r[0] >= 1, j3 = r[1] >= 1, k3 = r[2] >= 1, l3 = r[3] >= 1;

  const int32_t ii = i & 255, jj = j & 255, kk = k & 255, ll = l & 255;
  const float n0 = Corner(GradIndex(ii, jj, kk, ll, 0, 0, 0, 0), x0, y0, z0, w0);
  const float n1 = Corner(GradIndex(ii, jj, kk, ll, i1, j1, k1, l1), x0 - i1 + kG4,
                          y0 - j1 + kG4, z0 - k1 + kG4, w0 - l1 + kG4);
  const float n2 = Corner(GradIndex(ii, jj, kk, ll, i2, j2, k2, l2), x0 - i2 + kG4x2,
                          y0 - j2 + kG4x2, z0 - k2 + kG4x2, w0 - l2 + kG4x2);
  const float n3 = Corner(GradIndex(ii, jj, kk, ll, i3, j3, k3, l3), x0 - i3 + kG4x3,
                          y0 - j3 + kG4x3, z0 - k3 + kG4x3, w0 - l3 + kG4x3);
  const float n4 = Corner(GradIndex(ii, jj, kk, ll, 1, 1, 1, 1), x0 - 1.0f + kG4x4,
                          y0 - 1.0f + kG4x4, z0 - 1.0f + kG4x4, w0 - 1.0f + kG4x4);
  return 27.0f * (n0 + n1 + n2 + n3 + n4);
}

float SimplexNoise4DFbm(int32_t octaves, float gain, float frequency, float x, float y, float z,
                        float w) {
  return ProceduralFbm(octaves, gain, frequency,
                       [&](float f) { return SimplexNoise4D(x * f, y * f, z * f, w * f); });
}

void CellFeaturePoint(const float centre[3], float W, float f, float out[3]) {
  const float h = centre[1] * 2.3456788f + centre[0] * 1.2345679f + centre[2] * 3.456789f + W;
  const int32_t h1 = ByteHash(h), h2 = ByteHash(h + 1.0f);
  for (int a = 0; a < 3; ++a) {
    const double r1 = kRandom[h1 + a], r2 = kRandom[h2 + a];
    out[a] = (centre[a] - 0.5f) + (float)(r1 + (r2 - r1) * (double)f);
  }
}

float CellNoise4D(float x, float y, float z, float w, int16_t metric, int16_t smoothing) {
  const float p[3] = {x, y, z};
  float cell[3];
  for (int a = 0; a < 3; ++a) cell[a] = FloorPrimeF(p[a]) + 0.5f;
  const float W = FloorPrimeF(w), f = w - W;

  float best = 3.4e38f;
  for (int n = 0; n < 27; ++n) {
    const float c[3] = {cell[0] + kNeighbour[n][0], cell[1] + kNeighbour[n][1],
                        cell[2] + kNeighbour[n][2]};
    float q[3];
    CellFeaturePoint(c, W, f, q);
    const float dx = std::fabs(p[0] - q[0]), dy = std::fabs(p[1] - q[1]),
                dz = std::fabs(p[2] - q[2]);
    float d;
    if (metric <= 1)
      d = dx * dx + dy * dy + dz * dz;
    else if (metric == 2)
      d = dx + dy + dz;
    else
      d = dx > dy ? (dx > dz ? dx : dz) : (dy > dz ? dy : dz);
    if (d < best) best = d;
  }
  float d = metric <= 1 ? std::sqrt(best) : best;
  d = d < 0.0f ? 0.0f : (d > 1.0f ? 1.0f : d);
  if (smoothing > 20) d = (3.0f - 2.0f * d) * d * d;
  return 1.0f - d;
}

float CellNoise4DFbm(int32_t octaves, float gain, float frequency, float x, float y, float z,
                     float w, int16_t metric, int16_t smoothing) {
  return ProceduralFbm(octaves, gain, frequency, [&](float f) {
    return CellNoise4D(x * f, y * f, z * f, w * f, metric, smoothing);
  });
}
