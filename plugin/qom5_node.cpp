/*
 * Defines the static side of the mesher node: its type id, one MObject handle per attribute, and
 * the table that describes those attributes. The handles start out null. The table rows carry
 * their addresses, so CreateAttributes can walk the table and fill them in when initialize runs.
 * From then on the handles are shared by all nodes of this type, whereas each node made by creator
 * holds its own guv mesh. A new attribute needs a declaration in the class, a definition here and
 * a row in the table.
 */
#include "plugin/qom5_node.h"

#include <new>

#include "geometry/geometry.h"
#include "plugin/attribute_tables.h"

// Maya writes this number into binary scene files to find the node type again, so a changed value
// leaves saved nodes of this type unknown. It must also differ from the id of any other registered
// node type.
MTypeId qoM5::id(0x11FF30);

// Like the handles below, null until CreateAttributes stores the created attribute through the
// address in kRows; code that uses a handle before initialize has run works with a null object.
MObject qoM5::inObject;
MObject qoM5::outMesh;
MObject qoM5::m_mnActive;
// RunUvwStage announces its work through ProgressStage only when the parameter of this name is
// set.
MObject qoM5::m_mnProgressBar;
MObject qoM5::m_mnAlgorithm;
MObject qoM5::m_mnUseGroupIDs;
MObject qoM5::m_mnIsolevel;
MObject qoM5::m_mnLevelOfDetail;
MObject qoM5::m_mnMultiplierIsofactor;
MObject qoM5::m_mnMultiplierRadius;
MObject qoM5::m_mnMultiplierFalloff;
MObject qoM5::m_smEnable;
MObject qoM5::m_smIterations;
MObject qoM5::m_smShrinkConvex;
MObject qoM5::m_smShrinkNeutral;
MObject qoM5::m_smShrinkConcave;
MObject qoM5::m_smAngleConvex;
MObject qoM5::m_smAngleNeutral;
MObject qoM5::m_smAngleConcave;
MObject qoM5::m_smNumRecalcAngles;
MObject qoM5::m_dnEnable;
MObject qoM5::m_dnStrength;
MObject qoM5::m_dnWeightGamma;
MObject qoM5::m_dnMaxNeighbors;
MObject qoM5::m_dnRelativeCutoffDistance;
MObject qoM5::m_lsEnable;
MObject qoM5::m_lsWeightGamma;
MObject qoM5::m_lsMaxNeighbors;
MObject qoM5::m_lsRelativeCutoffDistance;
MObject qoM5::m_lsWeightThreshold;
MObject qoM5::m_lsSclAdjStretchMin;
MObject qoM5::m_lsSclAdjStretchMax;
MObject qoM5::m_lsMeanMode;
// Switch over all inputs: ReadInputSettings turns the filament part of an input on only when both
// this and the input's own m_lfActive are set.
MObject qoM5::m_lfEnable;
// Multiplies the input's own m_lfDetail, so the default 1.0 leaves it unchanged; an input value of
// 0.8 with 0.5 here gives 0.4.
MObject qoM5::m_lfDetail;
MObject qoM5::m_lfDistance;
// Combined by AND with the input's own m_mpActive, so it can switch motion plotting off for every
// input but cannot force it on for one.
MObject qoM5::m_mpEnable;
// A factor whose default is 2.0 rather than a neutral 1.0: an input speed of 1.5 ends up as 3.0 in
// that input's settings.
MObject qoM5::m_mpSpeed;
MObject qoM5::m_mpOffset;
// Scales the input's m_mpCompRadFof; the default 0.3 turns 0.5 into 0.15.
MObject qoM5::m_mpCompensate;
MObject qoM5::m_mpLevelOfDetail;
MObject qoM5::m_dtDataTransferMode;
MObject qoM5::m_dtCalcColors;
MObject qoM5::m_dtCalcMotions;
MObject qoM5::m_dtScaleMotionsSim;
MObject qoM5::m_dtScaleMotionsCache;
MObject qoM5::m_dtStoreMotionsInColorSet;
MObject qoM5::m_dtCalcNormals;
MObject qoM5::m_dtNormalDelta;
MObject qoM5::m_dtNormalBlurStrength;
MObject qoM5::m_dtNormalBlurIterations;
MObject qoM5::m_dtNormalPnMode;
MObject qoM5::m_dtNormalPnStrength;
MObject qoM5::m_dtNormalPnWeightGamma;
MObject qoM5::m_dtNormalPnMinNeighbors;
MObject qoM5::m_dtNormalPnMaxNeighbors;
// Zero is a special value here, not a distance of nothing: the label marks it as automatic, and it
// is the default.
MObject qoM5::m_dtNormalPnWeightCutoff;
MObject qoM5::m_dtNormalPnRelativeBumpHeight;
MObject qoM5::m_dtNormalPnRelativeBumpLowCut;
MObject qoM5::m_dtNormalPnBlurWeightIterations;
MObject qoM5::m_dtNormalPnStoreWeightsInColor;
MObject qoM5::m_dtCalcUVWs;
// Last frame that still projects its UVWs, inclusive: with the default 2, frame 2 projects and
// frame 3 is the first to look them up on guv. An empty guv forces a projection on later frames
// too.
MObject qoM5::m_dtUVWsInitStartFrame;
MObject qoM5::m_dtUVWsInitMode;
// Multiplied by secondsPerFrame to get the step back along each motion vector. At 24 frames per
// second, 1.0 gives about 0.0417, so a vertex moving 12 units per second is looked up 0.5 units
// back. At 0, or without motion vectors, the lookup uses the vertex position itself.
MObject qoM5::m_dtUVWsInitMotionScale;
// Tested first in TransferFromPrevious, ahead of the motion and plain loops; the volume loop still
// steps back along the motion vectors when there are some. Frames that project their UVWs do not
// look at it.
MObject qoM5::m_dtUVWsInitUseVolumes;
// Limits how much of a fresh projection a volume can blend in: at 0.5, a vertex at the centre of a
// volume gets half fresh and half transferred UVW.
MObject qoM5::m_dtUVWsInitVolStrength;
MObject qoM5::m_dtUVWsInitVolFalloffType;
// Applied to row vectors with a divide by w, so the translation sits in elements 12 to 14. With
// the identity matrix, the UVWs of a projected frame are simply the vertex positions. The volume
// loop uses the same matrix for its fresh projections.
MObject qoM5::m_dtUVWsInitMatrix4f;
// Takes a vertex into the volume's own space, where the volume is the cube from -1 to 1 on each
// axis, border excluded: (0.5, -0.2, 0) is inside with a largest coordinate of 0.5, while (1, 0,
// 0) is outside. Where volumes overlap, the strongest one counts and they do not add up.
MObject qoM5::m_dtUVWsInitVolMatrix4f;
MObject qoM5::m_fcMode;
MObject qoM5::m_fcDontSetMayaMesh;
MObject qoM5::m_fcXSIcompatibleMotionsR;
MObject qoM5::m_fcXSIcompatibleMotionsW;
MObject qoM5::m_fcPath;
MObject qoM5::m_fcFilename;
MObject qoM5::m_fcFileformat;
MObject qoM5::m_adRoEnable;
MObject qoM5::m_adRoMinX;
MObject qoM5::m_adRoMinY;
MObject qoM5::m_adRoMinZ;
MObject qoM5::m_adRoMaxX;
MObject qoM5::m_adRoMaxY;
MObject qoM5::m_adRoMaxZ;
MObject qoM5::m_adBiStrength;
MObject qoM5::m_adBiIterations;
MObject qoM5::m_adGfFixDoubleEdges;
MObject qoM5::m_adGfFixNonManifoldEdges;
MObject qoM5::m_adGfCloseHoles;
MObject qoM5::m_adGfCloseHolesMaxSize;
MObject qoM5::m_adGfCloseHolesMaxVertices;
MObject qoM5::m_adGfTriangulateFivePlus;
MObject qoM5::m_adQuEnable;
MObject qoM5::m_adQuIncidenceAngle;
MObject qoM5::m_adQuMaxCornerRightAngleDev;
MObject qoM5::m_adRiEnable;
MObject qoM5::m_adRiConsiderPolygonAreas;
MObject qoM5::m_adPrLRCtrlCancels;
MObject qoM5::m_adPrKeepMeshOnDisable;
// When set, RunUvwStage prints its elapsed time and restarts the stopwatch, so that a following
// measurement does not include the UVW work.
MObject qoM5::m_adPrVerbose;
// Feeds the if clause of the UVW transfer loop; when off, that loop runs on one thread whatever
// threadCount says.
MObject qoM5::m_exTtMultithreaded;
MObject qoM5::m_exTtTileSize;
MObject qoM5::m_exTtTileBorder;
MObject qoM5::m_exGcPass1Strength;
MObject qoM5::m_exGcPass2OctreeDepth;
MObject qoM5::m_exDgDebugGeo;
MObject qoM5::m_exDgBeep;
MObject qoM5::m_exDgBeepFrequency;
MObject qoM5::m_exDgBeepLength;
MObject qoM5::m_exPrOnError;
MObject qoM5::m_exPrVerboseDebug;
MObject qoM5::m_dbBool;
MObject qoM5::m_dbLong;
MObject qoM5::m_dbFloat;

