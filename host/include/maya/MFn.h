// Function-set type numbers of host objects. The node and data numbers that
// scenes and plug-ins compare against are the host's.
#pragma once

class MFn {
 public:
  enum Type {
    kInvalid = 0,
    kBase = 1,
    kNamedObject = 2,
    kDependencyNode = 4,
    kAttribute = 5,
    kNumericAttribute = 6,
    kEnumAttribute = 7,
    kTypedAttribute = 8,
    kMatrixAttribute = 9,
    kCompoundAttribute = 10,
    kDagNode = 107,
    kTransform = 110,
    kShape = 248,
    kNurbsCurve = 267,
    kLocator = 281,
    kMesh = 296,
    kParticle = 311,
    kSet = 459,
    kShadingEngine = 320,
    kTime = 510,
    kPluginDependNode = 455,
    kData = 574,
    kStringData = 575,
    kMatrixData = 576,
    kMeshData = 587,
    kNurbsCurveData = 588,
    kNumericData = 589,
    kPluginObject = 590,
    kNParticle = 999,
    kLast = 1200
  };
};
