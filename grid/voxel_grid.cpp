#include "grid/voxel_grid.h"

#include <omp.h>

#include <cmath>
#include <cstdio>

#include "core/copy_bytes.h"

namespace {


// Init kinds.
constexpr int32_t kInitCreate = 0;
constexpr int32_t kInitClear = 1;
constexpr int32_t kInitFill = 2;
constexpr int32_t kInitResample = 3;

bool ValidBitDepth(int32_t bd) { return bd == BD_INT8 || bd == BD_HALF || bd == BD_FLOAT; }

void CopyName(char* dst, const char* src) {
  dst[0] = 0;
  if (src) std::snprintf(dst, sizeof(GWKVoxelGrid::name), "%s", src);
}

// Resolution, strides, storage, name and placement of src.
void CopyHeader(GWKVoxelGrid& dst, const GWKVoxelGrid& src) {
  for (int a = 0; a < 3; ++a) {
    dst.res[a] = src.res[a];
    dst.minCorner[a] = src.minCorner[a];
    dst.maxCorner[a] = src.maxCorner[a];
  }
  dst.sliceStride = src.sliceStride;
  dst.voxelCount = src.voxelCount;
  dst.bitDepth = src.bitDepth;
  std::memcpy(dst.name, src.name, sizeof(dst.name));
  dst.cellSize = src.cellSize;
  dst.invCellSize = src.invCellSize;
}

// Rounds half away from zero; false for NaN or a value outside int32.
bool RoundToInt32(double v, int32_t* out) {
  double r = v > 0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5);
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) return false;
  *out = (int32_t)r;
  return true;
}

// Copies the voxels of src into dst converted from storage S to storage D, over one
// contiguous block of the index range per thread.
template <class D, class S, class Conv>
void ConvertLoop(D* dst, const S* src, int64_t n, bool par, Conv conv) {
  int nt = par ? omp_get_max_threads() : 1;
#pragma omp parallel for schedule(static) if (par) num_threads(nt)
  for (int64_t i = 0; i < n; ++i) dst[i] = conv(src[i]);
}

void ConvertVoxels(GWKVoxelGrid& dst, const GWKVoxelGrid& src, bool par) {
  const int64_t n = dst.voxelCount;
  const void* s = src.data;
  void* d = dst.data;
  switch (dst.bitDepth * 8 + src.bitDepth) {
    case BD_INT8 * 8 + BD_HALF:
      ConvertLoop((int8_t*)d, (const half*)s, n, par,
                  [](half v) { return VoxelStoreI8(VoxelReadF16(v)); });
      break;
    case BD_INT8 * 8 + BD_FLOAT:
      ConvertLoop((int8_t*)d, (const float*)s, n, par, [](float v) { return VoxelStoreI8(v); });
      break;
    case BD_HALF * 8 + BD_INT8:
      ConvertLoop((half*)d, (const int8_t*)s, n, par,
                  [](int8_t v) { return VoxelStoreF16((float)v); });
      break;
    case BD_HALF * 8 + BD_FLOAT:
      ConvertLoop((half*)d, (const float*)s, n, par, [](float v) { return VoxelStoreF16(v); });
      break;
    case BD_FLOAT * 8 + BD_INT8:
      ConvertLoop((float*)d, (const int8_t*)s, n, par, [](int8_t v) { return (float)v; });
      break;
    case BD_FLOAT * 8 + BD_HALF:
      ConvertLoop((float*)d, (const half*)s, n, par, [](half v) { return VoxelReadF16(v); });
      break;
    default:  // same storage
      CopyBytes(d, s, n * dst.bitDepth, par);
      break;
  }
}

}  // namespace

GWKVoxelGrid::GWKVoxelGrid()
    : tracker(GWKMemTrackerOn()),
      data(nullptr),
      res{0, 0, 0},
      sliceStride(0),
      voxelCount(0),
      bitDepth(0),
      name{},
      cellSize(0),
      invCellSize(0),
      minCorner{0, 0, 0},
      maxCorner{0, 0, 0},
      parallelThreshold(0),
      parallelMode(0),
      levels(nullptr),
      levelCount(0) {}

GWKVoxelGrid::~GWKVoxelGrid() { Clear(); }

bool GWKVoxelGrid::IsParallel() const {
  if (parallelMode == 1) return true;
  if (parallelMode == 0) return false;
  return data != nullptr && parallelThreshold >= 2 && voxelCount >= parallelThreshold;
}

