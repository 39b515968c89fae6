#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "grid/interp.h"

namespace {

enum Storage { kF32, kF16, kI8 };
enum Bnd { kEdge, kWrap, kZero };

using FnF = float (*)(const float*, const int32_t*, const float*);
using FnH = float (*)(const half*, const int32_t*, const float*);
using FnI = float (*)(const int8_t*, const int32_t*, const float*);

struct Kernel {
  const char* name;
  int mode;  // interpolation code: 20, 40, 41, 42, 50, 51, 52
  Bnd bnd;
  Storage st;
  FnF f;
  FnH h;
  FnI i;
};

#define KF(fn, mode, b) Kernel{#fn, mode, b, kF32, fn, nullptr, nullptr}
#define KH(fn, mode) Kernel{#fn, mode, kZero, kF16, nullptr, fn, nullptr}
#define KI(fn, mode) Kernel{#fn, mode, kZero, kI8, nullptr, nullptr, fn}

// Every scalar member (the two vector members are checked against InterpLinearEdgeF32).
const Kernel kKernels[] = {
    KF(InterpLinearEdgeF32, 20, kEdge),
    KF(InterpLinearWrapF32, 20, kWrap),
    KF(InterpLinearZeroF32, 20, kZero),
    KH(InterpLinearZeroF16, 20),
    KI(InterpLinearZeroI8, 20),
    KF(InterpCubicWrapF32, 40, kWrap),
    KF(InterpCubicClampedWrapF32, 41, kWrap),
    KF(InterpCubicFallbackWrapF32, 42, kWrap),
    KF(InterpCubicZeroF32, 40, kZero),
    KH(InterpCubicZeroF16, 40),
    KI(InterpCubicZeroI8, 40),
    KF(InterpCubicClampedZeroF32, 41, kZero),
    KH(InterpCubicClampedZeroF16, 41),
    KI(InterpCubicClampedZeroI8, 41),
    KF(InterpCubicFallbackZeroF32, 42, kZero),
    KH(InterpCubicFallbackZeroF16, 42),
    KI(InterpCubicFallbackZeroI8, 42),
    KF(InterpCatmullRomWrapF32, 50, kWrap),
    KF(InterpCatmullRomClampedWrapF32, 51, kWrap),
    KF(InterpCatmullRomFallbackWrapF32, 52, kWrap),
    KF(InterpCatmullRomZeroF32, 50, kZero),
    KH(InterpCatmullRomZeroF16, 50),
    KI(InterpCatmullRomZeroI8, 50),
    KF(InterpCatmullRomClampedZeroF32, 51, kZero),
    KH(InterpCatmullRomClampedZeroF16, 51),
    KI(InterpCatmullRomClampedZeroI8, 51),
    KF(InterpCatmullRomFallbackZeroF32, 52, kZero),
    KH(InterpCatmullRomFallbackZeroF16, 52),
    KI(InterpCatmullRomFallbackZeroI8, 52),
};

const Kernel& Find(int mode, Bnd b, Storage st) {
  for (const Kernel& k : kKernels)
    if (k.mode == mode && k.bnd == b && k.st == st) return k;
  ADD_FAILURE() << "no member " << mode << " " << b << " " << st;
  return kKernels[0];
}

// A voxel array held in all three storages; values must be integers in -128..127 so
// that every storage holds them exactly.
struct Vol {
  int32_t res[3];
  std::vector<float> f;
  std::vector<half> h;
  std::vector<int8_t> i8;

  Vol(int nx, int ny, int nz) : res{nx, ny, nz}, f((size_t)nx * ny * nz, 0.0f) {}
  Vol(std::initializer_list<float> xs) : res{(int32_t)xs.size(), 1, 1}, f(xs) {}
  float& at(int i, int j, int k) { return f[i + (size_t)res[0] * (j + (size_t)res[1] * k)]; }
  void Sync() {
    h.assign(f.begin(), f.end());
    i8.resize(f.size());
    for (size_t n = 0; n < f.size(); ++n) i8[n] = (int8_t)f[n];
  }
  float Eval(const Kernel& k, const float p[3]) {
    if (h.size() != f.size()) Sync();
    switch (k.st) {
      case kF32: return k.f(f.data(), res, p);
      case kF16: return k.h(h.data(), res, p);
      default: return k.i(i8.data(), res, p);
    }
  }
  float Eval(const Kernel& k, float x, float y = 0, float z = 0) {
    const float p[3] = {x, y, z};
    return Eval(k, p);
  }
};

Vol RandomVol(int nx, int ny, int nz, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-100, 100);
  Vol v(nx, ny, nz);
  for (float& x : v.f) x = (float)d(rng);
  return v;
}

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

}  // namespace

