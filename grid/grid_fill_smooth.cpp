// Whole-grid writers: Fill sets every voxel to one value, Smooth diffuses the values
// to their six face neighbours pass after pass; an active modifier limits either to
// the voxels it reaches and weighs what it writes.
#include <omp.h>

#include <cstring>
#include <type_traits>

#include "core/copy_bytes.h"
#include "grid/grid_modifier.h"
#include "grid/voxel_grid.h"
#include "platform/platform.h"

namespace {

int ThreadCount(bool par) { return par ? omp_get_max_threads() : 1; }

template <class T>
void FillLoop(T* d, int64_t n, T v, bool par) {
  const int nt = ThreadCount(par);
#pragma omp parallel for schedule(static) if (par) num_threads(nt)
  for (int64_t i = 0; i < n; ++i) d[i] = v;
}

// Byte fill of one contiguous block per thread.
void FillBytes(int8_t* d, int64_t n, int8_t v, bool par) {
  if (!par) {
    std::memset(d, (unsigned char)v, (size_t)n);
    return;
  }
  const int nt = ThreadCount(par);
#pragma omp parallel for schedule(static) num_threads(nt)
  for (int b = 0; b < nt; ++b) {
    const int64_t chunk = n / nt, rem = n % nt;
    int64_t begin = chunk * b + (b < rem ? b : rem);
    int64_t end = begin + chunk + (b < rem ? 1 : 0);
    std::memset(d + begin, (unsigned char)v, (size_t)(end - begin));
  }
}

// One slice of a pass: out = (c + st * (sum of the six face neighbours in c and in
// the slices zm below and zp above, 0 outside or where a slice is null)) * w, voxel by
// voxel in index order. The sum always runs x-, x+, y-, y+, z-, z+ so that every
// voxel is computed the same way.
template <class T>
void SmoothSlice(T* out, const T* zm, const T* c0, const T* zp, int32_t nx, int32_t ny, float st,
                 float w) {
  for (int32_t j = 0; j < ny; ++j) {
    const int64_t row = (int64_t)nx * j;
    const T* c = c0 + row;
    const T* ym = j > 0 ? c - nx : nullptr;
    const T* yp = j < ny - 1 ? c + nx : nullptr;
    const T* zmr = zm ? zm + row : nullptr;
    const T* zpr = zp ? zp + row : nullptr;
    T* o = out + row;
    auto edge = [&](int32_t i) {
      float sum = (i > 0 ? VoxelRead(c[i - 1]) : 0.0f) +
                  (i < nx - 1 ? VoxelRead(c[i + 1]) : 0.0f) + (ym ? VoxelRead(ym[i]) : 0.0f) +
                  (yp ? VoxelRead(yp[i]) : 0.0f) + (zmr ? VoxelRead(zmr[i]) : 0.0f) +
                  (zpr ? VoxelRead(zpr[i]) : 0.0f);
      VoxelStore(&o[i], (VoxelRead(c[i]) + st * sum) * w);
    };
    if (!ym || !yp || !zmr || !zpr || nx < 3) {
      for (int32_t i = 0; i < nx; ++i) edge(i);
      continue;
    }
    // Interior row: every neighbour but the row's two x ends exists.
    edge(0);
#pragma omp simd
    for (int32_t i = 1; i < nx - 1; ++i) {
      float sum = VoxelRead(c[i - 1]) + VoxelRead(c[i + 1]) + VoxelRead(ym[i]) +
                  VoxelRead(yp[i]) + VoxelRead(zmr[i]) + VoxelRead(zpr[i]);
      VoxelStore(&o[i], (VoxelRead(c[i]) + st * sum) * w);
    }
    edge(nx - 1);
  }
}

// One pass over the whole grid from s into g, slice by slice.
template <class T>
void SmoothPass(T* g, const T* s, const int32_t res[3], int64_t slice, float st, float w,
                bool par) {
  const int32_t nz = res[2];
  const int nt = ThreadCount(par);
#pragma omp parallel for schedule(static) if (par) num_threads(nt)
  for (int32_t k = 0; k < nz; ++k)
    SmoothSlice(g + slice * k, k > 0 ? s + slice * (k - 1) : nullptr, s + slice * k,
                k < nz - 1 ? s + slice * (k + 1) : nullptr, res[0], res[1], st, w);
}

// Passes 1 .. n (n >= 2) from s into g (which may be s) in one sweep along z: at step
// t, pass p computes its slice t - (p - 1) from the three slices of pass p - 1 around
// it. Passes 1 .. n-1 keep their last three slices in rings of the scratch (3 (n - 1)
// slices); the last pass writes g. Slice k of s is last read at step k + 1, by pass 1,
// and pass n writes slice k of g at step k + n - 1, after pass 1 of that step. Every
// voxel gets the same operations on the same values as pass after pass over whole
// grids.
template <class T>
void SmoothSweep(T* g, const T* s, T* scratch, const int32_t res[3], int64_t slice, float st,
                 float w, int32_t n) {
  const int32_t nx = res[0], ny = res[1], nz = res[2];
  auto at = [&](int32_t p, int32_t k) -> T* {  // slice k of pass p < n in its ring
    return scratch + slice * (3 * (p - 1) + k % 3);
  };
  for (int32_t step = 0; step < nz + n - 1; ++step)
    for (int32_t p = 1; p <= n; ++p) {
      const int32_t k = step - (p - 1);
      if (k < 0 || k >= nz) continue;
      const T* zm = nullptr;
      const T* c;
      const T* zp = nullptr;
      if (p == 1) {
        c = s + slice * k;
        if (k > 0) zm = c - slice;
        if (k < nz - 1) zp = c + slice;
      } else {
        c = at(p - 1, k);
        if (k > 0) zm = at(p - 1, k - 1);
        if (k < nz - 1) zp = at(p - 1, k + 1);
      }
      SmoothSlice(p == n ? g + slice * k : at(p, k), zm, c, zp, nx, ny, st, w);
    }
}

// Voxel centre of (lo.x, j, k): y and z from their indices, x stepped by cellSize.
void RowStart(const GWKVoxelGrid& g, int32_t i, int32_t j, int32_t k, float p[3]) {
  p[0] = ((float)i + 0.5f) * g.cellSize + g.minCorner[0];
  p[1] = ((float)j + 0.5f) * g.cellSize + g.minCorner[1];
  p[2] = ((float)k + 0.5f) * g.cellSize + g.minCorner[2];
}

// Fill through an active modifier: voxels of lo..hi blend value in by its weight.
void FillModified(GWKVoxelGrid& g, float value, const GridModifier* m, const int32_t lo[3],
                  const int32_t hi[3]) {
  const bool par = g.IsParallel();
  const int nt = ThreadCount(par);
#pragma omp parallel for schedule(static) if (par) num_threads(nt)
  for (int32_t k = lo[2]; k <= hi[2]; ++k)
    for (int32_t j = lo[1]; j <= hi[1]; ++j) {
      float p[3];
      RowStart(g, lo[0], j, k, p);
      const int64_t row = g.sliceStride * k + (int64_t)g.res[0] * j;
      for (int32_t i = lo[0]; i <= hi[0]; ++i, p[0] += g.cellSize) {
        float v = value;
        const float w = GWKVoxelGrid::EvalModifier(&v, m, p, row + i, nullptr);
        g.WriteVoxel(row + i, w == 1.0f ? v : (1.0f - w) * g.ReadVoxel(row + i) + w * v);
      }
    }
}

// Copies the voxels of the box lo..hi (rows of one storage) into the scratch at their
// own indices.
void CopyBox(const GWKVoxelGrid& g, void* scratch, const int32_t lo[3], const int32_t hi[3]) {
  const bool par = g.IsParallel();
  const int nt = ThreadCount(par);
  const int64_t bd = g.bitDepth, len = (int64_t)(hi[0] - lo[0] + 1) * bd;
#pragma omp parallel for schedule(static) if (par) num_threads(nt)
  for (int32_t k = lo[2]; k <= hi[2]; ++k)
    for (int32_t j = lo[1]; j <= hi[1]; ++j) {
      const int64_t at = (g.sliceStride * k + (int64_t)g.res[0] * j + lo[0]) * bd;
      std::memcpy((char*)scratch + at, (const char*)g.data + at, (size_t)len);
    }
}

// One modifier pass over lo..hi: per-voxel strength t and weight w from the modifier,
// the six face neighbours read from the scratch (0 outside the grid).
template <class T>
void SmoothModifiedPass(GWKVoxelGrid& g, const T* s, float strength, const GridModifier* m,
                        const int32_t lo[3], const int32_t hi[3]) {
  const int32_t nx = g.res[0], ny = g.res[1], nz = g.res[2];
  const int64_t slice = g.sliceStride;
  const bool par = g.IsParallel();
  const int nt = ThreadCount(par);
  T* d = static_cast<T*>(g.data);
#pragma omp parallel for schedule(static) if (par) num_threads(nt)
  for (int32_t k = lo[2]; k <= hi[2]; ++k)
    for (int32_t j = lo[1]; j <= hi[1]; ++j) {
      float p[3];
      RowStart(g, lo[0], j, k, p);
      const int64_t row = slice * k + (int64_t)nx * j;
      for (int32_t i = lo[0]; i <= hi[0]; ++i, p[0] += g.cellSize) {
        const int64_t c = row + i;
        float t = strength;
        const float w = GWKVoxelGrid::EvalModifier(&t, m, p, c, nullptr);
        if (!(t > 0.0f) || !(w > 0.0f)) continue;
        const float sum = (i > 0 ? VoxelRead(s[c - 1]) : 0.0f) +
                          (i < nx - 1 ? VoxelRead(s[c + 1]) : 0.0f) +
                          (j > 0 ? VoxelRead(s[c - nx]) : 0.0f) +
                          (j < ny - 1 ? VoxelRead(s[c + nx]) : 0.0f) +
                          (k > 0 ? VoxelRead(s[c - slice]) : 0.0f) +
                          (k < nz - 1 ? VoxelRead(s[c + slice]) : 0.0f);
        const float smoothed = (VoxelRead(s[c]) + t * sum) * (1.0f / (6.0f * t + 1.0f));
        VoxelStore(&d[c], w == 1.0f ? smoothed : w * smoothed + (1.0f - w) * VoxelRead(d[c]));
      }
    }
}

// Calls f with a null pointer of the voxel type of the grid's storage.
template <class F>
void ByStorage(const GWKVoxelGrid& grid, F f) {
  switch (grid.bitDepth) {
    case BD_INT8: f((int8_t*)nullptr); break;
    case BD_HALF: f((half*)nullptr); break;
    default: f((float*)nullptr); break;
  }
}

// One pass of the grid's storage from s into g (distinct blocks of its size).
void StoragePass(const GWKVoxelGrid& grid, void* g, const void* s, float st, float w, bool par) {
  ByStorage(grid, [&](auto* none) {
    using T = std::remove_pointer_t<decltype(none)>;
    SmoothPass((T*)g, (const T*)s, grid.res, grid.sliceStride, st, w, par);
  });
}

// Passes 1 .. n (n >= 2) of the grid's storage from s into its voxels in one sweep.
void SweepStorage(GWKVoxelGrid& grid, const void* s, void* scratch, float st, float w,
                  int32_t n) {
  ByStorage(grid, [&](auto* none) {
    using T = std::remove_pointer_t<decltype(none)>;
    SmoothSweep((T*)grid.data, (const T*)s, (T*)scratch, grid.res, grid.sliceStride, st, w, n);
  });
}

// The passes without a modifier, starting from `first` (the voxels, or a block of
// the same size). Each pass reads what the one before wrote and writes the voxels or
// the scratch by turns, so that the last writes the voxels: no copy between passes,
// one at the start when the voxels are both the first pass's source and target
// (threaded, or a single pass; on one thread several passes run as one sweep). The
// keys are tested once per pass; a cancel leaves the last full pass (or first) in
// the voxels. Without passes only the key tests run.
int32_t PlainPasses(GWKVoxelGrid& g, const void* first, void* scratch, float st,
                    int32_t iterations, bool userAbort, bool passes, bool par) {
  const int64_t size = (int64_t)g.bitDepth * g.voxelCount;
  const float w = 1.0f / (6.0f * st + 1.0f);
  // On one thread, two passes or more run as one sweep when their rings fit in the
  // scratch: the keys are tested before each pass as below, then the passes before a
  // cancel run together.
  if (!par && passes && iterations >= 2 && 3 * (int64_t)(iterations - 1) <= g.res[2]) {
    int32_t run = iterations;
    for (int32_t it = 0; it < iterations && run == iterations; ++it)
      if (userAbort && PlatformBothCtrlKeysDown()) run = it;
    if (run >= 2) {
      SweepStorage(g, first, scratch, st, w, run);
    } else if (run == 1) {
      PlainPasses(g, first, scratch, st, 1, false, true, false);
    } else if (first != g.data) {
      CopyBytes(g.data, first, size, false);
    }
    return run == iterations ? ERR_NONE : ERR_CANCELED;
  }
  const void* from = first;
  for (int32_t it = 0; it < iterations; ++it) {
    if (userAbort && PlatformBothCtrlKeysDown()) {
      if (passes && from != g.data) CopyBytes(g.data, from, size, par);
      return ERR_CANCELED;
    }
    if (!passes) continue;
    void* to = (iterations - it) % 2 == 1 ? g.data : scratch;
    if (from == to) {
      CopyBytes(scratch, g.data, size, par);
      from = scratch;
    }
    StoragePass(g, to, from, st, w, par);
    from = to;
  }
  return ERR_NONE;
}

}  // namespace

