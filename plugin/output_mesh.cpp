// The host output mesh: points, polygons, vertex normals, vertex colours (or the
// motions as colours) and per-corner UVs from the result geometry; then the
// run's statistics.
#include "plugin/output_mesh.h"

#include <maya/MProgressWindow.h>

#include <cstdio>

#include "core/text_utils.h"
#include "geometry/geometry.h"
#include "plugin/create_mesh.h"
#include "plugin/host_messages.h"

namespace {

// Sizes every array to n; false at the first that fails.
template <class A>
bool SizeAll(unsigned int n, A& a) {
  // Ends the recursion: a call with one array left prefers this overload to the variadic one.
  return a.setLength(n) == MS::kSuccess;
}
// Sizes the first array and recurses on the rest. The && stops at the first failure, so the arrays
// after it keep their old length and the caller must use none of them.
template <class A, class... R>
bool SizeAll(unsigned int n, A& a, R&... rest) {
  return a.setLength(n) == MS::kSuccess && SizeAll(n, rest...);
}

// Identity index list 0..n-1 into an array already sized to n.
void FillIdentity(MIntArray& ids) {
  for (unsigned int i = 0; i < ids.length(); ++i) ids[i] = (int)i;
}

// Called once the mesh exists, because fn must already be attached to it. Each failure is shown
// and returned from, which leaves the mesh without these normals but otherwise usable.
void SetVertexNormals(GWKGeometry& g, MFnMesh& fn) {
  unsigned int n = (unsigned int)g.numVert;
  MVectorArray normals;
  MIntArray ids;
  if (!SizeAll(n, normals, ids)) {
    DisplayError("[qoM5] failed to resize arrays for the vertex normals.");
    return;
  }
  // Fetched through the accessor although the caller has tested polyNNrm: the loop needs one
  // normal per vertex, and the accessor can still come back null.
  const GWKVec3* src = g._DynGetVertNrm();
  if (!src) {
    DisplayError("[qoM5] failed to get the source vertex normals.");
    return;
  }
  for (unsigned int i = 0; i < n; ++i)
    normals[i] = MVector((double)src[i].x, (double)src[i].y, (double)src[i].z);
  // The host pairs normals[i] with vertex ids[i], so the identity list gives entry i to vertex i.
  FillIdentity(ids);
  if (fn.setVertexNormals(normals, ids, MSpace::kObject) != MS::kSuccess)
    DisplayError("[qoM5] failed to assign the vertex normals.");
}

// One colour per vertex from rgba(i), into the current colour set.
template <class Rgba>
void SetColors(unsigned int n, MFnMesh& fn, const char* sizeError, const char* setError,
               Rgba rgba) {
  // Shared by the vertex colours and the motions, which differ only in rgba and in the two error
  // texts.
  MColorArray colors;
  MIntArray ids;
  if (!SizeAll(n, colors, ids)) {
    DisplayError(sizeError);
    return;
  }
  // Starts only after both arrays have their full length, because the elements are assigned by
  // index and not appended.
  for (unsigned int i = 0; i < n; ++i) {
    GWKVec4 c = rgba(i);
    colors[i].set(MColor::kRGB, c.x, c.y, c.z, c.w);
  }
  FillIdentity(ids);
  if (fn.setVertexColors(colors, ids, nullptr) != MS::kSuccess) DisplayError(setError);
}

// The source pointer is tested before SetColors runs, since the lambda reads src[i] for every
// vertex without a test of its own.
void SetVertexColors(GWKGeometry& g, MFnMesh& fn) {
  const GWKVec4* src = g._DynGetVertCol();
  if (!src) {
    DisplayError("[qoM5] failed to get the vertex colors from geo.");
    return;
  }
  SetColors((unsigned int)g.numVert, fn, "[qoM5] failed to resize arrays for the vertex colors.",
            "[qoM5] failed to set vertex colors.", [src](unsigned int i) { return src[i]; });
}

// Writes x, y, z as red, green, blue with alpha 1 and no scaling: a motion of (0.5, -2, 0) is
// stored as (0.5, -2, 0, 1). The caller has already checked that vertMtn is not null.
void SetMotionColors(const GWKGeometry& g, const EvalParams& p, MFnMesh& fn) {
  // Warns only when there really are vertex colours to lose; the motions are written in either
  // case.
  if (p.m_dtCalcColors && g.polyNCol) {
    DisplayWarning("KNOWN LIMITATION of the current qoMesher5 version:");
    DisplayWarning("Using \"Store Motions in Color Set\" overwrites the vertex colors.");
    DisplayWarning("Disable either \"Calculate Colors\" or \"Store Motions in Color Set\".");
  }
  const GWKVec3* m = g.vertMtn;
  SetColors((unsigned int)g.numVert, fn, "[qoM5] failed to resize arrays for the vertex motions.",
            "[qoM5] failed to store vertex motions in color set.",
            [m](unsigned int i) { return GWKVec4{m[i].x, m[i].y, m[i].z, 1.0f}; });
}

// Every corner its own UV: u, v of its UVW (W dropped), ids 0..nodes-1.
void SetUVs(const GWKGeometry& g, unsigned int nodes, MFnMesh& fn) {
  // Works in two steps: setUVs stores the list of values, then assignUVs tells each polygon corner
  // which entry it uses. The values must come first, as the ids refer to them.
  MFloatArray u, v;
  if (!SizeAll(nodes, u, v)) {
    DisplayError("[qoM5] failed to resize arrays for the UVs.");
    return;
  }
  for (unsigned int k = 0; k < nodes; ++k) {
    u[k] = g.polyNUvw[k].x;
    v[k] = g.polyNUvw[k].y;
  }
  if (fn.setUVs(u, v) != MS::kSuccess) {
    DisplayError("[qoM5] failed to set the UVs.");
    return;
  }
  // setUVs has taken the values, so both arrays are emptied before the two index arrays are sized.
  u.clear();
  v.clear();
  MIntArray counts, ids;
  if (!SizeAll((unsigned int)g.numPoly, counts) || !SizeAll(nodes, ids)) {
    DisplayError("[qoM5] failed to resize arrays for the UV mapping.");
    return;
  }
  // The counts cut the running ids into polygons: a quad followed by a triangle gives counts 4, 3
  // and ids 0..6, so the quad uses UVs 0..3 and the triangle 4..6.
  for (int32_t j = 0; j < g.numPoly; ++j) counts[(unsigned int)j] = g.polyVNum[j];
  FillIdentity(ids);
  if (fn.assignUVs(counts, ids) != MS::kSuccess) DisplayError("[qoM5] failed to assign the UVs.");
}

}  // namespace

