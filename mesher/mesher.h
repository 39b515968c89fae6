#pragma once
// The meshing object: settings, per-point input and the callbacks through which
// the engine talks to its host. The host fills a GWKMesher, runs CheckAndFix and
// then BuildGeometry, and frees the point input it filled with PointInput::Free.
#include <cstdint>

#include "core/callbacks.h"
#include "core/mem_tracker.h"
#include "core/math/vec_math.h"

class GWKGeometry;
struct HlineArray;

enum class MesherAlgorithm : int16_t { MarchingCubes = 1, MarchingTetrahedrons = 2 };

enum class DebugGeo : uint8_t {
  Off = 0,
  LeavesOnlyReplace = 1,
  LeavesAndBordersReplace = 2,
  LeavesOnlyMerge = 3,
  LeavesAndBordersMerge = 4,
  PositionAsBoxes = 7,
};

// Centre of the PCA neighbourhood.
enum class MeanMode : int16_t { AutomaticMean = 0, PointPositionAsMean = 2 };

// Passes of the PCA normals of the post-processing.
enum class PcaNormalMode : int32_t { Disabled = 0, OnePass = 1, TwoPasses = 2, ThreePasses = 3 };

// Whether the filament links of a point are limited by their number or by their summed weight.
enum class NeighborFilter : int32_t { ByNumberOfNeighbors = 0, ByWeightOfNeighbors = 1 };

// Motion-plot settings of one point: its `mpp` entry, or `mpDefault`.
struct MotionPlotSettings {
  int32_t active;        // non-zero: the point is plotted along its velocity
  float levelOfDetail;   // splats per cell along the path (step = cell size / levelOfDetail)
  float speed;           // factor on the velocity; plotted length = |velocity x speed|
  float offset;          // shift of the path along the velocity, fraction of its length (-0.5..0.5)
  float compensation;    // how strongly radius and falloff shrink as the path grows (0..1)

  void Reset();
};

// Liquid-filament settings of one point: its `lfp` entry, or `lfDefault`.
struct FilamentSettings {
  uint8_t active;        // the point takes part in liquid filaments
  uint8_t self;          // starts filaments to points of its own input
  uint8_t caster;        // starts filaments to points of other inputs
  uint8_t receiver;      // points of other inputs may start filaments to it
  int32_t inputIndex;    // number of the input the point came from
  float distance;        // search reach, in point diameters
  float detail;          // density of the filament points
  float factor;          // opacity scale of every filament point; <= 0 starts none
  float thickness;       // radius and falloff scale of every filament point; <= 0 starts none
  float meetingPoint;    // how far a filament reaches toward its partner
  int32_t neighborFilter;  // NeighborFilter
  float neighborMax;       // number (or summed weight) of links that count fully
  float neighborMaxFade;   // over how much more the further links fade out

  void Reset();
  // Active with at least one direction flag.
  bool Starts() const { return active != 0 && (self != 0 || caster != 0 || receiver != 0); }
};