TEST(Interp, LinearOnFourVoxels) {
  struct Case {
    FnF fn;
    float x, expect;
  };
  const float nearly4 = 3.9999f;
  const float atNearly4 = (float)((10.0 - 40.0) * (double)(nearly4 - 3.0f) + 40.0);
  const Case cases[] = {
      {InterpLinearEdgeF32, -5, 10},    {InterpLinearEdgeF32, 0, 10},
      {InterpLinearEdgeF32, 1.5f, 25},  {InterpLinearEdgeF32, 0.5f, 15},
      {InterpLinearEdgeF32, 3, 40},     {InterpLinearEdgeF32, 14, 40},
      {InterpLinearEdgeF32, 100, 40},   {InterpLinearEdgeF32, kInf, 40},
      {InterpLinearEdgeF32, kNaN, 10},  {InterpLinearEdgeF32, -kInf, 10},
      {InterpLinearWrapF32, -0.5f, 25}, {InterpLinearWrapF32, 4.25f, 12.5f},
      {InterpLinearWrapF32, 0.25f, 12.5f}, {InterpLinearWrapF32, 3.5f, 25},
      {InterpLinearWrapF32, -4, atNearly4}, {InterpLinearWrapF32, kNaN, atNearly4},
      {InterpLinearWrapF32, kInf, atNearly4}, {InterpLinearWrapF32, -kInf, atNearly4},
      {InterpLinearZeroF32, -0.5f, 5},  {InterpLinearZeroF32, -1, 0},
      {InterpLinearZeroF32, -1.5f, 0},  {InterpLinearZeroF32, 3.5f, 20},
      {InterpLinearZeroF32, 4, 0},      {InterpLinearZeroF32, 2.5f, 35},
      {InterpLinearZeroF32, kNaN, 0},   {InterpLinearZeroF32, kInf, 0},
      {InterpLinearZeroF32, -kInf, 0},  {InterpLinearZeroF32, 3e9f, 0},
      {InterpLinearZeroF32, -3e9f, 0},
  };
  const float data[4] = {10, 20, 30, 40};
  const int32_t res[3] = {4, 1, 1};
  for (const Case& c : cases) {
    // y and z have resolution 1: Edge and Wrap ignore them, Zero reads voxel row 0.
    const float p[3] = {c.x, 0, 0};
    EXPECT_EQ(c.fn(data, res, p), c.expect) << "x=" << c.x;
    if (c.fn != InterpLinearZeroF32) {
      const float q[3] = {c.x, 123.5f, kNaN};
      EXPECT_EQ(c.fn(data, res, q), c.expect) << "x=" << c.x;
    }
  }
}

TEST(Interp, StorageReadRules) {
  Vol v({-128, 127, 0});
  v.Sync();
  const float half01 = (float)half(0.1f);
  v.h[2] = half(0.1f);
  const Kernel& f16 = Find(20, kZero, kF16);
  const Kernel& i8 = Find(20, kZero, kI8);
  EXPECT_EQ(v.Eval(i8, 0.0f), -128.0f);
  EXPECT_EQ(v.Eval(i8, 1.0f), 127.0f);
  EXPECT_EQ(v.Eval(f16, 2.0f), half01);
  EXPECT_EQ(v.Eval(f16, 1.5f), (float)((half01 - 127.0) * 0.5 + 127.0));
}

