// Function set of a particle system (particle or nParticle shape): world positions,
// optional per-particle radius, velocity and rgb.
#pragma once

#include <maya/MDoubleArray.h>
#include <maya/MFnDagNode.h>
#include <maya/MVectorArray.h>

class MFnParticleSystem : public MFnDagNode {
 public:
  MFnParticleSystem() {}
  MFnParticleSystem(const MObject& object, MStatus* ReturnStatus = nullptr);
  MFn::Type type() const override { return MFn::kParticle; }
  MStatus setObject(const MObject& object) override;

  unsigned int count(MStatus* ReturnStatus = nullptr) const;
  void position(MVectorArray& positions) const;
  void radius(MDoubleArray& radii) const;
  void velocity(MVectorArray& velocities) const;
  bool hasRgb(MStatus* ReturnStatus = nullptr) const;
  bool hasRadius(MStatus* ReturnStatus = nullptr) const;
  void rgb(MVectorArray& colors) const;
};