// The return value and status tell different things: false means the arrays could not be sized,
// while a creation refused by the host returns true with the host's error in status. A caller has
// to look at both.
bool BuildOutputMesh(GWKGeometry& result, const EvalParams& params, MObject& meshData, MFnMesh& fn,
                     MStatus& status) {
  if (params.m_mnProgressBar) ProgressStage("create final Maya mesh.");
  GWKGeometry& g = result;
  // A missing array counts as zero elements, so the copy loops below never touch a null pointer.
  int32_t numVert = g.vertPos ? g.numVert : 0;
  int32_t numPoly = g.polyVNum ? g.numPoly : 0;
  int64_t nodes = numPoly > 0 ? g.NodeCount() : 0;
  MFloatPointArray points;
  MIntArray counts, connects;
  // The limit is tested first and || stops there, so the casts to unsigned int cannot cut the
  // count. 600 million quads have 2.4 billion nodes, above 2147483647, and are refused.
  if (nodes > INT32_MAX || !SizeAll((unsigned int)numVert, points) ||
      !SizeAll((unsigned int)numPoly, counts) || !SizeAll((unsigned int)nodes, connects)) {
    DisplayError("[qoM5] failed to resize an array.");
    status = MS::kInsufficientMemory;
    return false;
  }
  for (int32_t i = 0; i < numVert; ++i)
    points[(unsigned int)i] = MFloatPoint(g.vertPos[i].x, g.vertPos[i].y, g.vertPos[i].z);
  for (int32_t j = 0; j < numPoly; ++j) counts[(unsigned int)j] = g.polyVNum[j];
  for (int64_t k = 0; k < nodes; ++k) connects[(unsigned int)k] = g.polyVInd[k];

  fn.create(numVert, numPoly, points, counts, connects, meshData, &status);
  if (status != MS::kSuccess) return true;  // no mesh to add data to; the host's status tells

  // The extras follow the creation because they are set on the mesh fn now holds. Each one needs
  // its source array, and none of them changes status.
  if (numVert > 0 && g.polyNNrm) SetVertexNormals(g, fn);
  if (numVert > 0 && g.polyNCol) SetVertexColors(g, fn);
  // Has to stay after the vertex colours: both go into the current colour set, and the motions are
  // meant to win.
  if (numVert > 0 && g.vertMtn && params.m_dtCalcMotions && params.m_dtStoreMotionsInColorSet)
    SetMotionColors(g, params, fn);
  if (nodes > 0 && g.polyNUvw) SetUVs(g, (unsigned int)nodes, fn);
  return true;
}

void FinishMesh(const GWKGeometry& result, const EvalParams& params, GWKStopwatch* stopwatch,
                const GWKMemTracker& tracker) {
  if (params.m_adPrVerbose) {
    char line[96];
    // Uses the same rule as BuildOutputMesh, so the printed counts match the mesh that was built.
    long numVert = result.vertPos ? (long)result.numVert : 0L;
    long numPoly = result.polyVNum ? (long)result.numPoly : 0L;
    long nodes = numPoly > 0 ? (long)result.NodeCount() : 0L;
    // The elapsed time is read before Start() below resets the stopwatch.
    std::snprintf(line, sizeof(line), "[qoM5] time (create Maya mesh):    %s",
                  stopwatch->GetElapsedMs6());
    DisplayInfo(line);
    std::snprintf(line, sizeof(line), "[qoM5] #vertices:      %ld", numVert);
    DisplayInfo(line);
    std::snprintf(line, sizeof(line), "[qoM5] #polygons:      %ld", numPoly);
    DisplayInfo(line);
    std::snprintf(line, sizeof(line), "[qoM5] #polygon nodes: %ld", nodes);
    DisplayInfo(line);
    stopwatch->Start();
    char bytes[FORMAT_THOUSANDS_MAX];
    std::snprintf(line, sizeof(line), "[qoM5] memory: %s byte(s)",
                  FormatThousands(tracker.used, bytes, false));
    DisplayInfo(line);
  }
  // compute ends the progress window only after createMesh has returned, and the switch is false
  // when no window was reserved.
  if (params.m_mnProgressBar) {
    MProgressWindow::setProgressStatus(MString("Done."));
    MProgressWindow::setProgress(100);
  }
}
