/*
 * Declares four node classes without per-instance fields: their members are static handles, a type
 * id and the functions the host calls. creator makes an instance, initialize fills the handles for
 * the whole type, and compute answers requests for outObject. A handle is a key shared by all
 * nodes of its type, while the values lie in each node's own data. No handle is usable before
 * initialize has succeeded.
 */
#pragma once
// The input nodes: each holds the per-input settings of one source object and
// the plug its geometry (or transform) is connected to. Their outObject carries
// only a constant tag to an element of the mesher node's inObject; the mesher
// node reads their plugs directly by these long names.
#include <maya/MDataBlock.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MPxNode.h>
#include <maya/MStatus.h>
#include <maya/MTypeId.h>

// Handles every input node type has (declared inside each class).
#define QOM5_INPUT_COMMON_ATTRS                                                          \
  static MObject outObject;                                                             \
  static MObject m_mnActive;                                                            \
  static MObject m_mnIsofactor;                                                         \
  static MObject m_mnRadius;                                                            \
  static MObject m_mnFalloff;                                                           \
  static MObject m_mnFalloffType;                                                       \
  static MObject m_mnDrawMode;                                                          \
  static MObject m_mnColor;                                                             \
  static MObject m_mnGroupID;                                                           \
  static MObject m_mpActive;                                                            \
  static MObject m_mpSpeed;                                                             \
  static MObject m_mpOffset;                                                            \
  static MObject m_mpCompRadFof;                                                        \
  static MObject m_lfActive;                                                            \
  static MObject m_lfSelf;                                                              \
  static MObject m_lfCaster;                                                            \
  static MObject m_lfReceiver;                                                          \
  static MObject m_lfDistance;                                                          \
  static MObject m_lfDetail;                                                            \
  static MObject m_lfThickness;                                                         \
  static MObject m_lfMeetingPoint;                                                      \
  static MObject m_lfNeighMode;                                                         \
  static MObject m_lfNeighMax;                                                          \
  static MObject m_lfNeighMaxFade;

// A locator or transform (one point).
class qoM5Null : public MPxNode {
 public:
  // The data block is valid only for the duration of the call, so neither it nor handles taken
  // from it may be kept.
  MStatus compute(const MPlug& plug, MDataBlock& data) override;
  // Returns void* because that is the signature Maya's node registration expects.
  static void* creator();
  // Returns kFailure as soon as one attribute cannot be made or linked to outObject.
  static MStatus initialize();
  static MTypeId id;
  static MObject inWorldMatrix;
  // Expanded in the public part because the row tables take the address of each handle from
  // outside the class. The macro is undefined at the end of the header, so including files never
  // see it.
  QOM5_INPUT_COMMON_ATTRS
};

// A NURBS curve.
class qoM5Curve : public MPxNode {
 public:
  MStatus compute(const MPlug& plug, MDataBlock& data) override;
  static void* creator();
  static MStatus initialize();
  static MTypeId id;
  // Not stored with the scene; the curve has to arrive through a connection.
  static MObject inWorldSpace;
  // 0 to 3, default 3, the value labelled "Use Curve and LOD".
  static MObject m_mnUse;
  // Labelled "LOD"; default 3, slider 0.5 to 10.
  static MObject m_mnStepsPerUnit;
  QOM5_INPUT_COMMON_ATTRS
};

// A polygon mesh.
class qoM5Polymesh : public MPxNode {
 public:
  MStatus compute(const MPlug& plug, MDataBlock& data) override;
  static void* creator();
  static MStatus initialize();
  static MTypeId id;
  static MObject inWorldMesh;
  // 0 to 3, default 2. Values 2 and 3 mean something else here than on a curve.
  static MObject m_mnUse;
  // Labelled "LOD" like the curve's m_mnStepsPerUnit, but on its own scale: default 15, slider 0.5
  // to 100.
  static MObject m_mnPointsPerSqrUnit;
  static MObject m_fsndActive;
  static MObject m_fsndDirectionX;
  static MObject m_fsndDirectionY;
  static MObject m_fsndDirectionZ;
  // Slider 0 to 180 for both angles, with defaults 20 and 60.
  static MObject m_fsndAngleStart;
  static MObject m_fsndAngleEnd;
  // Defaults run from 1 at the start to 0 at the end.
  static MObject m_fsndSizeMulStart;
  static MObject m_fsndSizeMulEnd;
  static MObject m_fsndLocalNormal;
  QOM5_INPUT_COMMON_ATTRS
};

// A particle or nParticle shape.
class qoM5Pointcloud : public MPxNode {
 public:
  MStatus compute(const MPlug& plug, MDataBlock& data) override;
  static void* creator();
  static MStatus initialize();
  static MTypeId id;
  // A plain integer with default 0, neither keyable nor given a slider range.
  static MObject inCount;
  static MObject m_mnUse;
  static MObject m_mnRadiusMulByPntSize;
  static MObject m_mnFalloffMulByPntSize;
  // Slider 0 to 1, default 1.
  static MObject m_mnColorFade;
  QOM5_INPUT_COMMON_ATTRS
};

#undef QOM5_INPUT_COMMON_ATTRS
