// Base class of plug-in (and built-in) dependency nodes.
#pragma once

#include <maya/MObject.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

class MPlug;
class MDataBlock;

namespace standin {
struct NodeRec;
}

class MPxNode {
 public:
  enum Type {
    kDependNode = 0,
    kLocatorNode,
    kDeformerNode,
    kManipContainer,
    kSurfaceShape,
    kFieldNode,
    kEmitterNode,
    kSpringNode,
    kIkSolverNode,
    kHardwareShader,
    kHwShaderNode,
    kTransformNode,
    kObjectSet,
    kFluidEmitterNode,
    kImagePlaneNode,
    kParticleAttributeMapperNode,
    kCameraSetNode,
    kConstraintNode,
    kManipulatorNode,
    kMotionPathNode,
    kClientDeviceNode,
    kThreadedDeviceNode,
    kAssembly,
    kSkinCluster,
    kGeometryFilter,
    kBlendShape,
    kLast
  };

  MPxNode();
  virtual ~MPxNode();
  // Called once after the creator, when the node is in the graph.
  virtual void postConstructor();
  // Computes plug; the default knows no plug (kUnknownParameter).
  virtual MStatus compute(const MPlug& plug, MDataBlock& dataBlock);
  virtual MTypeId typeId() const;
  virtual MString typeName() const;
  virtual MString name() const;
  virtual Type type() const { return kDependNode; }
  MObject thisMObject() const;

  // Only while the host runs the initializer of the type being registered.
  static MStatus addAttribute(const MObject& attr);
  static MStatus attributeAffects(const MObject& whenChanges, const MObject& isAffected);

  // Stand-in: the graph node this object belongs to.
  standin::NodeRec* standinNode() const { return node_; }

 private:
  friend struct standin::NodeRec;
  standin::NodeRec* node_;
  MPxNode(const MPxNode&) = delete;
  MPxNode& operator=(const MPxNode&) = delete;
};