void GWKVoxelGrid::Clear() {
  int64_t threshold = parallelThreshold;
  int32_t mode = parallelMode;
  FreeLevels();
  GWKFreeBytes(&tracker, &data);
  tracker.Reset();
  res[0] = res[1] = res[2] = 0;
  sliceStride = 0;
  voxelCount = 0;
  bitDepth = 0;
  name[0] = 0;
  cellSize = 0;
  invCellSize = 0;
  for (int a = 0; a < 3; ++a) minCorner[a] = maxCorner[a] = 0;
  parallelThreshold = threshold;
  parallelMode = mode;
}

int32_t GWKVoxelGrid::Create(const int32_t r[3], int32_t bd, const char* nm, bool clear,
                             bool headerOnly) {
  // Same resolution and storage: keep the block, reset the box.
  if (data && !headerOnly && r[0] == res[0] && r[1] == res[1] && r[2] == res[2] &&
      bd == bitDepth) {
    CopyName(name, nm);
    cellSize = invCellSize = 1;
    for (int a = 0; a < 3; ++a) {
      minCorner[a] = 0;
      maxCorner[a] = (float)res[a];
    }
    if (clear) Fill(0.0f, nullptr);
    return ERR_NONE;
  }

  Clear();
  if (r[0] <= 0 || r[1] <= 0 || r[2] <= 0 || !ValidBitDepth(bd)) return ERR_ILLEGAL_PARAM;
  // Refuse resolutions whose voxel count or byte size does not fit before allocating.
  int64_t slice, count, bytes;
  if (!GWKByteSize(r[0], r[1], &slice) || !GWKByteSize(slice, r[2], &count) ||
      !GWKByteSize(count, bd, &bytes))
    return ERR_ILLEGAL_PARAM;
  if (!headerOnly) {
    int32_t err = GWKAllocBytes(&tracker, &data, bytes, false);
    if (err != ERR_NONE) return err;
  }

  for (int a = 0; a < 3; ++a) res[a] = r[a];
  sliceStride = slice;
  voxelCount = count;
  bitDepth = bd;
  CopyName(name, nm);
  cellSize = invCellSize = 1;
  for (int a = 0; a < 3; ++a) {
    minCorner[a] = 0;
    maxCorner[a] = (float)res[a];
  }
  if (clear && !headerOnly) Fill(0.0f, nullptr);
  return ERR_NONE;
}

void SnapToLattice(float point[3], double step, bool cellCentre) {
  if (!(step > 0)) return;
  double inv = 1.0 / step;
  for (int a = 0; a < 3; ++a) {
    double p = point[a];
    if (cellCentre) {
      point[a] = (float)((std::floor(p * inv) + 0.5) * step);
    } else {
      double q = p * inv;
      // Halves away from zero; the integer is kept in double so that a point
      // beyond the 32-bit lattice range is not converted out of range.
      double n = q > 0 ? std::trunc(q + 0.5) : std::trunc(q - 0.5);
      point[a] = (float)(n * step);
    }
  }
}

int32_t GWKVoxelGrid::SetBounds(const float cornerA[3], const float cornerB[3]) {
  if (res[0] <= 0 || res[1] <= 0 || res[2] <= 0) return ERR_NONE;
  float lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    lo[a] = cornerA[a] < cornerB[a] ? cornerA[a] : cornerB[a];
    hi[a] = cornerA[a] < cornerB[a] ? cornerB[a] : cornerA[a];
  }
  double mean = ((double)(hi[0] - lo[0]) / res[0] + (double)(hi[1] - lo[1]) / res[1] +
                 (double)(hi[2] - lo[2]) / res[2]) /
                3.0;
  SnapToLattice(lo, mean, false);
  cellSize = (float)mean;
  invCellSize = cellSize > 0 ? 1.0f / cellSize : 0.0f;
  for (int a = 0; a < 3; ++a) {
    minCorner[a] = lo[a];
    maxCorner[a] = (float)res[a] * cellSize + minCorner[a];
  }
  return ERR_NONE;
}

