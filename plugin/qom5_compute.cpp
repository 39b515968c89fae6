// The mesher node's evaluation: reads the whole node state into an EvalParams,
// collects the connected inputs, then hands everything to createMesh.
#include <maya/MAnimControl.h>
#include <maya/MDataBlock.h>
#include <maya/MDataHandle.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMeshData.h>
#include <maya/MGlobal.h>
#include <maya/MMatrix.h>
#include <maya/MPlug.h>
#include <maya/MPlugArray.h>
#include <maya/MProgressWindow.h>
#include <maya/MString.h>
#include <maya/MThreadUtils.h>
#include <maya/MTime.h>
#include <omp.h>

#include <cstdio>
#include <cstring>

#include "geometry/geometry.h"
#include "plugin/create_mesh.h"
#include "plugin/eval_params.h"
#include "plugin/host_messages.h"
#include "plugin/qom5_node.h"

namespace {

// Every attribute compute reads, in creation order, with the reader of its kind.
#define QOM5_EVAL_ATTRIBUTES               \
  X(BOOL, m_mnActive)                      \
  X(BOOL, m_mnProgressBar)                 \
  X(ENUM, m_mnAlgorithm)                   \
  X(BOOL, m_mnUseGroupIDs)                 \
  X(FLOAT, m_mnIsolevel)                   \
  X(FLOAT, m_mnLevelOfDetail)              \
  X(FLOAT, m_mnMultiplierIsofactor)        \
  X(FLOAT, m_mnMultiplierRadius)           \
  X(FLOAT, m_mnMultiplierFalloff)          \
  X(BOOL, m_smEnable)                      \
  X(FLOAT, m_smIterations)                 \
  X(FLOAT, m_smShrinkConvex)               \
  X(FLOAT, m_smShrinkNeutral)              \
  X(FLOAT, m_smShrinkConcave)              \
  X(FLOAT, m_smAngleConvex)                \
  X(FLOAT, m_smAngleNeutral)               \
  X(FLOAT, m_smAngleConcave)               \
  X(INT, m_smNumRecalcAngles)              \
  X(BOOL, m_dnEnable)                      \
  X(FLOAT, m_dnStrength)                   \
  X(FLOAT, m_dnWeightGamma)                \
  X(INT, m_dnMaxNeighbors)                 \
  X(FLOAT, m_dnRelativeCutoffDistance)     \
  X(BOOL, m_lsEnable)                      \
  X(FLOAT, m_lsWeightGamma)                \
  X(INT, m_lsMaxNeighbors)                 \
  X(FLOAT, m_lsRelativeCutoffDistance)     \
  X(FLOAT, m_lsWeightThreshold)            \
  X(FLOAT, m_lsSclAdjStretchMin)           \
  X(FLOAT, m_lsSclAdjStretchMax)           \
  X(ENUM, m_lsMeanMode)                    \
  X(BOOL, m_lfEnable)                      \
  X(FLOAT, m_lfDetail)                     \
  X(FLOAT, m_lfDistance)                   \
  X(BOOL, m_mpEnable)                      \
  X(FLOAT, m_mpSpeed)                      \
  X(FLOAT, m_mpOffset)                     \
  X(FLOAT, m_mpCompensate)                 \
  X(FLOAT, m_mpLevelOfDetail)              \
  X(ENUM16, m_dtDataTransferMode)          \
  X(BOOL, m_dtCalcColors)                  \
  X(BOOL, m_dtCalcMotions)                 \
  X(FLOAT, m_dtScaleMotionsSim)            \
  X(FLOAT, m_dtScaleMotionsCache)          \
  X(BOOL, m_dtStoreMotionsInColorSet)      \
  X(BOOL, m_dtCalcNormals)                 \
  X(FLOAT, m_dtNormalDelta)                \
  X(FLOAT, m_dtNormalBlurStrength)         \
  X(INT, m_dtNormalBlurIterations)         \
  X(ENUM, m_dtNormalPnMode)                \
  X(FLOAT, m_dtNormalPnStrength)           \
  X(FLOAT, m_dtNormalPnWeightGamma)        \
  X(INT, m_dtNormalPnMinNeighbors)         \
  X(INT, m_dtNormalPnMaxNeighbors)         \
  X(FLOAT, m_dtNormalPnWeightCutoff)       \
  X(FLOAT, m_dtNormalPnRelativeBumpHeight) \
  X(FLOAT, m_dtNormalPnRelativeBumpLowCut) \
  X(INT, m_dtNormalPnBlurWeightIterations) \
  X(BOOL, m_dtNormalPnStoreWeightsInColor) \
  X(BOOL, m_dtCalcUVWs)                    \
  X(INT, m_dtUVWsInitStartFrame)           \
  X(ENUM, m_dtUVWsInitMode)                \
  X(FLOAT, m_dtUVWsInitMotionScale)        \
  X(BOOL, m_dtUVWsInitUseVolumes)          \
  X(FLOAT, m_dtUVWsInitVolStrength)        \
  X(ENUM, m_dtUVWsInitVolFalloffType)      \
  X(MATRIX, m_dtUVWsInitMatrix4f)          \
  X(ENUM, m_fcMode)                        \
  X(BOOL, m_fcDontSetMayaMesh)             \
  X(BOOL, m_fcXSIcompatibleMotionsR)       \
  X(BOOL, m_fcXSIcompatibleMotionsW)       \
  X(TEXT, m_fcPath)                        \
  X(TEXT, m_fcFilename)                    \
  X(ENUM, m_fcFileformat)                  \
  X(BOOL, m_adRoEnable)                    \
  X(FLOAT, m_adRoMinX)                     \
  X(FLOAT, m_adRoMinY)                     \
  X(FLOAT, m_adRoMinZ)                     \
  X(FLOAT, m_adRoMaxX)                     \
  X(FLOAT, m_adRoMaxY)                     \
  X(FLOAT, m_adRoMaxZ)                     \
  X(FLOAT, m_adBiStrength)                 \
  X(INT, m_adBiIterations)                 \
  X(BOOL, m_adGfFixDoubleEdges)            \
  X(BOOL, m_adGfFixNonManifoldEdges)       \
  X(BOOL, m_adGfCloseHoles)                \
  X(FLOAT, m_adGfCloseHolesMaxSize)        \
  X(INT, m_adGfCloseHolesMaxVertices)      \
  X(BOOL, m_adGfTriangulateFivePlus)       \
  X(BOOL, m_adQuEnable)                    \
  X(FLOAT, m_adQuIncidenceAngle)           \
  X(FLOAT, m_adQuMaxCornerRightAngleDev)   \
  X(BOOL, m_adRiEnable)                    \
  X(BOOL, m_adRiConsiderPolygonAreas)      \
  X(BOOL, m_adPrLRCtrlCancels)             \
  X(BOOL, m_adPrKeepMeshOnDisable)         \
  X(BOOL, m_adPrVerbose)                   \
  X(BOOL, m_exTtMultithreaded)             \
  X(INT, m_exTtTileSize)                   \
  X(INT, m_exTtTileBorder)                 \
  X(FLOAT, m_exGcPass1Strength)            \
  X(INT, m_exGcPass2OctreeDepth)           \
  X(ENUM, m_exDgDebugGeo)                  \
  X(BOOL, m_exDgBeep)                      \
  X(INT, m_exDgBeepFrequency)              \
  X(INT, m_exDgBeepLength)                 \
  X(ENUM, m_exPrOnError)                   \
  X(BOOL, m_exPrVerboseDebug)              \
  X(BOOL, m_dbBool)                        \
  X(INT, m_dbLong)                         \
  X(FLOAT, m_dbFloat)

// Shows "ERROR getting qoM5 <name> attribute handle" as an error.
void HandleError(const char* name) {
  // snprintf cuts an overlong name instead of writing past the buffer.
  char text[160];
  std::snprintf(text, sizeof(text), "ERROR getting qoM5 %s attribute handle", name);
  DisplayError(text);
}

// The input value of one attribute; false (error shown) when it cannot be had.
bool Input(MDataBlock& data, const MObject& attr, const char* name, MDataHandle* h) {
  // Asking for an input value makes the host evaluate whatever feeds the attribute, so this call
  // can run other nodes first.
  MStatus st;
  *h = data.inputValue(attr, &st);
  if (st != MS::kSuccess) {
    HandleError(name);
    return false;
  }
  return true;
}

// One attribute value through the reader of its kind.
template <class T, class Get>
bool ReadValue(MDataBlock& data, const MObject& attr, const char* name, T* out, Get get) {
  // T is deduced from the target field, so the cast turns the handle's type into the field's own.
  // On failure *out keeps the value it had.
  MDataHandle h;
  if (!Input(data, attr, name, &h)) return false;
  *out = (T)get(h);
  return true;
}

// A host matrix into 16 floats, row after row, inverted unless singular.
void MatrixToFloats(const MMatrix& m, float out[16]) {
  // Element (r, c) goes to index 4 * r + c, so row 3, column 0 lands at 12. Callers receive the
  // inverse, both for the single init matrix and for each volume.
  GWKMatrix4 g;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) g.m[4 * r + c] = (float)m(r, c);
  InvertMatrix4(&g);
  std::memcpy(out, g.m, sizeof(g.m));
}

