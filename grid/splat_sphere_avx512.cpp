// The eight-lane voxel weights of SplatSphere built with AVX-512 where the compiler
// targets x86: the double work of all eight lanes in one vector, masks in mask
// registers. Elsewhere the AVX2 loop stands in. Nothing here may run before the
// processor is asked, so the file includes nothing with code of its own.
#include "grid/splat_sphere_setup.h"

#if defined(__AVX512F__) && defined(__AVX512VL__) && defined(__AVX512DQ__) && defined(__AVX512BW__)
#define QOM_SPLAT_LANES 8
#define QOM_SPLAT_AVX512 1
#define QOM_SPLAT_WEIGHTS SplatSphereWeightsAvx512
#define QOM_SPLAT_PLANE SplatSpherePlaneAvx512
#include "grid/splat_sphere_kernel.h"

extern const bool kSplatSphereBuiltAvx512 = true;
#else
bool SplatSphereWeightsAvx512(const sphere_splat::Sphere& s, SphereBatch* b) {
  return SplatSphereWeights8(s, b);
}

bool SplatSpherePlaneAvx512(const sphere_splat::Sphere& s, int32_t k0, int32_t k1,
                            SpherePlane* p) {
  return SplatSpherePlane8(s, k0, k1, p);
}

extern const bool kSplatSphereBuiltAvx512 = false;
#endif