// One-dimensional cases of the four-tap passes: data along x, y and z of resolution 1.
// expect[] holds the plain, Clamped and Fallback results; Zero cases run on all three
// storages.
TEST(Interp, FourTapPasses) {
  struct Case {
    int family;  // 40 cubic, 50 Catmull-Rom
    Bnd bnd;
    std::vector<float> data;
    float x;
    float expect[3];
  };
  const std::vector<float> ramp4 = {0, 1, 2, 3}, ramp6 = {0, 1, 2, 3, 4, 5};
  const std::vector<float> ones6(6, 1.0f), ones1 = {1}, bump = {0, 1, 1, 0};
  const std::vector<float> peak = {0, 1, 2, 0}, f127(6, 127.0f);
  const Case cases[] = {
      {40, kZero, ramp4, 1.25f, {1.34375f, 1.34375f, 1.34375f}},
      {40, kZero, ramp4, 1.5f, {1.5f, 1.5f, 1.5f}},
      {40, kZero, ramp4, 1.75f, {1.65625f, 1.65625f, 1.65625f}},
      {40, kZero, ramp6, 2.25f, {2.34375f, 2.34375f, 2.34375f}},
      {40, kZero, peak, 1.75f, {2.078125f, 2.0f, 1.75f}},
      {40, kZero, bump, 1.5f, {1.25f, 1.0f, 1.0f}},
      {40, kZero, ones6, 0.5f, {1.125f, 1, 1}},
      {40, kZero, ones6, 4.5f, {1.125f, 1, 1}},
      {40, kZero, ones6, -0.5f, {0.5f, 0.5f, 0.5f}},
      {40, kZero, ones6, 5.5f, {0.5f, 0.5f, 0.5f}},
      {40, kZero, ones6, -1.5f, {-0.125f, 0, 0}},
      {40, kZero, ones6, 6.5f, {-0.125f, 0, 0}},
      {40, kZero, ones6, -2.0f, {0, 0, 0}},
      {40, kZero, ones6, -2.5f, {0, 0, 0}},
      {40, kZero, ones6, 7.0f, {0, 0, 0}},
      {40, kZero, ones6, 7.5f, {0, 0, 0}},
      {40, kZero, f127, 0.5f, {142.875f, 127, 127}},
      {40, kWrap, peak, 5.75f, {2.078125f, 2.0f, 1.75f}},
      {40, kWrap, ones6, -17.3f, {1, 1, 1}},
      {50, kZero, bump, 1.5f, {1.125f, 1, 1}},
      {50, kWrap, bump, 5.5f, {1.125f, 1, 1}},
      {50, kWrap, bump, -2.5f, {1.125f, 1, 1}},
      {50, kWrap, bump, -0.5f, {-0.125f, 0, 0}},
      {50, kZero, ramp4, 1.25f, {1.25f, 1.25f, 1.25f}},
      {50, kZero, ones1, -1.5f, {-0.0625f, 0, 0}},
      {50, kZero, ones1, 1.5f, {-0.0625f, 0, 0}},
      {50, kZero, ones1, -2.5f, {0, 0, 0}},
      {50, kZero, ones1, 2.0f, {0, 0, 0}},
      {50, kZero, ones1, 0.0f, {1, 1, 1}},
      {50, kWrap, ones6, kNaN, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    Vol v((int)c.data.size(), 1, 1);
    v.f = c.data;
    for (int var = 0; var < 3; ++var)
      for (Storage st : {kF32, kF16, kI8}) {
        if (c.bnd == kWrap && st != kF32) continue;
        const Kernel& k = Find(c.family + var, c.bnd, st);
        EXPECT_EQ(v.Eval(k, c.x), c.expect[var]) << k.name << " x=" << c.x;
      }
  }

  // On a cube of ones, 1.125 per axis.
  Vol cube(6, 6, 6);
  for (float& x : cube.f) x = 1;
  EXPECT_EQ(cube.Eval(Find(40, kZero, kF32), 0.5f, 0.5f, 0.5f), 1.423828125f);
}

// Every member at every voxel centre returns the voxel; on a Wrap axis of resolution
// 1 (and a 1 x 1 x 1 array) any position reads the one voxel.
TEST(Interp, VoxelCentresAndSingleVoxelWrap) {
  Vol v = RandomVol(5, 3, 4, 7);
  Vol one(1, 1, 1);
  one.f[0] = -37;
  const float wild[] = {0.3f, -7.7f, 1e9f, -1e-12f, kNaN, kInf, -kInf};
  for (const Kernel& k : kKernels) {
    for (int kz = 0; kz < 4; ++kz)
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 5; ++i)
          ASSERT_EQ(v.Eval(k, (float)i, (float)j, (float)kz), v.at(i, j, kz)) << k.name;
    if (k.bnd == kZero) continue;
    for (int n = 0; n < 7; ++n)
      EXPECT_EQ(one.Eval(k, wild[n], wild[6 - n], wild[n]), -37.0f) << k.name;
  }
}