// out must have room for 16 floats. What is read here is only provisional: ReadEvalParams replaces
// it with the identity when the plug has no connection.
bool ReadMatrix(MDataBlock& data, const MObject& attr, const char* name, float* out) {
  MDataHandle h;
  if (!Input(data, attr, name, &h)) return false;
  MatrixToFloats(h.asMatrix(), out);
  return true;
}

// A text that does not fit is not cut: the field stays empty and the cache
// settings are marked invalid, so that only the cache stage fails.
template <size_t N>
bool ReadText(MDataBlock& data, const MObject& attr, const char* name, char (*out)[N],
              bool* invalid) {
  // Returns false only when the attribute cannot be read. A text that is too long still returns
  // true and is reported through *invalid, so the rest of the evaluation goes on.
  MDataHandle h;
  if (!Input(data, attr, name, &h)) return false;
  MString s = h.asString();
  // N counts the terminator, so a field of 256 chars takes at most 255 characters; the copy below
  // uses len + 1 to bring the terminator along.
  size_t len = std::strlen(s.asChar());
  if (len >= N) {
    (*out)[0] = '\0';
    *invalid = true;
  } else {
    std::memcpy(*out, s.asChar(), len + 1);
  }
  return true;
}

// Expands the attribute table into one read per row and stops at the first failure. A row's name
// serves three times: as the static attribute of qoM5, as the field of EvalParams and as the text
// in the error message. A new attribute therefore needs the same name in both classes as well as
// its row.
bool ReadAttributes(MDataBlock& data, EvalParams& p) {
#define READ_WITH(name, reader) \
  ReadValue(data, qoM5::name, #name, &p.name, [](MDataHandle& h) { return h.reader(); })
#define READ_BOOL(name) READ_WITH(name, asBool)
#define READ_INT(name) READ_WITH(name, asInt)
#define READ_FLOAT(name) READ_WITH(name, asFloat)
// Both enum kinds are read as short; the assignment then converts to the type of the field.
#define READ_ENUM(name) READ_WITH(name, asShort)
#define READ_ENUM16(name) READ_WITH(name, asShort)
#define READ_MATRIX(name) ReadMatrix(data, qoM5::name, #name, p.name)
#define READ_TEXT(name) ReadText(data, qoM5::name, #name, &p.name, &p.cacheSettingsInvalid)
// The kind is pasted into the macro name: X(FLOAT, m_mnIsolevel) becomes READ_FLOAT(m_mnIsolevel),
// which reads qoM5::m_mnIsolevel with asFloat into p.m_mnIsolevel. A new kind needs a matching
// READ_ macro.
#define X(kind, name) \
  if (!READ_##kind(name)) return false;
  QOM5_EVAL_ATTRIBUTES
#undef X
  return true;
}

// Trailing '/' and '\' go; the first character always stays.
void TrimPath(char* path) {
  // "/cache//" becomes "/cache", while "/" stays as it is. An empty path fails len > 1 before any
  // character is looked at.
  size_t len = std::strlen(path);
  while (len > 1 && (path[len - 1] == '/' || path[len - 1] == '\\')) path[--len] = '\0';
}

// Indices 0, 5, 10 and 15 are the diagonal of a 4x4 matrix, hence the test for multiples of 5.
void SetIdentity(float m[16]) {
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// The single source plug of a connected array element, or false.
bool SingleSource(const MPlug& element, MPlug* source) {
  // isConnected is also true for an element with outgoing connections only; such an element yields
  // no sources below and is turned down by the length test.
  if (!element.isConnected()) return false;
  MPlugArray sources;
  // The flags ask for plugs that feed this element (true) and leave out those it feeds (false).
  element.connectedTo(sources, true, false);
  if (sources.length() != 1) return false;
  *source = sources[0];
  return true;
}

// kFail ends the walk and makes ForEachSourced return false. kNext goes on, whether or not the
// visitor stored something.
enum class Visit { kNext, kFail };

// Calls visit(element, source) for each physical element of `array` that has
// exactly one source, while *used < capacity: the element count may change
// while the sources are read, the caller's arrays do not.
template <class F>
bool ForEachSourced(const MPlug& array, const int32_t* used, int32_t capacity, F visit) {
  MStatus st;
  // numElements is asked again on each pass because the visitor can change it by evaluating
  // sources. *used is advanced by the visitor, so skipped elements take no room in the caller's
  // arrays.
  for (unsigned i = 0; i < array.numElements() && *used < capacity; ++i) {
    // Physical indices run without gaps: logical elements 0, 5 and 9 are visited as 0, 1 and 2.
    MPlug element = array.elementByPhysicalIndex(i, &st);
    MPlug source;
    if (st != MS::kSuccess || !SingleSource(element, &source)) continue;
    if (visit(element, source) == Visit::kFail) return false;
  }
  return true;
}

// Collects the connected nodes and their settings in parallel arrays, where entry i of both
// belongs to the same input. Expects ReadAttributes to have run, because p is handed on to
// ReadInputSettings.
bool ReadInputs(MFnDependencyNode& fn, EvalParams& p) {
  MStatus st;
  MPlug plug = fn.findPlug("inObject", true, &st);
  if (st != MS::kSuccess) {
    DisplayError("[qoM5] node.findPlug(\"inObject\") failed.");
    return false;
  }
  // No elements is a valid state: the function succeeds without allocating, and the input count
  // stays as it was.
  if (!plug.isArray() || plug.numElements() < 1) return true;
  // The element count is an upper limit, since unconnected elements are skipped; inputCount tells
  // how many entries are really filled.
  if (!p.AllocInputs((int32_t)plug.numElements())) {
    DisplayError("[qoM5] failed to allocate memory for connected nodes.");
    return false;
  }
  bool ok =
      ForEachSourced(plug, &p.inputCount, p.inputCapacity, [&p](const MPlug&, const MPlug& source) {
        MStatus nodeStatus;
        MObject node = source.node(&nodeStatus);
        if (nodeStatus != MS::kSuccess) {
          DisplayError("[qoM5] failed to get a connected node.");
          return Visit::kFail;
        }
        p.inputs[p.inputCount] = node;
        ReadInputSettings(node, p.inputCount, p, &p.inputSettings[p.inputCount]);
        // Raised last, so that the count never includes an entry whose node and settings are not
        // yet written.
        ++p.inputCount;
        return Visit::kNext;
      });
  return ok;
}

// Sets OpenMP's thread count from the host's and then measures how many threads a parallel region
// really gets. The node's UVW geometry takes over the same switch, so node.guv must not be null.
void ReadThreads(qoM5& node, EvalParams& p) {
  p.multithreaded = p.m_exTtMultithreaded ? 1 : 0;
  int hostThreads = MThreadUtils::getNumThreads();
  // OpenMP requires a positive count, so a host answer of 0 or less becomes 1.
  omp_set_num_threads(hostThreads > 1 ? hostThreads : 1);
  p.threadCount = 1;
  if (p.multithreaded == 1) {
#pragma omp parallel
    // Executed by every thread of the team, not once.
    CountThreads(p);
  }
  if (p.threadCount < 1) p.threadCount = 1;
  node.guv->threading = p.multithreaded;
}

// Fills volumeMatrices from the connected elements and then sets m_dtUVWsInitUseVolumes by what
// was found. An element without a readable matrix is reported and skipped; only a missing plug or
// a failed allocation makes the whole read fail.
bool ReadVolumes(MDataBlock& data, MFnDependencyNode& fn, EvalParams& p) {
  MStatus st;
  // The returned value is not used; the request has the host bring the attribute up to date before
  // its elements are counted.
  data.inputValue(qoM5::m_dtUVWsInitVolMatrix4f, &st);
  MPlug plug = fn.findPlug("m_dtUVWsInitVolMatrix4f", true, &st);
  if (st != MS::kSuccess) {
    DisplayError("[qoM5] node.findPlug(\"m_dtUVWsInitVolMatrix4f\") failed.");
    return false;
  }
  if (plug.isArray() && plug.numElements() > 0) {
    if (!p.AllocVolumes((int32_t)plug.numElements())) {
      DisplayError("[qoM5] failed to allocate memory for UVW init. Volumes.");
      return false;
    }
    // The result can be ignored because this visitor returns kNext on both of its paths.
    ForEachSourced(plug, &p.volumeCount, p.volumeCapacity,
                   [&p](const MPlug& element, const MPlug&) {
                     MStatus handleStatus;
                     MDataHandle h = element.asMDataHandle(MDGContext::fsNormal, &handleStatus);
                     if (handleStatus != MS::kSuccess) {
                       DisplayError("[qoM5] failed to get data handle at UVW init. Volume.");
                       // Leaves volumeCount alone, so the next readable matrix takes this slot and
                       // the array has no gaps.
                       return Visit::kNext;
                     }
                     MatrixToFloats(h.asMatrix(), p.volumeMatrices[p.volumeCount].m);
                     // A data handle obtained from a plug has to be given back by the caller. This
                     // comes after the copy, as the matrix is read through the handle.
                     element.destructHandle(h);
                     ++p.volumeCount;
                     return Visit::kNext;
                   });
  }
  // Replaces the user's switch: it stays on only if at least one volume was stored.
  p.m_dtUVWsInitUseVolumes = p.volumeCount > 0;
  if (p.m_exPrVerboseDebug) {
    MString text("[qoM5] amount of UVW volumes: ");
    text += (int)p.volumeCount;
    DisplayInfoStr(text);
  }
  return true;
}

// Opens the progress window when it can be shown; otherwise clears the switch,
// so that createMesh reports no progress.
void OpenProgressWindow(EvalParams& p) {
  // reserve() stands last so that the window is claimed only when it is wanted and can be shown. A
  // successful reservation must be matched by the endProgress in compute.
  if (p.m_mnProgressBar && p.interactive && MProgressWindow::reserve()) {
    MString title("qoMesher4 (frame ");
    title += p.frame;
    title += ")";
    MProgressWindow::setTitle(title);
    MProgressWindow::setInterruptable(false);
    return;
  }
  p.m_mnProgressBar = false;
}

}  // namespace

// Fills p in an order that matters: time and session state, then all attributes, then the values
// derived from them, then inputs, threads and volumes, which rely on those attributes. Each
// failure that ends the read has shown its own error, so compute only passes the failure on.
MStatus ReadEvalParams(qoM5& node, const MPlug& plug, MDataBlock& data, EvalParams& p) {
  // Tested first because both cache mode 2 and ReadThreads use node.guv without a further test.
  if (!node.guv) {
    DisplayError("[qoM5] failed to allocate the UVW geometry.");
    return MS::kFailure;
  }
  MStatus st;

  // Time in its own unit, and the length of that unit.
  MTime now = MAnimControl::currentTime();
  // At 24 frames per second, frame 48 gives frame = 48, secondsPerFrame = 1/24 (about 0.0417) and
  // framesPerSecond = 24.
  p.frame = now.as(now.unit());
  p.secondsPerFrame = MTime(1.0, now.unit()).as(MTime::kSeconds);
  // Written as a negated comparison so that NaN is caught along with zero and negative values; the
  // division below then has a positive divisor.
  if (!(p.secondsPerFrame > 0.0)) p.secondsPerFrame = 1.0;
  p.framesPerSecond = 1.0 / p.secondsPerFrame;
  // False in batch mode, which rules out both the progress window and the cancel key.
  p.interactive = MGlobal::mayaState() == MGlobal::kInteractive;

  MObject self = plug.node(&st);
  if (st != MS::kSuccess) {
    DisplayError("[qoM5] plug.node() failed.");
    return MS::kFailure;
  }
  MFnDependencyNode fn(self, &st);
  if (st != MS::kSuccess) {
    DisplayError("[qoM5] failed to get dependency node.");
    return MS::kFailure;
  }

  if (!ReadAttributes(data, p)) return MS::kFailure;

  // Zero, negative or NaN strength switches the volumes off here, so ReadVolumes is not called at
  // all.
  if (!(p.m_dtUVWsInitVolStrength > 0.0f)) p.m_dtUVWsInitUseVolumes = false;
  // "Don't set Maya Mesh" acts only when writing.
  if (p.m_fcMode == 0) {
    p.m_fcDontSetMayaMesh = false;
  } else if (p.m_fcMode == 2) {
    // In this mode the geometry kept on the node is emptied, and the wish for UVWs moves from
    // m_dtCalcUVWs to readUVWs. The copy must come before the switch is cleared, or readUVWs would
    // always be false.
    node.guv->Clear();
    p.readUVWs = p.m_dtCalcUVWs;
    p.m_dtCalcUVWs = false;
    p.m_fcDontSetMayaMesh = false;
  }
  TrimPath(p.m_fcPath);

  // Only the evaluation is wanted, not the value: ReadInputs goes through the plug's elements
  // right afterwards.
  data.inputValue(qoM5::inObject, &st);
  if (!ReadInputs(fn, p)) return MS::kFailure;
  // Shown with no input connected too.
  if (p.m_exPrVerboseDebug) {
    char text[80];
    std::snprintf(text, sizeof(text), "[qoM5] amount of input objects: %ld", (long)p.inputCount);
    DisplayInfo(text);
  }

  // Needs m_exTtMultithreaded, so it cannot move above ReadAttributes.
  ReadThreads(node, p);

  // Only a connected matrix counts; a typed value is ignored.
  MPlug matrixPlug = fn.findPlug("m_dtUVWsInitMatrix4f", true, &st);
  if (st != MS::kSuccess) {
    DisplayError("[qoM5] node.findPlug(\"m_dtUVWsInitMatrix4f\") failed.");
    return MS::kFailure;
  }
  // Overwrites what ReadMatrix stored, so this has to come after ReadAttributes.
  if (matrixPlug.isArray() || !matrixPlug.isConnected()) SetIdentity(p.m_dtUVWsInitMatrix4f);

  // Runs only while the switch has survived the strength test above; ReadVolumes may still clear
  // it when no volume is connected.
  if (p.m_dtUVWsInitUseVolumes && !ReadVolumes(data, fn, p)) return MS::kFailure;
  return MS::kSuccess;
}

// Runs one evaluation: read everything, settle which plug is asked for, build new mesh data, let
// createMesh fill it, then store it. All state of the run lives in the local params, apart from
// the UVW geometry, which belongs to the node.
MStatus qoM5::compute(const MPlug& plug, MDataBlock& data) {
  EvalParams params;
  MStatus st = ReadEvalParams(*this, plug, data, params);
  if (st != MS::kSuccess) return MS::kFailure;
  // kUnknownParameter tells the host that this node does not compute the plug itself.
  if (!(plug == outMesh)) return MS::kUnknownParameter;

  // Inactive with "Keep Mesh when deactivating the Node": the old mesh stays.
  if (!params.m_mnActive && params.m_adPrKeepMeshOnDisable) {
    // Marks the plug clean without writing to it, so the host goes on using the mesh from the last
    // evaluation.
    data.setClean(plug);
    return MS::kSuccess;
  }
  MDataHandle out = data.outputValue(outMesh, &st);
  if (st != MS::kSuccess) {
    DisplayError("[qoM5] ERROR getting polygon data handle.");
    return MS::kFailure;
  }
  // Each run starts with new, empty mesh data and does not edit the previous mesh, so an early
  // return leaves the old output in place.
  MFnMeshData meshData;
  MObject mesh = meshData.create(&st);
  if (st != MS::kSuccess) {
    DisplayError("[qoM5] ERROR creating outputData.");
    return MS::kFailure;
  }
  // Tested before the progress window opens, because no return may come between opening and
  // closing it.
  if (!params.result) {
    DisplayError("[qoM5] failed to allocate the result geometry.");
    return MS::kFailure;
  }

  OpenProgressWindow(params);
  MStatus meshStatus;
  createMesh(*this, params, mesh, meshStatus);
  // The switch is still true only if OpenProgressWindow reserved the window, so a window that this
  // node does not hold is never closed.
  if (params.m_mnProgressBar) MProgressWindow::endProgress();

  // Stored whatever createMesh reported: a failed run leaves its empty mesh.
  out.set(mesh);
  data.setClean(plug);
  // Looked at only after the output is stored and the plug is clean, so the failure is reported
  // without leaving the plug dirty.
  if (meshStatus != MS::kSuccess) {
    DisplayError("[qoM5] ERROR creating mesh.");
    return MS::kFailure;
  }
  return MS::kSuccess;
}