// Every meshing setting. Angles in degrees, sizes in world units unless cells or
// voxels are named. Reset() writes the defaults shown in the comments.
struct MesherSettings {
  int16_t algorithm;          // MesherAlgorithm: 1
  int16_t tileOverlapLists;   // 1: each tile visits only the points that reach into it
  float isolevel;             // 0.6: surface level in the density grid
  float levelOfDetail;        // 3: cells per unit length (cell size = 1 / levelOfDetail)
  int32_t tileSize;           // 48 cells: requested tile edge; BuildGeometry writes the size in effect
  int32_t tileBorder;         // 4 cells: extra cells on each side of a tile's grids
  int32_t splatRayAxis;       // -1: ray axis of oriented-shape splatting
  int32_t splatSubsamplesMin;  // 1: fewest sub-samples per axis
  int32_t splatSubsamplesMax;  // 3: most sub-samples per axis
  int32_t splatCoarseSize;     // 14 voxels: half-extent from which the fewest are used
  int32_t splatFineSize;       // 7 voxels: half-extent up to which the most are used
  uint8_t calcMotions;         // 0: splat velocities, give the vertices motions
  uint8_t calcColors;          // 0: splat colours, give the vertices colours
  uint8_t calcNormals;         // 1: vertex normals from the density gradient
  uint8_t motionPlotting;      // derived by CheckAndFix: some motion-plot setting is active
  float normalDelta;           // 1: central-difference step of the vertex normals, voxels
  float normalBlurStrength;    // 1: smoothing strength of the normal grid
  int32_t normalBlurIterations;  // 3: smoothing passes of the normal grid
  float dnStrength;            // 0: blend towards the denoised position (denoise off at 0)
  float dnWeightGamma;         // 1: exponent of the denoise neighbour weight
  int32_t dnMaxNeighbors;      // 256: capacity of each thread's denoise neighbour list
  float dnRelativeCutoffDistance;  // 2: denoise search radius relative to the point's size
  double lsWeightGamma;        // 0: above 0 the PCA step runs; exponent of its weight
  int32_t lsMaxNeighbors;      // 256: capacity of each thread's PCA neighbour list
  float lsRelativeCutoffDistance;  // 2: PCA search radius relative to the point's size
  float lsWeightThreshold;     // 1: neighbour weight at which the PCA shape applies fully
  int16_t lsMeanMode;          // MeanMode: 2
  int16_t lsAlignAxes;         // 1: principal axes signed along lsAxisA and lsAxisB
  GWKVec3 lsAxisA;             // (1, 0, 0)
  GWKVec3 lsAxisB;             // (0, 1, 0)
  int32_t lsStretchLimit;      // 1: apply the two stretch limits
  double lsSclAdjStretchMin;   // 0.2: least ratio of a shorter axis to the longest
  double lsSclAdjStretchMax;   // 1.5: largest scale of the longest axis
  GWKVec3 regionMin;           // (0, 0, 0): region box; the region step runs when any
  GWKVec3 regionMax;           // (0, 0, 0)  of the six values is not 0
  int32_t lfMaxNeighbors;      // 256: capacity of each thread's filament neighbour list
  FilamentSettings lfDefault;  // filament settings of points without a record
  MotionPlotSettings mpDefault;  // motion-plot settings of points without a record
  float biStrength;            // 1: smoothing strength of every channel grid
  int32_t biIterations;        // 2: smoothing passes of every channel grid
  float gcPass1Strength;       // 0.005 cells: weld distance inside tiles and across seams
  int32_t gcPass2OctreeDepth;  // 11: octree depth of the seam weld; below 8 it is skipped
  uint8_t allowSinglePoint;    // 0: a single point gives an empty result
  uint8_t debugGeo;            // DebugGeo: 0
  int16_t beepLength;          // 0 ms: beep at the end of a successful run
  int32_t beepFrequency;       // 0 Hz: both must be above 0
  int32_t dataTransferMode;    // -1 Automatic, 0 Ignore, 1 Tolerant, 2 Strict, 3 Ultra Strict
  int16_t gfFixEdges;          // 1: run the edge fix
  uint8_t gfFixNonManifoldEdges;  // 1: repair edges with more than two polygons
  uint8_t gfFixDoubleEdges;       // 1: repair edges both polygons run the same way
  int32_t gfCloseHoles;           // 1: close holes
  float gfCloseHolesMaxSize;      // 100
  uint8_t gfCloseHolesMaxVertices;  // 255: most corners of a hole that is closed
  int32_t smEnable;            // 1: smooth the mesh
  double smIterations;         // 20: passes (the fraction blends the last one)
  float smShrinkConvex;        // 0.333
  float smShrinkNeutral;       // 1
  float smShrinkConcave;       // 1
  float smAngleConvex;         // 5
  float smAngleNeutral;        // 0
  float smAngleConcave;        // -5
  int32_t smNumRecalcAngles;   // 10: how often the vertex angles are recomputed
  int32_t quEnable;            // 1: join triangle pairs into quads
  float quIncidenceAngle;      // 30: largest angle between the two triangles' normals
  float quMaxCornerRightAngleDev;  // 45: largest deviation of a quad corner from 90
  int32_t riEnable;            // 0: remove inward-facing islands
  int32_t riConsiderPolygonAreas;  // 0: weight that test by polygon areas
  int32_t pnMode;              // PcaNormalMode: 1
  float pnStrength;            // 1: blend of the PCA normals
  float pnWeightCutoff;        // 0: search distance; <= 0 derived by the pipeline
  float pnWeightGamma;         // 0.3
  int32_t pnMinNeighbors;      // 4
  int32_t pnMaxNeighbors;      // 512
  float pnRelativeBumpHeight;  // 0.15
  float pnRelativeBumpLowCut;  // 0.1
  int16_t pnBlurWeightIterations;  // 5
  int16_t pnStoreWeightsInColor;   // 0

  MesherSettings() { Reset(); }
  // Zeroes the whole record, then writes every default.
  void Reset();
};

// Reads element i of a per-point attribute that may hold one value for every point:
// element 0 when its count is 1 or less, else element i.
template <class T>
inline const T& PerPoint(const T* values, int32_t count, int32_t i) {
  return values[count > 1 ? i : 0];
}

// The per-point input: (array, element count) pairs. pos defines n, the number of
// points. rad..opa hold one element for every point (count 1) or one per point;
// every other array is null or holds one element per point. The arrays belong to
// whoever filled the record; the records lfp and mpp point to and the HlineArray
// records are never owned by it.
struct PointInput {
  GWKVec3* pos;  // positions
  int32_t posCount;
  float* rad;  // radius
  int32_t radCount;
  float* fof;  // falloff: width of the zone beyond the radius
  int32_t fofCount;
  uint8_t* typ;  // FalloffType
  int32_t typCount;
  uint8_t* mod;  // DrawMode
  int32_t modCount;
  float* iso;  // isofactor: density value; every channel value is multiplied by it
  int32_t isoCount;
  float* opa;  // opacity: splat weight
  int32_t opaCount;
  GWKVec3* vel;  // velocity, units per second
  int32_t velCount;
  GWKVec4* col;  // RGBA colour
  int32_t colCount;
  GWKVec3* scl;  // scale; its count must equal that of rot
  int32_t sclCount;
  float (*rot)[9];  // 3x3 rotation, row by row
  int32_t rotCount;
  const FilamentSettings** lfp;  // per point; a null entry means lfDefault
  int32_t lfpCount;
  const MotionPlotSettings** mpp;  // per point; a null entry means mpDefault
  int32_t mppCount;
  uint16_t* gid;  // group ID
  int32_t gidCount;
  GWKVec4* usrCol;  // user colour
  int32_t usrColCount;
  GWKVec3* usrVec[2];  // user vectors
  int32_t usrVecCount[2];
  float* usrFlt[4];  // user values
  int32_t usrFltCount[4];
  HlineArray** hline;  // run lists
  int32_t hlineCount;

