// MFnParticleSystem on particle and nParticle shapes. The per-particle arrays
// can be cut short by injection ("MFnParticleSystem::position", "radius",
// "velocity", "rgb"): the call then gives half of count, as a host with stale
// per-particle attributes can.
#include <maya/MFnParticleSystem.h>

#include "scene_internal.h"

using namespace standin;

namespace {

const char* kParticleFn = "MFnParticleSystem";

ParticleExt* SystemOf(const MObject& obj) {
  NodeRec* n = NodeOf(obj);
  if (!n || !n->HasFn(MFn::kParticle)) return nullptr;
  return dynamic_cast<ParticleExt*>(n->ext.get());
}

// Copies n entries of `per` values each into the array, n = count unless a
// fault cuts it short, or none when src holds fewer.
template <class Array, class Make>
void Fill(const MObject& obj, const char* method, const std::vector<double>& src, int per, Array& out, Make make) {
  out.clear();
  ParticleExt* p = SystemOf(obj);
  if (!p) return;
  unsigned int n = p->count;
  if (src.size() < (size_t)n * per) return;
  NodeRec* node = NodeOf(obj);
  if (ShouldFail(kParticleFn, method, node->name.c_str())) n /= 2;
  if (!out.setLength(n)) return;
  for (unsigned int i = 0; i < n; ++i) out[i] = make(&src[(size_t)i * per]);
}

MVector Vec(const double* d) { return MVector(d[0], d[1], d[2]); }
double Num(const double* d) { return d[0]; }

}  // namespace

MFnParticleSystem::MFnParticleSystem(const MObject& object, MStatus* ReturnStatus) {
  MStatus st = setObject(object);
  if (ReturnStatus) *ReturnStatus = st;
}

MStatus MFnParticleSystem::setObject(const MObject& object) {
  obj_ = MObject();
  NodeRec* n = NodeOf(object);
  if (!SystemOf(object)) return MS::kInvalidParameter;
  if (ShouldFail(kParticleFn, "setObject", n->name.c_str())) return MS::kFailure;
  obj_ = object;
  return MS::kSuccess;
}

unsigned int MFnParticleSystem::count(MStatus* ReturnStatus) const {
  MStatus st;
  NodeRec* n = SystemOf(obj_) ? NodeOf(obj_) : nullptr;
  Value* v = n ? EvalByName(n, "count", -1, &st) : nullptr;
  if (ReturnStatus) *ReturnStatus = v && st ? MS::kSuccess : MS::kFailure;
  return v && st && v->num > 0 ? (unsigned int)v->num : 0;
}

void MFnParticleSystem::position(MVectorArray& positions) const {
  ParticleExt* p = SystemOf(obj_);
  Fill(obj_, "position", p ? p->pos : std::vector<double>(), 3, positions, Vec);
}

void MFnParticleSystem::radius(MDoubleArray& radii) const {
  ParticleExt* p = SystemOf(obj_);
  // Without per-particle radii every particle has the default radius 1.
  std::vector<double> ones;
  if (p && p->radius.empty()) ones.assign(p->count, 1.0);
  Fill(obj_, "radius", p ? (p->radius.empty() ? ones : p->radius) : ones, 1, radii, Num);
}

void MFnParticleSystem::velocity(MVectorArray& velocities) const {
  ParticleExt* p = SystemOf(obj_);
  std::vector<double> zeros;
  if (p && p->vel.empty()) zeros.assign(3 * (size_t)p->count, 0.0);
  Fill(obj_, "velocity", p ? (p->vel.empty() ? zeros : p->vel) : zeros, 3, velocities, Vec);
}

bool MFnParticleSystem::hasRgb(MStatus* ReturnStatus) const {
  ParticleExt* p = SystemOf(obj_);
  if (ReturnStatus) *ReturnStatus = p ? MS::kSuccess : MS::kFailure;
  return p && !p->rgb.empty();
}

bool MFnParticleSystem::hasRadius(MStatus* ReturnStatus) const {
  ParticleExt* p = SystemOf(obj_);
  if (ReturnStatus) *ReturnStatus = p ? MS::kSuccess : MS::kFailure;
  return p && !p->radius.empty();
}

void MFnParticleSystem::rgb(MVectorArray& colors) const {
  ParticleExt* p = SystemOf(obj_);
  Fill(obj_, "rgb", p ? p->rgb : std::vector<double>(), 3, colors, Vec);
}
