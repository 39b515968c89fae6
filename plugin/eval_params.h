#pragma once
// The per-evaluation state of the mesher node: every attribute value read by
// compute, the connected input nodes with one settings record each, the thread
// count and the UVW volume matrices. compute owns one EvalParams per call;
// createMesh, the gathering and the UVW stage only read it.
#include <maya/MDataBlock.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MStatus.h>

#include <cstdint>

#include "mesher/mesher.h"
#include "core/math/vec_math.h"

class GWKGeometry;
class qoM5;

// Settings of one connected input: the motion-plot part and the filament part,
// each a record of its own so that a point can point at either.
struct InputSettings {
  MotionPlotSettings motionPlot;
  FilamentSettings filament;

  InputSettings() { Reset(); }
  // Writes the defaults of both parts (the engine's own defaults).
  void Reset() {
    motionPlot.Reset();
    filament.Reset();
  }
};

struct EvalParams {
  int32_t multithreaded;   // 1 when "Multithreaded" is on, else 0
  int32_t threadCount;     // threads of compute's parallel region; at least 1
  bool interactive;        // the host runs interactively (a progress window may be shown)
  double frame;            // current time in its own unit: the frame number
  double framesPerSecond;  // 1 / secondsPerFrame
  double secondsPerFrame;  // seconds of one unit of the current time unit; 1.0 when not > 0
  GWKGeometry* result;     // owned; the run's result, created empty (null if that failed)
  MObject* inputs;         // owned, inputCapacity entries: connected input nodes, element order
  InputSettings* inputSettings;  // owned, inputCapacity entries: one record per entry of inputs
  int32_t inputCount;            // entries used in inputs and inputSettings (<= inputCapacity)
  int32_t inputCapacity;         // entries allocated in inputs and inputSettings
  GWKMatrix4* volumeMatrices;    // owned, volumeCapacity entries: inverted UVW volume matrices
  int32_t volumeCount;           // entries used in volumeMatrices (<= volumeCapacity)
  int32_t volumeCapacity;        // entries allocated in volumeMatrices
  // m_fcPath or m_fcFilename was longer than its field: the field is left empty and
  // the cache stage fails with code 7 instead of using a cut name.
  bool cacheSettingsInvalid;

  // One field per mesher attribute, named by its long name, in creation order.
  // The UVW volume matrices live in volumeMatrices.
  // --- main switches and scales
  bool m_mnActive;                // "Active": off meshes nothing (or keeps the old mesh)
  bool m_mnProgressBar;           // "Progress Bar": cleared when no window can be shown
  int32_t m_mnAlgorithm;          // "Algorithm": 10 marching cubes, 15 marching tetrahedrons
  bool m_mnUseGroupIDs;           // "Use Group IDs"
  float m_mnIsolevel;             // "Isolevel"
  float m_mnLevelOfDetail;        // "Level of Detail"
  float m_mnMultiplierIsofactor;  // "Isofactor Multiplier"
  float m_mnMultiplierRadius;     // "Radius Multiplier"
  float m_mnMultiplierFalloff;    // "Falloff Multiplier"

  // --- mesh smoothing
  bool m_smEnable;              // "Active"
  float m_smIterations;         // "Iterations"
  float m_smShrinkConvex;       // "Convex Shrink"
  float m_smShrinkNeutral;      // "Neutral Shrink"
  float m_smShrinkConcave;      // "Concave Shrink"
  float m_smAngleConvex;        // "Convex Angle"
  float m_smAngleNeutral;       // "Neutral Angle"
  float m_smAngleConcave;       // "Concave Angle"
  int32_t m_smNumRecalcAngles;  // "Num recalculate Angles"

  // --- position denoising
  bool m_dnEnable;                   // "Active"
  float m_dnStrength;                // "Strength"
  float m_dnWeightGamma;             // "Weight Gamma"
  int32_t m_dnMaxNeighbors;          // "Max Neighbors"
  float m_dnRelativeCutoffDistance;  // "Cutoff Distance"