int32_t GWKVoxelGrid::Init(const float cornerA[3], const float cornerB[3], float cs, int32_t bd,
                           const char* nm, int32_t kind, float fillValue, int32_t interpolation,
                           bool headerOnly) {
  if (!(cs > 0)) {
    Clear();
    return ERR_CELL_SIZE;
  }
  float lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    lo[a] = cornerA[a] < cornerB[a] ? cornerA[a] : cornerB[a];
    hi[a] = cornerA[a] < cornerB[a] ? cornerB[a] : cornerA[a];
  }
  SnapToLattice(lo, cs, false);
  SnapToLattice(hi, cs, false);
  int32_t n[3];
  for (int a = 0; a < 3; ++a) {
    // A count that is NaN or beyond int32 (a tiny cell over a huge box) is refused
    // before the conversion.
    if (!RoundToInt32(((double)hi[a] - (double)lo[a]) * (1.0 / (double)cs), &n[a])) {
      Clear();
      return ERR_ILLEGAL_PARAM;
    }
    if (n[a] < 1) n[a] = 1;
    hi[a] = (float)n[a] * cs + lo[a];
  }

  if (kind == kInitResample) {
    if (headerOnly) {
      Clear();
      return ERR_ILLEGAL_COMBINATION;
    }
    if (data) {
      if (cellSize == cs && res[0] == n[0] && res[1] == n[1] && res[2] == n[2] &&
          minCorner[0] == lo[0] && minCorner[1] == lo[1] && minCorner[2] == lo[2] &&
          maxCorner[0] == hi[0] && maxCorner[1] == hi[1] && maxCorner[2] == hi[2])
        return ERR_NONE;
      // Resample into a fresh grid with the same policy, then take it over.
      GWKVoxelGrid tmp;
      tmp.parallelThreshold = parallelThreshold;
      tmp.parallelMode = parallelMode;
      int32_t err = tmp.Init(lo, hi, cs, bd, nm, kInitClear, 0.0f, interpolation, false);
      if (err == ERR_NONE)
        err = tmp.Combine(*this, 1.0f, CombineOp::Lerp, interpolation, false, 0.0f);
      Clear();
      if (err != ERR_NONE) return err;  // tmp clears itself
      tracker = tmp.tracker;
      data = tmp.data;
      CopyHeader(*this, tmp);
      parallelThreshold = tmp.parallelThreshold;
      parallelMode = tmp.parallelMode;
      // The block now belongs to this grid; tmp must not free it.
      tmp.data = nullptr;
      tmp.tracker = GWKMemTrackerOn();
      return ERR_NONE;
    }
    kind = kInitClear;
  }

  int32_t err;
  switch (kind) {
    case kInitCreate: err = Create(n, bd, nm, false, headerOnly); break;
    case kInitClear: err = Create(n, bd, nm, true, headerOnly); break;
    case kInitFill:
      err = Create(n, bd, nm, false, headerOnly);
      if (err == ERR_NONE && data) Fill(fillValue, nullptr);
      break;
    default:
      Clear();
      return ERR_ILLEGAL_PARAM;
  }
  if (err != ERR_NONE) {
    Clear();
    return err;
  }
  cellSize = cs;
  invCellSize = cs > 0 ? 1.0f / cs : 0.0f;
  for (int a = 0; a < 3; ++a) {
    minCorner[a] = lo[a];
    maxCorner[a] = hi[a];
  }
  return ERR_NONE;
}

int32_t GWKVoxelGrid::Copy(const GWKVoxelGrid& source) {
  if (!source.data) {
    Clear();
    return ERR_ILLEGAL_PARAM;
  }
  if (!data || res[0] != source.res[0] || res[1] != source.res[1] || res[2] != source.res[2] ||
      bitDepth != source.bitDepth) {
    Clear();
    int32_t err = GWKAllocBytes(&tracker, &data, source.voxelCount * source.bitDepth, false);
    if (err != ERR_NONE) return err;
  }
  CopyHeader(*this, source);
  ConvertVoxels(*this, source, IsParallel());

  int32_t err = BuildLevels(source.levelCount, false);
  if (err != ERR_NONE) {
    Clear();
    return err;
  }
  return ERR_NONE;
}

int32_t GWKVoxelGrid::ConvertFrom(GWKVoxelGrid& source) {
  int32_t err = ERR_NONE;
  if (!data || !source.data)
    err = ERR_INVALID_STATE;
  else if (res[0] != source.res[0] || res[1] != source.res[1] || res[2] != source.res[2])
    err = ERR_RES_MISMATCH;
  else
    ConvertVoxels(*this, source, IsParallel());
  source.Clear();
  return err;
}
