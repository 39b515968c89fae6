/*
 * Declares the node in two halves: a static one with the type id, the factory, initialize and the
 * attribute handles, and a per-node one made up of compute and the guv mesh. initialize has to run
 * before a node is used, because plugs are addressed through the handles it fills. guv carries
 * state from one evaluation to the next: the UVW stage looks up the earlier surface in it and then
 * replaces it with the current mesh, so the UVWs of a frame can depend on what was evaluated
 * before.
 */
#pragma once
// The mesher node: one dependency node that carries every setting of a meshing
// run as an attribute, takes the input nodes on inObject and delivers the
// polygon mesh on outMesh.
#include <maya/MDataBlock.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MPxNode.h>
#include <maya/MStatus.h>
#include <maya/MTypeId.h>

// A forward declaration is enough because the class holds only a pointer; code that deletes guv or
// looks inside it must include geometry/geometry.h.
class GWKGeometry;

class qoM5 : public MPxNode {
 public:
  // Does not report a failed allocation itself; guv being null is the only sign of it.
  qoM5();
  // Virtual through MPxNode, so guv is released even when the host deletes the node by a base
  // class pointer.
  ~qoM5() override;
  // Maya calls this when an out-of-date output is requested, not once per frame, so guv holds the
  // mesh of the last evaluation that rebuilt it, whichever frame that was.
  MStatus compute(const MPlug& plug, MDataBlock& data) override;

  // Host-facing factory: a new node, or null when memory ran out.
  static void* creator();
  // Creates the attributes in creation order and declares what they affect.
  static MStatus initialize();

  // Registering and deregistering the node type must use the same id, so both should take it from
  // here.
  static MTypeId id;

  // One handle per attribute, named by its long name, in creation order.
  static MObject inObject;
  // kQoM5Attrs singles this output out beside its row list, so a second output would take more
  // than another row.
  static MObject outMesh;
  static MObject m_mnActive;
  static MObject m_mnProgressBar;
  static MObject m_mnAlgorithm;
  static MObject m_mnUseGroupIDs;
  static MObject m_mnIsolevel;
  static MObject m_mnLevelOfDetail;
  static MObject m_mnMultiplierIsofactor;
  static MObject m_mnMultiplierRadius;
  static MObject m_mnMultiplierFalloff;
  static MObject m_smEnable;
  static MObject m_smIterations;
  static MObject m_smShrinkConvex;
  static MObject m_smShrinkNeutral;
  static MObject m_smShrinkConcave;
  static MObject m_smAngleConvex;
  static MObject m_smAngleNeutral;
  static MObject m_smAngleConcave;
  static MObject m_smNumRecalcAngles;
  static MObject m_dnEnable;
  static MObject m_dnStrength;
  static MObject m_dnWeightGamma;
  static MObject m_dnMaxNeighbors;
  static MObject m_dnRelativeCutoffDistance;
  static MObject m_lsEnable;
  static MObject m_lsWeightGamma;
  static MObject m_lsMaxNeighbors;
  static MObject m_lsRelativeCutoffDistance;
  static MObject m_lsWeightThreshold;
  static MObject m_lsSclAdjStretchMin;
  static MObject m_lsSclAdjStretchMax;
  static MObject m_lsMeanMode;
  static MObject m_lfEnable;
  static MObject m_lfDetail;
  static MObject m_lfDistance;
  static MObject m_mpEnable;
  static MObject m_mpSpeed;
  static MObject m_mpOffset;
  static MObject m_mpCompensate;
  // Goes into each input's settings as it is; unlike speed, offset and compensation, it is not
  // combined with a plug of the input.
  static MObject m_mpLevelOfDetail;
  static MObject m_dtDataTransferMode;
  static MObject m_dtCalcColors;
  static MObject m_dtCalcMotions;
  static MObject m_dtScaleMotionsSim;
  static MObject m_dtScaleMotionsCache;
  static MObject m_dtStoreMotionsInColorSet;
  static MObject m_dtCalcNormals;
  static MObject m_dtNormalDelta;
  static MObject m_dtNormalBlurStrength;
  static MObject m_dtNormalBlurIterations;
  static MObject m_dtNormalPnMode;
  static MObject m_dtNormalPnStrength;
  static MObject m_dtNormalPnWeightGamma;
  static MObject m_dtNormalPnMinNeighbors;
  static MObject m_dtNormalPnMaxNeighbors;
  static MObject m_dtNormalPnWeightCutoff;
  static MObject m_dtNormalPnRelativeBumpHeight;
  static MObject m_dtNormalPnRelativeBumpLowCut;
  static MObject m_dtNormalPnBlurWeightIterations;
  static MObject m_dtNormalPnStoreWeightsInColor;
  static MObject m_dtCalcUVWs;
  // Compared with the current frame number, so it counts in timeline frames and not in evaluations
  // since the node was made.
  static MObject m_dtUVWsInitStartFrame;
  static MObject m_dtUVWsInitMode;
  static MObject m_dtUVWsInitMotionScale;
  static MObject m_dtUVWsInitUseVolumes;
  static MObject m_dtUVWsInitVolStrength;
  static MObject m_dtUVWsInitVolFalloffType;
  static MObject m_dtUVWsInitMatrix4f;
  // The UVW stage loops over a list of volume matrices; with an empty list nothing fresh is
  // blended in and the UVWs are purely transferred.
  static MObject m_dtUVWsInitVolMatrix4f;
  static MObject m_fcMode;
  static MObject m_fcDontSetMayaMesh;
  static MObject m_fcXSIcompatibleMotionsR;
  static MObject m_fcXSIcompatibleMotionsW;
  static MObject m_fcPath;
  static MObject m_fcFilename;
  static MObject m_fcFileformat;
  static MObject m_adRoEnable;
  static MObject m_adRoMinX;
  static MObject m_adRoMinY;
  static MObject m_adRoMinZ;
  static MObject m_adRoMaxX;
  static MObject m_adRoMaxY;
  static MObject m_adRoMaxZ;
  static MObject m_adBiStrength;
  static MObject m_adBiIterations;
  static MObject m_adGfFixDoubleEdges;
  static MObject m_adGfFixNonManifoldEdges;
  static MObject m_adGfCloseHoles;
  static MObject m_adGfCloseHolesMaxSize;
  static MObject m_adGfCloseHolesMaxVertices;
  static MObject m_adGfTriangulateFivePlus;
  static MObject m_adQuEnable;
  static MObject m_adQuIncidenceAngle;
  static MObject m_adQuMaxCornerRightAngleDev;
  static MObject m_adRiEnable;
  static MObject m_adRiConsiderPolygonAreas;
  static MObject m_adPrLRCtrlCancels;
  static MObject m_adPrKeepMeshOnDisable;
  static MObject m_adPrVerbose;
  static MObject m_exTtMultithreaded;
  static MObject m_exTtTileSize;
  static MObject m_exTtTileBorder;
  static MObject m_exGcPass1Strength;
  static MObject m_exGcPass2OctreeDepth;
  static MObject m_exDgDebugGeo;
  static MObject m_exDgBeep;
  static MObject m_exDgBeepFrequency;
  static MObject m_exDgBeepLength;
  static MObject m_exPrOnError;
  static MObject m_exPrVerboseDebug;
  static MObject m_dbBool;
  static MObject m_dbLong;
  static MObject m_dbFloat;

  // The previous evaluation's mesh (source of the UVW transfer); owned.
  // Null when it could not be allocated: compute then fails.
  GWKGeometry* guv;
};