  float Rad(int32_t i) const { return PerPoint(rad, radCount, i); }
  float Fof(int32_t i) const { return PerPoint(fof, fofCount, i); }
  uint8_t Typ(int32_t i) const { return PerPoint(typ, typCount, i); }
  uint8_t Mod(int32_t i) const { return PerPoint(mod, modCount, i); }
  float Iso(int32_t i) const { return PerPoint(iso, isoCount, i); }
  float Opa(int32_t i) const { return PerPoint(opa, opaCount, i); }

  // Points rad, fof, typ, mod, iso and opa at one caller value each (count 1,
  // shared by every point).
  void SetShared(float* radius, float* falloff, uint8_t* falloffType, uint8_t* drawMode,
                 float* isoFactor, float* opacity);

  // Frees every non-null array of `input` (releasing each block from `tracker`
  // first when it counts) and zeroes the whole record. Settings records and
  // HlineArray records are left alone.
  static void Free(PointInput* input, GWKMemTracker* tracker);
};

// The meshing object. Plain and trivially copyable: BuildGeometry's re-runs copy
// it member by member (callbacks, prefix and arrays are shared by the copy).
class GWKMesher {
 public:
  GWKMemTracker tracker;       // memory the run allocates for itself
  int32_t threading;           // 1: every parallel region of the run forks; else serial
  int32_t userAbort;           // non-zero: both Control keys held cancel the run (code 2)
  LogFunc verboseFunc;         // counts, timings, memory figures; may be null
  LogFunc stepFunc;            // step markers such as ";Build Octree for Tiles;"; may be null
  LogFunc warningFunc;         // warnings of CheckAndFix
  LogFunc errorFunc;           // error lines of CheckAndFix and of the run
  const char* msgPrefix;       // put before every formatted line; null: none (not owned)
  ProgressFunc octreeProgressFunc;   // every point-octree build of the run; may be null
  TileProgressFunc tileProgressFunc;  // the tile loop; may be null
  ProgressFunc denoiseProgressFunc;   // the denoise step; may be null
  ProgressFunc pcaProgressFunc;       // the PCA step; may be null
  void* progressUserData;      // first argument of every progress callback (not owned)
  int32_t checkedOk;           // 1 when the last CheckAndFix passed
  MesherSettings settings;
  PointInput pointInput;

  // Accounting off, every field 0 or null, settings at their defaults.
  GWKMesher();

  // Validates and repairs the point input and the settings and sets checkedOk;
  // returns checkedOk != 0. Arrays are only dropped (pointer null, count 0), never
  // freed. Each buffer is an int32 array with its count; the count is read as the
  // capacity and written as the number of codes stored (null or capacity < 1:
  // absent). Messages go to warningFunc / errorFunc only when verbose is set.
  bool CheckAndFix(bool verbose, int32_t* warningCodes, int32_t* warningCount, int32_t* errorCodes,
                   int32_t* errorCount);

  // Turns the checked points into one mesh written into `out`.
  int32_t BuildGeometry(GWKGeometry& out);
};

// Largest tile edge in cells for an algorithm such that the corner indices of a
// tile's triangle soup (3 per triangle, at most 5 triangles per cell for marching
// cubes, 12 for marching tetrahedrons) fit an int32. The tile border is bounded by
// half of it, so that a tile grid stays below 2^31 voxels.
int32_t MesherMaxTileSize(int32_t algorithm);

// A sampled function of one variable over [domainMin, domainMax].
struct LookupCurve {
  float domainMin;
  float domainMax;
  float range;       // domainMax - domainMin
  float invRange;    // 1 / range, 0 when range is 0
  int32_t sampleCount;   // 512 in this system
  int32_t segmentCount;  // sampleCount - 1
  const float* samples;  // sampleCount floats
  int32_t ownsSamples;   // non-zero: the destructor frees samples
  float slopeBelow;      // linear continuation below the domain
  float slopeAbove;      // linear continuation above the domain

  LookupCurve();
  ~LookupCurve();
  LookupCurve(const LookupCurve&) = delete;
  LookupCurve& operator=(const LookupCurve&) = delete;

  // Points the curve at the caller's table of `count` samples over [lo, hi]
  // (not owned; a table the curve owned is freed first). count >= 1.
  void Set(float lo, float hi, int32_t count, const float* table);
  float Lookup(float x) const;
};