// The same samples reached through the border path of a small array and the interior
// path of a larger one agree bit for bit: the small array is embedded in a larger one
// (zeros around it for Zero, repeated edge voxels for Edge, five periods for Wrap).
// Positions are multiples of 3/8, so shifting them is exact.
TEST(Interp, BorderPathMatchesInteriorPath) {
  const int32_t sizes[][3] = {{5, 6, 7}, {1, 5, 2}, {7, 1, 1}, {2, 3, 4}};
  const int pad = 3;
  for (const auto& r : sizes) {
    Vol a = RandomVol(r[0], r[1], r[2], (uint32_t)(r[0] * 100 + r[1] * 10 + r[2]));
    Vol zeroPad(r[0] + 2 * pad, r[1] + 2 * pad, r[2] + 2 * pad);
    Vol edgePad(r[0] + 2 * pad, r[1] + 2 * pad, r[2] + 2 * pad);
    Vol tiled(5 * r[0], 5 * r[1], 5 * r[2]);
    auto clampi = [](int x, int n) { return x < 0 ? 0 : x >= n ? n - 1 : x; };
    for (int k = 0; k < zeroPad.res[2]; ++k)
      for (int j = 0; j < zeroPad.res[1]; ++j)
        for (int i = 0; i < zeroPad.res[0]; ++i) {
          const int si = i - pad, sj = j - pad, sk = k - pad;
          const bool in = si >= 0 && si < r[0] && sj >= 0 && sj < r[1] && sk >= 0 && sk < r[2];
          zeroPad.at(i, j, k) = in ? a.at(si, sj, sk) : 0.0f;
          edgePad.at(i, j, k) = a.at(clampi(si, r[0]), clampi(sj, r[1]), clampi(sk, r[2]));
        }
    for (int k = 0; k < tiled.res[2]; ++k)
      for (int j = 0; j < tiled.res[1]; ++j)
        for (int i = 0; i < tiled.res[0]; ++i)
          tiled.at(i, j, k) = a.at(i % r[0], j % r[1], k % r[2]);

    for (const Kernel& k : kKernels) {
      Vol& big = k.bnd == kZero ? zeroPad : k.bnd == kEdge ? edgePad : tiled;
      int checked = 0;
      for (float z = -3; z < r[2] + 2; z += 0.375f)
        for (float y = -3; y < r[1] + 2; y += 0.375f)
          for (float x = -3; x < r[0] + 2; x += 0.375f) {
            const float p[3] = {x, y, z};
            // Wrap sends a negative multiple of n to n - 0.0001, not to 0.
            if (k.bnd == kWrap && ((x < 0 && std::fmod(-x, (float)r[0]) == 0) ||
                                   (y < 0 && std::fmod(-y, (float)r[1]) == 0) ||
                                   (z < 0 && std::fmod(-z, (float)r[2]) == 0)))
              continue;
            float q[3];
            for (int ax = 0; ax < 3; ++ax) q[ax] = p[ax] + (k.bnd == kWrap ? 2 * r[ax] : pad);
            const float want = big.Eval(k, q), got = a.Eval(k, p);
            ASSERT_TRUE(SameBits(got, want))
                << k.name << " res " << r[0] << "x" << r[1] << "x" << r[2] << " at " << x << ","
                << y << "," << z << ": " << got << " vs " << want;
            ++checked;
          }
      EXPECT_GT(checked, 0);
    }
  }
}

// Data that varies along one axis only gives, at any weights on the other axes, the
// one-dimensional result along that axis (x passes first, then y, then z; constant
// passes are exact).
TEST(Interp, AxesAreSeparable) {
  const float along[] = {3, -7, 12, 5, -1, 9};
  Vol line(6, 1, 1);
  for (int i = 0; i < 6; ++i) line.f[i] = along[i];
  for (int axis = 0; axis < 3; ++axis) {
    int32_t r[3] = {6, 6, 6};
    Vol v(r[0], r[1], r[2]);
    for (int k = 0; k < 6; ++k)
      for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 6; ++i) v.at(i, j, k) = along[axis == 0 ? i : axis == 1 ? j : k];
    for (const Kernel& k : kKernels)
      for (float s = -1.5f; s < 7; s += 0.625f) {
        // Other axes inside the array, where their passes see four equal samples.
        float p[3] = {1.25f, 2.5f, 1.875f};
        p[axis] = s;
        ASSERT_TRUE(SameBits(v.Eval(k, p), line.Eval(k, s))) << k.name << " axis " << axis
                                                              << " s=" << s;
      }
  }
}

