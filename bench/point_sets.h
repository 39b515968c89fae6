#pragma once
// Fixed point sets of the pipeline benchmarks.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/math/vec_math.h"
#include "geometry/geometry.h"
#include "mesher/mesher.h"

// n points scattered uniformly in a ball whose volume gives each point a cube of
// edge `spacing`; the same points for the same n.
inline std::vector<GWKVec3> BallOfPoints(long n, float spacing) {
  std::vector<GWKVec3> pts;
  pts.reserve((size_t)n);
  const double R = std::cbrt((double)n * 3.0 / (4.0 * 3.14159265358979)) * spacing;
  uint64_t s = 0x9E3779B97F4A7C15ull;
  auto next = [&s]() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return (double)(s >> 11) / 9007199254740992.0 * 2.0 - 1.0;
  };
  while ((long)pts.size() < n) {
    const double x = next(), y = next(), z = next();
    if (x * x + y * y + z * z <= 1.0)
      pts.emplace_back((float)(x * R), (float)(y * R), (float)(z * R));
  }
  return pts;
}

// Every post-processing step off (fix edges, close holes, smoothing,
// quadrangulation, PCA normals; with them the data transfer): the run that
// compares with a plain splat and extraction.
inline void SwitchPostProcessingOff(MesherSettings& s) {
  s.gfFixEdges = 0;
  s.gfCloseHoles = 0;
  s.smEnable = 0;
  s.quEnable = 0;
  s.pnMode = 0;
}

// The mesh the meshing engine makes of BallOfPoints(n, 1) (radius 1, falloff 1,
// on all threads), its settings first changed by configure. The caller owns it.
inline GWKGeometry* MeshBallOfPoints(long n, void (*configure)(MesherSettings&)) {
  const std::vector<GWKVec3> pts = BallOfPoints(n, 1.0f);
  float rad = 1.0f, fof = 1.0f, iso = 1.5f, opa = 1.0f;
  uint8_t typ = 3, mod = 2;
  GWKMesher m;
  m.threading = 1;
  configure(m.settings);
  m.pointInput.pos = const_cast<GWKVec3*>(pts.data());
  m.pointInput.posCount = (int32_t)pts.size();
  m.pointInput.SetShared(&rad, &fof, &typ, &mod, &iso, &opa);
  m.CheckAndFix(false, nullptr, nullptr, nullptr, nullptr);
  GWKGeometry* g = new GWKGeometry;
  g->threading = 1;
  if (m.BuildGeometry(*g) != 0) std::abort();
  return g;
}