  // --- PCA shaping of the points
  bool m_lsEnable;                   // "Active"
  float m_lsWeightGamma;             // "Weight Gamma"
  int32_t m_lsMaxNeighbors;          // "Max Neighbors"
  float m_lsRelativeCutoffDistance;  // "Cutoff Distance"
  float m_lsWeightThreshold;         // "Weight Threshold"
  float m_lsSclAdjStretchMin;        // "Stretch Limit Min"
  float m_lsSclAdjStretchMax;        // "Stretch Limit Max"
  int32_t m_lsMeanMode;              // "Mean Mode"

  // --- liquid filaments (mesher-wide; combined per input)
  bool m_lfEnable;     // "Active"
  float m_lfDetail;    // "Detail Multiplier"
  float m_lfDistance;  // "Distance Multiplier"

  // --- motion plotting (mesher-wide; combined per input)
  bool m_mpEnable;          // "Active"
  float m_mpSpeed;          // "Speed"
  float m_mpOffset;         // "Offset"
  float m_mpCompensate;     // "Compensate"
  float m_mpLevelOfDetail;  // "Level of Detail"

  // --- data carried onto the result
  int16_t m_dtDataTransferMode;              // "Transfer Mode": -1 automatic .. 3 ultra strict
  bool m_dtCalcColors;                       // "Calculate Colors"
  bool m_dtCalcMotions;                      // "Calculate Motions"
  float m_dtScaleMotionsSim;                 // "(Sim.) Scale Motions"
  float m_dtScaleMotionsCache;               // "(Cache) Scale Motions"
  bool m_dtStoreMotionsInColorSet;           // "Store Motions in Color Set"
  bool m_dtCalcNormals;                      // "Calculate Normals"
  float m_dtNormalDelta;                     // "Delta"
  float m_dtNormalBlurStrength;              // "Strength"
  int32_t m_dtNormalBlurIterations;          // "Iterations"
  int32_t m_dtNormalPnMode;                  // "Mode"
  float m_dtNormalPnStrength;                // "Strength"
  float m_dtNormalPnWeightGamma;             // "Weight Gamma"
  int32_t m_dtNormalPnMinNeighbors;          // "Min Neighbors"
  int32_t m_dtNormalPnMaxNeighbors;          // "Max Neighbors"
  float m_dtNormalPnWeightCutoff;            // "Search Distance (0: AUTO)"
  float m_dtNormalPnRelativeBumpHeight;      // "Relative Bump Height"
  float m_dtNormalPnRelativeBumpLowCut;      // "Relative Bump Low-Cut"
  int32_t m_dtNormalPnBlurWeightIterations;  // "Blur Weights"
  bool m_dtNormalPnStoreWeightsInColor;      // "Store Weights in Color for Debugging"
  bool m_dtCalcUVWs;                         // "Calculate UVWs"
  bool readUVWs;  // cache mode Read: the value of m_dtCalcUVWs, which is then cleared
  int32_t m_dtUVWsInitStartFrame;      // "Init. Start Frame"
  int32_t m_dtUVWsInitMode;            // "Init. Mode"
  float m_dtUVWsInitMotionScale;       // "Init. Motion Scale"
  bool m_dtUVWsInitUseVolumes;         // "Use Init. Volumes": cleared without strength or volumes
  float m_dtUVWsInitVolStrength;       // "Init. Volume Strength"
  int32_t m_dtUVWsInitVolFalloffType;  // "Init. Volume Falloff"
  float m_dtUVWsInitMatrix4f[16];      // "UVW Initialization Matrix": inverted, row-major; identity
                                       // unless connected

  // --- file caching
  int32_t m_fcMode;                // "Mode": 0 no caching, 1 simulate and write, 2 read
  bool m_fcDontSetMayaMesh;        // "Don't set Maya Mesh": only kept in mode 1
  bool m_fcXSIcompatibleMotionsR;  // "Softimage compatible Motions (Read)"
  bool m_fcXSIcompatibleMotionsW;  // "Softimage compatible Motions (Write)"
  char m_fcPath[1024];     // "Path": trailing separators removed (never the first character)
  char m_fcFilename[257];  // "Filename"
  int32_t m_fcFileformat;  // "Fileformat"