// Half and int8 members give exactly what the float member gives on the same values.
TEST(Interp, StoragesAgree) {
  Vol v = RandomVol(6, 5, 4, 11);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(-3.0f, 8.0f);
  for (const Kernel& k : kKernels) {
    if (k.st == kF32) continue;
    const Kernel& f = Find(k.mode, k.bnd, kF32);
    for (int n = 0; n < 2000; ++n) {
      const float p[3] = {d(rng), d(rng), d(rng)};
      ASSERT_TRUE(SameBits(v.Eval(k, p), v.Eval(f, p))) << k.name;
    }
  }
}

// Clamped and Fallback results stay within the samples of the enclosing 2 x 2 x 2 cell
// (zeros outside the array with the Zero boundary).
TEST(Interp, ClampedAndFallbackStayInCell) {
  Vol v = RandomVol(5, 6, 4, 19);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> inside(0.0f, 1.0f);
  for (const Kernel& k : kKernels) {
    if (k.mode % 10 == 0) continue;
    for (int n = 0; n < 3000; ++n) {
      // Wrap positions inside the array, Zero ones up to two voxels beyond it.
      float p[3];
      int i0[3];
      for (int a = 0; a < 3; ++a) {
        const float lo = k.bnd == kWrap ? 0.0f : -2.0f;
        const float hi = k.bnd == kWrap ? (float)v.res[a] - 0.01f : (float)v.res[a] + 1.0f;
        p[a] = lo + (hi - lo) * inside(rng);
        i0[a] = (int)std::floor(p[a]);
      }
      float lo = kInf, hi = -kInf;
      for (int c = 0; c < 8; ++c) {
        int q[3];
        bool in = true;
        for (int a = 0; a < 3; ++a) {
          q[a] = i0[a] + ((c >> a) & 1);
          if (k.bnd == kWrap) q[a] %= v.res[a];
          if (q[a] < 0 || q[a] >= v.res[a]) in = false;
        }
        const float s = in ? v.at(q[0], q[1], q[2]) : 0.0f;
        lo = std::fmin(lo, s);
        hi = std::fmax(hi, s);
      }
      const float r = v.Eval(k, p);
      ASSERT_TRUE(r >= lo && r <= hi) << k.name << " " << r << " not in [" << lo << "," << hi
                                      << "]";
    }
  }
}

TEST(Interp, VectorMembersMatchScalarEdge) {
  Vol a = RandomVol(4, 3, 5, 1), b = RandomVol(4, 3, 5, 2), c = RandomVol(4, 3, 5, 3),
      d = RandomVol(4, 3, 5, 4);
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(-4.0f, 9.0f);
  for (int n = 0; n < 2000; ++n) {
    float p[3] = {u(rng), u(rng), u(rng)};
    if (n == 0) p[0] = kNaN;
    if (n == 1) p[1] = kInf;
    GWKVec3 v3(-1, -1, -1);
    GWKVec4 v4(-1, -1, -1, -1);
    GWKVec3& r3 = InterpLinearEdgeVec3F32(a.f.data(), b.f.data(), c.f.data(), a.res, p, v3);
    GWKVec4& r4 =
        InterpLinearEdgeVec4F32(a.f.data(), b.f.data(), c.f.data(), d.f.data(), a.res, p, v4);
    EXPECT_EQ(&r3, &v3);
    EXPECT_EQ(&r4, &v4);
    const float ea = InterpLinearEdgeF32(a.f.data(), a.res, p);
    const float eb = InterpLinearEdgeF32(b.f.data(), a.res, p);
    const float ec = InterpLinearEdgeF32(c.f.data(), a.res, p);
    const float ed = InterpLinearEdgeF32(d.f.data(), a.res, p);
    ASSERT_TRUE(SameBits(v3.x, ea) && SameBits(v3.y, eb) && SameBits(v3.z, ec));
    ASSERT_TRUE(SameBits(v4.x, ea) && SameBits(v4.y, eb) && SameBits(v4.z, ec) &&
                SameBits(v4.w, ed));
  }
}

