// The eight-lane voxel weights of SplatSphere, built with AVX2 where the compiler
// targets x86; elsewhere the four-lane loop stands in. Nothing here may run before
// the processor is asked, so the file includes nothing with code of its own.
#include "grid/splat_sphere_setup.h"

#ifdef __AVX2__
#define QOM_SPLAT_LANES 8
#define QOM_SPLAT_WEIGHTS SplatSphereWeights8
#define QOM_SPLAT_PLANE SplatSpherePlane8
#include "grid/splat_sphere_kernel.h"

extern const bool kSplatSphereBuiltWeights8 = true;
#else
bool SplatSphereWeights8(const sphere_splat::Sphere& s, SphereBatch* b) {
  return SplatSphereWeights4(s, b);
}

bool SplatSpherePlane8(const sphere_splat::Sphere& s, int32_t k0, int32_t k1, SpherePlane* p) {
  return SplatSpherePlane4(s, k0, k1, p);
}

extern const bool kSplatSphereBuiltWeights8 = false;
#endif