namespace {

// Each entry pairs a menu label with the value it stands for, and the default given to EnumRow is
// such a value, not a position: 10 selects the first entry here. Scenes save the number, so a
// label may be reworded but an existing value has to keep its meaning.
const EnumField kMnAlgorithmFields[] = {{"Mesher (Marching Cubes)", 10},
                                        {"Mesher (Marching Tetrahedrons)", 15}};
// The values skip 1, so a menu position cannot stand in for the value: the second entry, which is
// the default, is 2.
const EnumField kLsMeanModeFields[] = {{"Automatic Mean", 0}, {"Use Point Position as Mean", 2}};
// Automatic is -1 and also the default, so whatever holds this setting needs a signed type.
const EnumField kDtDataTransferModeFields[] = {
    {"Automatic", -1}, {"Ignore", 0}, {"Tolerant", 1}, {"Strict", 2}, {"Ultra Strict", 3}};
const EnumField kDtNormalPnModeFields[] = {
    {"Disabled", 0}, {"One Pass", 1}, {"Two Passes", 2}, {"Three Passes", 3}};
const EnumField kDtUVWsInitModeFields[] = {{"Spatial (Automatic)", 0}};
// ShapeFalloff switches on these values, so both must change together. Its argument is 1 at the
// volume's centre and 0 at the border. Halfway, at 0.5, the fresh projection's share before
// strength is about 0.71 for Square Root, 0.5 for Linear, 0.25 for Square and 0.125 for Cubic.
// None gives 1 throughout the volume, which makes a hard edge at its border.
const EnumField kDtUVWsInitVolFalloffTypeFields[] = {
    {"None", 0}, {"Square Root", 1}, {"Linear", 2}, {"Square", 3}, {"Cubic", 4}};
const EnumField kFcModeFields[] = {{"No File Caching", 0}, {"Simulate and Write", 1}, {"Read", 2}};
// Listed in menu order, not by value: the first entry is 4 and the last is 3. The default of 3 in
// kRows therefore picks the last entry, not the fourth.
const EnumField kFcFileformatFields[] = {{"Proprietary, binary   (.gwk)", 4},
                                         {"Proprietary, binary   (.qom2)", 0},
                                         {"Proprietary, ascii   (.qom2)", 1},
                                         {"Wavefront   (.obj)", 2},
                                         {"RealFlow   (.bin)", 3}};
// The values jump from 4 to 7, so a new entry needs its own explicit number and cannot rely on its
// place in the list.
const EnumField kExDgDebugGeoFields[] = {{"Off", 0},
                                         {"Leaves only (Replace)", 1},
                                         {"Leaves and Borders (Replace)", 2},
                                         {"Leaves only (Merge)", 3},
                                         {"Leaves and Borders (Merge)", 4},
                                         {"Position as Boxes", 7}};
const EnumField kExPrOnErrorFields[] = {
    {"do nothing", 0}, {"create an empty mesh", 1}, {"create an error-message mesh", 2}};

// One row per attribute, in the same order as the definitions above, which is the creation order.
// A setting's row holds the handle's address, long name, label and default; number rows add a
// lower and an upper bound, so Isolevel starts at 0.6 within 0.1 to 1.1. Saved scenes and scripts
// refer to attributes by name, so renaming one cuts it off from its stored values. Being
// constexpr, the table is ready before any dynamic initialization runs.
constexpr AttrSpec kRows[] = {
    StringRow(&qoM5::inObject, "inObject", "inObject", "", true),
    SpecialRow(&qoM5::outMesh, "outMesh", nullptr, AttrKind::kOutMesh),
    BoolRow(&qoM5::m_mnActive, "m_mnActive", "Active", true),
    BoolRow(&qoM5::m_mnProgressBar, "m_mnProgressBar", "Progress Bar", false),
    EnumRow(&qoM5::m_mnAlgorithm, "m_mnAlgorithm", "Algorithm", 10, kMnAlgorithmFields),
    BoolRow(&qoM5::m_mnUseGroupIDs, "m_mnUseGroupIDs", "Use Group IDs", false),
    FloatRow(&qoM5::m_mnIsolevel, "m_mnIsolevel", "Isolevel", 0.6f, 0.1f, 1.1f),
    FloatRow(&qoM5::m_mnLevelOfDetail, "m_mnLevelOfDetail", "Level of Detail", 3.0f, 0.25f, 10.0f),
    FloatRow(&qoM5::m_mnMultiplierIsofactor, "m_mnMultiplierIsofactor", "Isofactor Multiplier",
             1.0f, 0.0f, 2.0f),
    FloatRow(&qoM5::m_mnMultiplierRadius, "m_mnMultiplierRadius", "Radius Multiplier", 1.0f, 0.0f,
             2.0f),
    FloatRow(&qoM5::m_mnMultiplierFalloff, "m_mnMultiplierFalloff", "Falloff Multiplier", 1.0f,
             0.0f, 2.0f),
    BoolRow(&qoM5::m_smEnable, "m_smEnable", "Active", true),
    FloatRow(&qoM5::m_smIterations, "m_smIterations", "Iterations", 20.0f, 0.0f, 50.0f),
    FloatRow(&qoM5::m_smShrinkConvex, "m_smShrinkConvex", "Convex Shrink", 0.333f, 0.0f, 1.0f),
    FloatRow(&qoM5::m_smShrinkNeutral, "m_smShrinkNeutral", "Neutral Shrink", 1.0f, 0.0f, 1.0f),
    FloatRow(&qoM5::m_smShrinkConcave, "m_smShrinkConcave", "Concave Shrink", 1.0f, 0.0f, 1.0f),
    FloatRow(&qoM5::m_smAngleConvex, "m_smAngleConvex", "Convex Angle", 5.0f, -10.0f, 10.0f),
    FloatRow(&qoM5::m_smAngleNeutral, "m_smAngleNeutral", "Neutral Angle", 0.0f, -10.0f, 10.0f),
    FloatRow(&qoM5::m_smAngleConcave, "m_smAngleConcave", "Concave Angle", -5.0f, -10.0f, 10.0f),
    IntRow(&qoM5::m_smNumRecalcAngles, "m_smNumRecalcAngles", "Num recalculate Angles", 10, 1, 15),
    BoolRow(&qoM5::m_dnEnable, "m_dnEnable", "Active", false),
    FloatRow(&qoM5::m_dnStrength, "m_dnStrength", "Strength", 1.0f, 0.0f, 1.0f),
    FloatRow(&qoM5::m_dnWeightGamma, "m_dnWeightGamma", "Weight Gamma", 1.0f, 0.1f, 3.0f),
    IntRow(&qoM5::m_dnMaxNeighbors, "m_dnMaxNeighbors", "Max Neighbors", 256, 16, 512),
    FloatRow(&qoM5::m_dnRelativeCutoffDistance, "m_dnRelativeCutoffDistance", "Cutoff Distance",
             2.0f, 1.0f, 3.0f),
    BoolRow(&qoM5::m_lsEnable, "m_lsEnable", "Active", false),
    FloatRow(&qoM5::m_lsWeightGamma, "m_lsWeightGamma", "Weight Gamma", 1.0f, 0.1f, 3.0f),
    IntRow(&qoM5::m_lsMaxNeighbors, "m_lsMaxNeighbors", "Max Neighbors", 256, 16, 512),
    FloatRow(&qoM5::m_lsRelativeCutoffDistance, "m_lsRelativeCutoffDistance", "Cutoff Distance",
             2.0f, 1.0f, 3.0f),
    FloatRow(&qoM5::m_lsWeightThreshold, "m_lsWeightThreshold", "Weight Threshold", 1.0f, 0.0f,
             2.5f),
    FloatRow(&qoM5::m_lsSclAdjStretchMin, "m_lsSclAdjStretchMin", "Stretch Limit Min", 0.2f, 0.05f,
             0.5f),
    FloatRow(&qoM5::m_lsSclAdjStretchMax, "m_lsSclAdjStretchMax", "Stretch Limit Max", 1.5f, 1.0f,
             2.0f),
    EnumRow(&qoM5::m_lsMeanMode, "m_lsMeanMode", "Mean Mode", 2, kLsMeanModeFields),
    BoolRow(&qoM5::m_lfEnable, "m_lfEnable", "Active", false),
    FloatRow(&qoM5::m_lfDetail, "m_lfDetail", "Detail Multiplier", 1.0f, 0.001f, 2.0f),
    FloatRow(&qoM5::m_lfDistance, "m_lfDistance", "Distance Multiplier", 1.0f, 0.001f, 2.0f),
    BoolRow(&qoM5::m_mpEnable, "m_mpEnable", "Active", false),
    FloatRow(&qoM5::m_mpSpeed, "m_mpSpeed", "Speed", 2.0f, 0.0f, 3.0f),
    FloatRow(&qoM5::m_mpOffset, "m_mpOffset", "Offset", 0.0f, -0.5f, 0.5f),
    FloatRow(&qoM5::m_mpCompensate, "m_mpCompensate", "Compensate", 0.3f, 0.0f, 1.0f),
    FloatRow(&qoM5::m_mpLevelOfDetail, "m_mpLevelOfDetail", "Level of Detail", 2.0f, 0.0f, 2.0f),
    EnumRow(&qoM5::m_dtDataTransferMode, "m_dtDataTransferMode", "Transfer Mode", -1,
            kDtDataTransferModeFields),
    BoolRow(&qoM5::m_dtCalcColors, "m_dtCalcColors", "Calculate Colors", false),
    BoolRow(&qoM5::m_dtCalcMotions, "m_dtCalcMotions", "Calculate Motions", false),
    FloatRow(&qoM5::m_dtScaleMotionsSim, "m_dtScaleMotionsSim", "(Sim.) Scale Motions", 1.0f, 0.0f,
             2.0f),
    FloatRow(&qoM5::m_dtScaleMotionsCache, "m_dtScaleMotionsCache", "(Cache) Scale Motions", 1.0f,
             0.0f, 2.0f),
    BoolRow(&qoM5::m_dtStoreMotionsInColorSet, "m_dtStoreMotionsInColorSet",
            "Store Motions in Color Set", false),
    BoolRow(&qoM5::m_dtCalcNormals, "m_dtCalcNormals", "Calculate Normals", true),
    FloatRow(&qoM5::m_dtNormalDelta, "m_dtNormalDelta", "Delta", 1.0f, 0.0f, 1.0f),
    FloatRow(&qoM5::m_dtNormalBlurStrength, "m_dtNormalBlurStrength", "Strength", 1.0f, 0.0f, 1.0f),
    IntRow(&qoM5::m_dtNormalBlurIterations, "m_dtNormalBlurIterations", "Iterations", 3, 0, 10),
    EnumRow(&qoM5::m_dtNormalPnMode, "m_dtNormalPnMode", "Mode", 1, kDtNormalPnModeFields),
    FloatRow(&qoM5::m_dtNormalPnStrength, "m_dtNormalPnStrength", "Strength", 1.0f, 0.0f, 1.0f),
    FloatRow(&qoM5::m_dtNormalPnWeightGamma, "m_dtNormalPnWeightGamma", "Weight Gamma", 0.3f, 0.1f,
             2.0f),
    IntRow(&qoM5::m_dtNormalPnMinNeighbors, "m_dtNormalPnMinNeighbors", "Min Neighbors", 4, 0, 16),
    IntRow(&qoM5::m_dtNormalPnMaxNeighbors, "m_dtNormalPnMaxNeighbors", "Max Neighbors", 512, 0,
           1024),
    FloatRow(&qoM5::m_dtNormalPnWeightCutoff, "m_dtNormalPnWeightCutoff",
             "Search Distance (0: AUTO)", 0.0f, 0.0f, 0.2f),
    FloatRow(&qoM5::m_dtNormalPnRelativeBumpHeight, "m_dtNormalPnRelativeBumpHeight",
             "Relative Bump Height", 0.15f, 0.0f, 0.5f),
    FloatRow(&qoM5::m_dtNormalPnRelativeBumpLowCut, "m_dtNormalPnRelativeBumpLowCut",
             "Relative Bump Low-Cut", 0.1f, 0.0f, 0.5f),
    IntRow(&qoM5::m_dtNormalPnBlurWeightIterations, "m_dtNormalPnBlurWeightIterations",
           "Blur Weights", 5, 0, 5),
    BoolRow(&qoM5::m_dtNormalPnStoreWeightsInColor, "m_dtNormalPnStoreWeightsInColor",
            "Store Weights in Color for Debugging", false),
    BoolRow(&qoM5::m_dtCalcUVWs, "m_dtCalcUVWs", "Calculate UVWs", false),
    IntRow(&qoM5::m_dtUVWsInitStartFrame, "m_dtUVWsInitStartFrame", "Init. Start Frame", 2, 0, 250),
    EnumRow(&qoM5::m_dtUVWsInitMode, "m_dtUVWsInitMode", "Init. Mode", 0, kDtUVWsInitModeFields),
    FloatRow(&qoM5::m_dtUVWsInitMotionScale, "m_dtUVWsInitMotionScale", "Init. Motion Scale", 1.0f,
             0.0f, 1.0f),
    BoolRow(&qoM5::m_dtUVWsInitUseVolumes, "m_dtUVWsInitUseVolumes", "Use Init. Volumes", false),
    FloatRow(&qoM5::m_dtUVWsInitVolStrength, "m_dtUVWsInitVolStrength", "Init. Volume Strength",
             1.0f, 0.0f, 1.0f),
    EnumRow(&qoM5::m_dtUVWsInitVolFalloffType, "m_dtUVWsInitVolFalloffType", "Init. Volume Falloff",
            3, kDtUVWsInitVolFalloffTypeFields),
    MatrixRow(&qoM5::m_dtUVWsInitMatrix4f, "m_dtUVWsInitMatrix4f", "UVW Initialization Matrix",
              false),
    MatrixRow(&qoM5::m_dtUVWsInitVolMatrix4f, "m_dtUVWsInitVolMatrix4f",
              "UVW Volume Initialization Matrix", true),
    EnumRow(&qoM5::m_fcMode, "m_fcMode", "Mode", 0, kFcModeFields),
    BoolRow(&qoM5::m_fcDontSetMayaMesh, "m_fcDontSetMayaMesh", "Don't set Maya Mesh", false),
    BoolRow(&qoM5::m_fcXSIcompatibleMotionsR, "m_fcXSIcompatibleMotionsR",
            "Softimage compatible Motions (Read)", false),
    BoolRow(&qoM5::m_fcXSIcompatibleMotionsW, "m_fcXSIcompatibleMotionsW",
            "Softimage compatible Motions (Write)", false),
    StringRow(&qoM5::m_fcPath, "m_fcPath", "Path", "C:/Temp/Cache/", false),
    StringRow(&qoM5::m_fcFilename, "m_fcFilename", "Filename", "cache_file", false),
    EnumRow(&qoM5::m_fcFileformat, "m_fcFileformat", "Fileformat", 3, kFcFileformatFields),
    BoolRow(&qoM5::m_adRoEnable, "m_adRoEnable", "Mesh Region only", false),
    FloatRow(&qoM5::m_adRoMinX, "m_adRoMinX", "MinX", -6.0f, -10.0f, 10.0f),
    FloatRow(&qoM5::m_adRoMinY, "m_adRoMinY", "MinY", -6.0f, -10.0f, 10.0f),
    FloatRow(&qoM5::m_adRoMinZ, "m_adRoMinZ", "MinZ", -6.0f, -10.0f, 10.0f),
    FloatRow(&qoM5::m_adRoMaxX, "m_adRoMaxX", "MaxX", 6.0f, -10.0f, 10.0f),
    FloatRow(&qoM5::m_adRoMaxY, "m_adRoMaxY", "MaxY", 6.0f, -10.0f, 10.0f),
    FloatRow(&qoM5::m_adRoMaxZ, "m_adRoMaxZ", "MaxZ", 6.0f, -10.0f, 10.0f),
    FloatRow(&qoM5::m_adBiStrength, "m_adBiStrength", "Strength", 1.0f, 0.0f, 1.0f),
    IntRow(&qoM5::m_adBiIterations, "m_adBiIterations", "Iterations", 2, 0, 5),
    BoolRow(&qoM5::m_adGfFixDoubleEdges, "m_adGfFixDoubleEdges", "Fix double Edges", true),
    BoolRow(&qoM5::m_adGfFixNonManifoldEdges, "m_adGfFixNonManifoldEdges", "Fix non-manifold Edges",
            true),
    BoolRow(&qoM5::m_adGfCloseHoles, "m_adGfCloseHoles", "Close Holes", true),
    FloatRow(&qoM5::m_adGfCloseHolesMaxSize, "m_adGfCloseHolesMaxSize", "Hole's max Size (-1: OFF)",
             -1.0f, -1.0f, 10.0f),
    IntRow(&qoM5::m_adGfCloseHolesMaxVertices, "m_adGfCloseHolesMaxVertices",
           "Hole's max. Vertices", 255, 0, 255),
    BoolRow(&qoM5::m_adGfTriangulateFivePlus, "m_adGfTriangulateFivePlus",
            "Triangulate 5+ Polygons", false),
    BoolRow(&qoM5::m_adQuEnable, "m_adQuEnable", "Enable", true),
    FloatRow(&qoM5::m_adQuIncidenceAngle, "m_adQuIncidenceAngle", "Incidence Angle", 30.0f, 0.0f,
             90.0f),
    FloatRow(&qoM5::m_adQuMaxCornerRightAngleDev, "m_adQuMaxCornerRightAngleDev",
             "Max Corner Right Angle Deviation", 45.0f, 0.0f, 90.0f),
    BoolRow(&qoM5::m_adRiEnable, "m_adRiEnable", "Enable", false),
    BoolRow(&qoM5::m_adRiConsiderPolygonAreas, "m_adRiConsiderPolygonAreas",
            "Consider Polygon Areas", false),
    BoolRow(&qoM5::m_adPrLRCtrlCancels, "m_adPrLRCtrlCancels",
            "Enable Abortion through L+R Ctrl Keys", true),
    BoolRow(&qoM5::m_adPrKeepMeshOnDisable, "m_adPrKeepMeshOnDisable",
            "Keep Mesh when deactivating the Node", true),
    BoolRow(&qoM5::m_adPrVerbose, "m_adPrVerbose", "Verbose", false),
    BoolRow(&qoM5::m_exTtMultithreaded, "m_exTtMultithreaded", "Multithreaded", true),
    IntRow(&qoM5::m_exTtTileSize, "m_exTtTileSize", "Tile Size", 48, 24, 80),
    IntRow(&qoM5::m_exTtTileBorder, "m_exTtTileBorder", "Tile Border", 2, 1, 3),
    FloatRow(&qoM5::m_exGcPass1Strength, "m_exGcPass1Strength", "Pass 1 - Strength", 0.005f, 0.0f,
             0.1f),
    IntRow(&qoM5::m_exGcPass2OctreeDepth, "m_exGcPass2OctreeDepth", "Pass 2 - Octree Depth", 11, 7,
           16),
    EnumRow(&qoM5::m_exDgDebugGeo, "m_exDgDebugGeo", "Mode", 0, kExDgDebugGeoFields),
    BoolRow(&qoM5::m_exDgBeep, "m_exDgBeep", "Active", false),
    IntRow(&qoM5::m_exDgBeepFrequency, "m_exDgBeepFrequency", "Frequency", 500, 100, 900),
    IntRow(&qoM5::m_exDgBeepLength, "m_exDgBeepLength", "Length (ms)", 600, 0, 2000),
    EnumRow(&qoM5::m_exPrOnError, "m_exPrOnError", "On Error", 2, kExPrOnErrorFields),
    BoolRow(&qoM5::m_exPrVerboseDebug, "m_exPrVerboseDebug", "Verbose (Debug)", false),
    BoolRow(&qoM5::m_dbBool, "m_dbBool", "Boolean (Debug)", false),
    IntRow(&qoM5::m_dbLong, "m_dbLong", "Integer (Debug)", 0, 0, 0),
    FloatRow(&qoM5::m_dbFloat, "m_dbFloat", "Float (Debug)", 0.0f, 0.0f, 0.0f),
};

}  // namespace

// The row count comes from the array itself, so adding a row needs no second edit. The last field
// is the address of the outMesh handle rather than its value, because the handle is still null
// until its row has been created.
const AttrTable kQoM5Attrs = {"qoM5", kRows, int32_t(sizeof(kRows) / sizeof(kRows[0])),
                              &qoM5::outMesh};

// The nothrow form turns a failed allocation into a null guv instead of an exception, so the node
// still comes into being; RunUvwStage answers a null guv with ERR_MEMORY.
qoM5::qoM5() : guv(new (std::nothrow) GWKGeometry()) {}

qoM5::~qoM5() {
  // guv is null when the constructor could not allocate it. The delete alone would accept that,
  // but the Clear call needs an object.
  if (guv) {
    guv->Clear();
    delete guv;
  }
}

// The node and its guv are two separate allocations: if the first fails the host gets null, if
// only the second fails it gets a node whose guv is null.
void* qoM5::creator() { return new (std::nothrow) qoM5(); }

// Maya calls this once while the node type is being registered, before any node exists. The status
// is passed on, so a failure to create the attributes also fails the registration.
MStatus qoM5::initialize() { return CreateAttributes(kQoM5Attrs); }
