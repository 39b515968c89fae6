// Whole-grid writers: Fill sets every voxel to one value, Smooth diffuses the values
// to their six face neighbours pass after pass; an active modifier limits either to
// the voxels it reaches and weighs what it writes.
#include <omp.h>

#include <cstring>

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

// One pass over the whole grid: g = (s + st * (sum of the six face neighbours of s,
// 0 outside)) * w, voxel by voxel in index order. The sum always runs x-, x+, y-,
// y+, z-, z+ so that every voxel is computed the same way.
template <class T>
void SmoothPass(T* g, const T* s, const int32_t res[3], int64_t slice, float st, float w,
                bool par) {
  const int32_t nx = res[0], ny = res[1], nz = res[2];
  const int nt = ThreadCount(par);
#pragma omp parallel for schedule(static) if (par) num_threads(nt)
  for (int32_t k = 0; k < nz; ++k) {
    for (int32_t j = 0; j < ny; ++j) {
      const int64_t row = slice * k + (int64_t)nx * j;
      const T* c = s + row;
      const T* ym = j > 0 ? c - nx : nullptr;
      const T* yp = j < ny - 1 ? c + nx : nullptr;
      const T* zm = k > 0 ? c - slice : nullptr;
      const T* zp = k < nz - 1 ? c + slice : nullptr;
      T* out = g + row;
      auto edge = [&](int32_t i) {
        float sum = (i > 0 ? VoxelRead(c[i - 1]) : 0.0f) +
                    (i < nx - 1 ? VoxelRead(c[i + 1]) : 0.0f) +
                    (ym ? VoxelRead(ym[i]) : 0.0f) + (yp ? VoxelRead(yp[i]) : 0.0f) +
                    (zm ? VoxelRead(zm[i]) : 0.0f) + (zp ? VoxelRead(zp[i]) : 0.0f);
        VoxelStore(&out[i], (VoxelRead(c[i]) + st * sum) * w);
      };
      if (!ym || !yp || !zm || !zp || nx < 3) {
        for (int32_t i = 0; i < nx; ++i) edge(i);
        continue;
      }
      // Interior row: every neighbour but the row's two x ends exists.
      edge(0);
#pragma omp simd
      for (int32_t i = 1; i < nx - 1; ++i) {
        float sum = VoxelRead(c[i - 1]) + VoxelRead(c[i + 1]) + VoxelRead(ym[i]) +
                    VoxelRead(yp[i]) + VoxelRead(zm[i]) + VoxelRead(zp[i]);
        VoxelStore(&out[i], (VoxelRead(c[i]) + st * sum) * w);
      }
      edge(nx - 1);
    }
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

// One pass of the grid's storage from s into g (distinct blocks of its size).
void StoragePass(const GWKVoxelGrid& grid, void* g, const void* s, float st, float w, bool par) {
  switch (grid.bitDepth) {
    case BD_INT8:
      SmoothPass((int8_t*)g, (const int8_t*)s, grid.res, grid.sliceStride, st, w, par);
      break;
    case BD_HALF:
      SmoothPass((half*)g, (const half*)s, grid.res, grid.sliceStride, st, w, par);
      break;
    default:
      SmoothPass((float*)g, (const float*)s, grid.res, grid.sliceStride, st, w, par);
      break;
  }
}

// The passes without a modifier, starting from `first` (the voxels, or a block of
// the same size). Each pass reads what the one before wrote and writes the voxels or
// the scratch by turns, so that the last writes the voxels: no copy between passes,
// one at the start when the voxels are both the first pass's source and target. The
// keys are tested before every pass; a cancel leaves the last full pass (or first)
// in the voxels. Without passes only the key tests run.
int32_t PlainPasses(GWKVoxelGrid& g, const void* first, void* scratch, float st,
                    int32_t iterations, bool userAbort, bool passes, bool par) {
  const int64_t size = (int64_t)g.bitDepth * g.voxelCount;
  const float w = 1.0f / (6.0f * st + 1.0f);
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
      switch (bitDepth) {
        case BD_INT8: SmoothModifiedPass(*this, (const int8_t*)scratch, strength, modifier, lo, hi); break;
        case BD_HALF: SmoothModifiedPass(*this, (const half*)scratch, strength, modifier, lo, hi); break;
        default: SmoothModifiedPass(*this, (const float*)scratch, strength, modifier, lo, hi); break;
      }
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