// The central differences agree bit for bit with the six Zero samples they stand
// for, in every storage: positions inside, on the border, outside, integral (the
// offsets land on cell faces) and not finite, for several offsets.
TEST(Interp, ZeroDifferencesMatchTheSixSamples) {
  Vol v = RandomVol(6, 5, 4, 23);
  v.Sync();
  std::mt19937 rng(13);
  std::uniform_real_distribution<float> u(-2.5f, 7.5f);
  const float deltas[] = {1.0f, 0.5f, 0.3f, 2.0f};
  for (int n = 0; n < 3000; ++n) {
    float p[3] = {u(rng), u(rng), u(rng)};
    if (n % 7 == 0) p[n % 3] = std::round(p[n % 3]);
    if (n == 1) p[0] = kNaN;
    if (n == 2) p[2] = -kInf;
    if (n == 3) p[1] = 3.0e9f;
    const float delta = deltas[n % 4];
    float expect[3][3];
    for (int a = 0; a < 3; ++a) {
      float lo[3] = {p[0], p[1], p[2]}, hi[3] = {p[0], p[1], p[2]};
      lo[a] = p[a] - delta;
      hi[a] = p[a] + delta;
      expect[0][a] = InterpLinearZeroF32(v.f.data(), v.res, lo) - InterpLinearZeroF32(v.f.data(), v.res, hi);
      expect[1][a] = InterpLinearZeroF16(v.h.data(), v.res, lo) - InterpLinearZeroF16(v.h.data(), v.res, hi);
      expect[2][a] = InterpLinearZeroI8(v.i8.data(), v.res, lo) - InterpLinearZeroI8(v.i8.data(), v.res, hi);
    }
    float got[3][3];
    InterpLinearZeroDifferencesF32(v.f.data(), v.res, p, delta, got[0]);
    InterpLinearZeroDifferencesF16(v.h.data(), v.res, p, delta, got[1]);
    InterpLinearZeroDifferencesI8(v.i8.data(), v.res, p, delta, got[2]);
    for (int st = 0; st < 3; ++st)
      for (int a = 0; a < 3; ++a)
        ASSERT_TRUE(SameBits(got[st][a], expect[st][a]))
            << st << " " << a << " " << p[0] << " " << p[1] << " " << p[2] << " " << delta;
  }
}

// On long axes the coordinate limits n - 0.0001 (Wrap, above n = 2048) and n - 0.9999
// (Edge, from about n = 2^24) round to n in float; the index must still stay in the
// array. Under the address sanitizer a read past the end fails here.
TEST(Interp, LongAxesStayInside) {
  const int32_t n = 4096;
  std::vector<float> w(n, 7.0f);
  w[0] = 5;
  w[n - 1] = 3;
  const int32_t wres[3] = {n, 1, 1};
  for (const Kernel& k : kKernels) {
    if (k.bnd != kWrap) continue;
    // Coordinates that land on n after wrapping read voxel 0, as coordinate 0 does.
    for (float x : {kNaN, kInf, -kInf, -1e-7f, (float)n, 4095.99999f}) {
      const float p[3] = {x, 0, 0};
      EXPECT_EQ(k.f(w.data(), wres, p), 5.0f) << k.name << " x=" << x;
    }
  }

  const int32_t m = (1 << 24) + 2;
  ASSERT_EQ((float)m - 0.9999f, (float)m);
  std::vector<float> e((size_t)m, 1.0f);
  e[0] = 2;
  e[m - 1] = 9;
  const int32_t eres[3] = {m, 1, 1};
  for (float x : {kInf, 1e30f, (float)m}) {
    const float p[3] = {x, 0, 0};
    EXPECT_EQ(InterpLinearEdgeF32(e.data(), eres, p), 9.0f) << "x=" << x;
    GWKVec3 v3;
    GWKVec4 v4;
    InterpLinearEdgeVec3F32(e.data(), e.data(), e.data(), eres, p, v3);
    InterpLinearEdgeVec4F32(e.data(), e.data(), e.data(), e.data(), eres, p, v4);
    EXPECT_EQ(v3.z, 9.0f);
    EXPECT_EQ(v4.w, 9.0f);
  }
}