int32_t AcquireWorkBlock(GridWorkBuffer& b, GWKMemTracker* t, int64_t size, void** block) {
  if (b.data && b.capacity >= size) {
    *block = b.data;
    return ERR_NONE;
  }
  if (!b.owner) {
    GWKFreeBytes(t, &b.tempData);
    if (GWKAllocBytes(t, &b.tempData, size, false) != ERR_NONE) return ERR_MEMORY;
    *block = b.tempData;
    return ERR_NONE;
  }
  GWKFreeBytes(b.owner, &b.data);
  b.capacity = 0;
  if (GWKAllocBytes(b.owner, &b.data, size, false) != ERR_NONE) return ERR_MEMORY;
  b.capacity = size;
  *block = b.data;
  return ERR_NONE;
}

int32_t GWKVoxelGrid::Fill(float value, const GridModifier* modifier) {
  if (!data) return ERR_INVALID_STATE;
  int32_t lo[3], hi[3];
  const uint8_t narrow = 1;
  const bool active = GetModifierRegion(&modifier, &narrow, 1, lo, hi);
  if (lo[0] > hi[0]) return ERR_NONE;
  if (active) {
    FillModified(*this, value, modifier, lo, hi);
    return ERR_NONE;
  }
  const bool par = IsParallel();
  switch (bitDepth) {
    case BD_INT8: FillBytes((int8_t*)data, voxelCount, VoxelStoreI8(value), par); break;
    case BD_HALF: FillLoop((half*)data, voxelCount, VoxelStoreF16(value), par); break;
    default: FillLoop((float*)data, voxelCount, value, par); break;
  }
  return ERR_NONE;
}