  // --- advanced settings
  bool m_adRoEnable;                    // "Mesh Region only"
  float m_adRoMinX;                     // "MinX"
  float m_adRoMinY;                     // "MinY"
  float m_adRoMinZ;                     // "MinZ"
  float m_adRoMaxX;                     // "MaxX"
  float m_adRoMaxY;                     // "MaxY"
  float m_adRoMaxZ;                     // "MaxZ"
  float m_adBiStrength;                 // "Strength"
  int32_t m_adBiIterations;             // "Iterations"
  bool m_adGfFixDoubleEdges;            // "Fix double Edges"
  bool m_adGfFixNonManifoldEdges;       // "Fix non-manifold Edges"
  bool m_adGfCloseHoles;                // "Close Holes"
  float m_adGfCloseHolesMaxSize;        // "Hole's max Size (-1: OFF)"
  int32_t m_adGfCloseHolesMaxVertices;  // "Hole's max. Vertices"
  bool m_adGfTriangulateFivePlus;       // "Triangulate 5+ Polygons"
  bool m_adQuEnable;                    // "Enable"
  float m_adQuIncidenceAngle;           // "Incidence Angle"
  float m_adQuMaxCornerRightAngleDev;   // "Max Corner Right Angle Deviation"
  bool m_adRiEnable;                    // "Enable"
  bool m_adRiConsiderPolygonAreas;      // "Consider Polygon Areas"
  bool m_adPrLRCtrlCancels;             // "Enable Abortion through L+R Ctrl Keys"
  bool m_adPrKeepMeshOnDisable;         // "Keep Mesh when deactivating the Node"
  bool m_adPrVerbose;                   // "Verbose"

  // --- expert settings
  bool m_exTtMultithreaded;        // "Multithreaded": also in `multithreaded`
  int32_t m_exTtTileSize;          // "Tile Size"
  int32_t m_exTtTileBorder;        // "Tile Border"
  float m_exGcPass1Strength;       // "Pass 1 - Strength"
  int32_t m_exGcPass2OctreeDepth;  // "Pass 2 - Octree Depth"
  int32_t m_exDgDebugGeo;          // "Mode"
  bool m_exDgBeep;                 // "Active"
  int32_t m_exDgBeepFrequency;     // "Frequency"
  int32_t m_exDgBeepLength;        // "Length (ms)"
  int32_t m_exPrOnError;           // "On Error"
  bool m_exPrVerboseDebug;         // "Verbose (Debug)"

  // --- debug values (no effect)
  bool m_dbBool;     // "Boolean (Debug)"
  int32_t m_dbLong;  // "Integer (Debug)"
  float m_dbFloat;   // "Float (Debug)"

  // Zeroes everything, then creates `result` empty (nothrow; null on failure).
  EvalParams();
  // Frees inputs, inputSettings, volumeMatrices; clears and deletes result.
  ~EvalParams();
  EvalParams(const EvalParams&) = delete;
  EvalParams& operator=(const EvalParams&) = delete;

  // Allocates inputs and inputSettings with n entries each (inputCount 0).
  // False when either allocation fails (nothing is kept then).
  bool AllocInputs(int32_t n);
  // Allocates n zeroed volume matrices (volumeCount 0). False on failure.
  bool AllocVolumes(int32_t n);
};

// Fills `settings` for the input node `node` (its index among the connected
// inputs) from the node's plugs combined with the mesher values in params.
// A plug the node lacks keeps its default; an unattachable node keeps all.
void ReadInputSettings(const MObject& node, int32_t index, const EvalParams& params,
                       InputSettings* settings);

// Body of a parallel region: stores the region's team size in threadCount with
// one atomic write (every thread writes the same value).
void CountThreads(EvalParams& params);

// compute's reading, everything before the output is produced: time, attributes,
// cache-mode rules, the connected inputs and their settings, threads, the UVW
// matrices. Shows its own error and returns failure on the first failed host call.
MStatus ReadEvalParams(qoM5& node, const MPlug& plug, MDataBlock& data, EvalParams& params);