int32_t GWKVoxelGrid::Smooth(float strength, const GridModifier* modifier, int32_t iterations,
                             GridWorkBuffer* work) {
  return Smooth(strength, modifier, iterations, work, false);
}

int32_t GWKVoxelGrid::Smooth(float strength, const GridModifier* modifier, int32_t iterations,
                             GridWorkBuffer* work, bool userAbort, bool passes) {
  if (!data) return ERR_INVALID_STATE;
  if (iterations <= 0) return ERR_NONE;
  int32_t lo[3], hi[3];
  const uint8_t narrow = 1;
  const bool active = GetModifierRegion(&modifier, &narrow, 1, lo, hi);
  if (lo[0] > hi[0] || (!(strength > 0) && !active)) return ERR_NONE;

  GridWorkBuffer local{nullptr, 0, nullptr, nullptr};
  GridWorkBuffer& b = work ? *work : local;
  const int64_t size = (int64_t)bitDepth * voxelCount;
  void* scratch = nullptr;
  if (AcquireWorkBlock(b, &tracker, size, &scratch) != ERR_NONE) return ERR_MEMORY;

  const bool par = IsParallel();
  if (active) {
    // Copy box: the modifier's box grown by the one voxel its neighbours reach.
    int32_t clo[3], chi[3];
    for (int a = 0; a < 3; ++a) {
      clo[a] = lo[a] > 0 ? lo[a] - 1 : 0;
      chi[a] = hi[a] < res[a] - 1 ? hi[a] + 1 : res[a] - 1;
    }
    for (int32_t it = 0; it < iterations; ++it) {
      if (userAbort && PlatformBothCtrlKeysDown()) {
        GWKFreeBytes(&tracker, &b.tempData);
        return ERR_CANCELED;
      }
      if (!passes) continue;
      CopyBox(*this, scratch, clo, chi);
      ByStorage(*this, [&](auto* none) {
        using T = std::remove_pointer_t<decltype(none)>;
        SmoothModifiedPass(*this, (const T*)scratch, strength, modifier, lo, hi);
      });
    }
    GWKFreeBytes(&tracker, &b.tempData);
    return ERR_NONE;
  }

  const int32_t code = PlainPasses(*this, data, scratch, strength, iterations, userAbort, passes, par);
  GWKFreeBytes(&tracker, &b.tempData);
  return code;
}

int32_t GWKVoxelGrid::SmoothFrom(const GWKVoxelGrid& source, float strength, int32_t iterations,
                                 GridWorkBuffer* work, bool userAbort) {
  if (!data || !source.data) return ERR_INVALID_STATE;
  if (source.bitDepth != bitDepth || source.voxelCount != voxelCount || source.res[0] != res[0] ||
      source.res[1] != res[1])
    return ERR_GRID_RES_MISMATCH;
  const int64_t size = (int64_t)bitDepth * voxelCount;
  const bool par = IsParallel();
  if (iterations <= 0 || !(strength > 0)) {
    CopyBytes(data, source.data, size, par);
    return ERR_NONE;
  }
  GridWorkBuffer local{nullptr, 0, nullptr, nullptr};
  GridWorkBuffer& b = work ? *work : local;
  void* scratch = nullptr;
  if (AcquireWorkBlock(b, &tracker, size, &scratch) != ERR_NONE) {
    CopyBytes(data, source.data, size, par);
    return ERR_MEMORY;
  }
  const int32_t code = PlainPasses(*this, source.data, scratch, strength, iterations, userAbort, true, par);
  GWKFreeBytes(&tracker, &b.tempData);
  return code;
}
