// createMesh: one evaluation of the mesher node's outMesh, from the empty mesh
// through cache reading or gathering, checking and meshing, the UVW stage and
// cache writing to the final host mesh, with one failure path and one clean-up.
#include "plugin/create_mesh.h"

#include <maya/MFloatPointArray.h>
#include <maya/MFnMesh.h>
#include <maya/MIntArray.h>
#include <maya/MProgressWindow.h>
#include <maya/MString.h>

#include <cstring>
#include <new>

#include "core/error_text.h"
#include "core/stopwatch.h"
#include "geometry/geometry.h"
#include "mesher/mesher.h"
#include "plugin/cache_files.h"
#include "plugin/eval_params.h"
#include "plugin/gather.h"
#include "plugin/host_messages.h"
#include "plugin/mesher_fill.h"
#include "plugin/output_mesh.h"
#include "plugin/qom5_node.h"
#include "plugin/uvw_stage.h"

namespace {

// Where a run goes after its producing stage.
enum class Next { FinalMesh, Failure, CleanUp };

void StartProgressWindow() {
  MProgressWindow::setProgressStatus(MString("initializing__________________________________________"));
  MProgressWindow::setProgressRange(0, 100);
  MProgressWindow::setProgress(0);
  MProgressWindow::startProgress();
  MProgressWindow::advanceProgress(1);
}

bool CreateEmptyMesh(MFnMesh& fn, MObject& meshData) {
  MFloatPointArray points;
  MIntArray counts, connects;
  MStatus st;
  fn.create(0, 0, points, counts, connects, meshData, &st);
  return st == MS::kSuccess;
}

// Gathers the points, fills and checks the mesher and meshes into the result.
// *code receives the first failure's code (0 when the run simply has nothing
// to mesh). *meshed is true only when BuildGeometry ran and succeeded: a run
// without points, or one the check stopped without a code, goes to the final
// mesh with the empty result and writes no cache file.
Next MeshPoints(EvalParams& p, GWKMemTracker* tracker, PointInput* points, GWKMesher* mesher,
                int32_t* code, bool* meshed) {
  *meshed = false;
  if (p.m_mnProgressBar) {
    MProgressWindow::setProgressStatus(MString("gathering inputs."));
    MProgressWindow::advanceProgress(1);
  }
  *code = Gather(p, tracker, points);
  if (*code != ERR_NONE) return Next::Failure;
  if (points->posCount == 0) return Next::FinalMesh;  // no input point: an empty mesh

  points->opa[0] = 1.0f;
  mesher->pointInput = *points;  // the mesher shares the arrays; createMesh frees them
  FillMesher(p, mesher);

  int32_t errors[1] = {ERR_NONE};
  int32_t errorCount = 1;
  if (!mesher->CheckAndFix(true, nullptr, nullptr, errors, &errorCount)) {
    DisplayError("[qoM5] GWKMesher::CheckAndFix() failed.");
    if (errorCount < 1 || errors[0] == ERR_NONE) return Next::FinalMesh;
    *code = errors[0];
    return Next::Failure;
  }
  *code = mesher->BuildGeometry(*p.result);
  *meshed = *code == ERR_NONE;
  if (*code == ERR_NONE) return Next::FinalMesh;
  if (*code != ERR_CANCELED) DisplayError("[qoM5] GWKMesher::BuildGeometry() failed.");
  return Next::Failure;
}

// A cancel is only a warning; anything else is an error with the code's text.
void FailurePath(int32_t code, MStatus& status) {
  if (code == ERR_CANCELED) {
    DisplayWarning("[qoM5] meshing canceled by user.");
    return;
  }
  DisplayError("[qoM5] failed to create the polygon mesh.");
  ShowCodeError(code);
  status = MS::kFailure;
}

}  // namespace

void ShowCodeError(int32_t code) {
  char line[ERROR_TEXT_MAX];
  DisplayError(ErrorText(code, line, true, "[qoM5] "));
}

void ProgressStage(const char* status) {
  MProgressWindow::setProgressStatus(MString(status));
  MProgressWindow::setProgress(0);
  MProgressWindow::advanceProgress(1);
}

void createMesh(qoM5& node, EvalParams& params, MObject& meshData, MStatus& status) {
  status = MS::kSuccess;
  GWKMemTracker tracker{};  // counts only when the memory line will be shown
  tracker.track = (params.m_adPrVerbose || params.m_exPrVerboseDebug) ? 1 : 0;
  if (params.m_mnProgressBar) StartProgressWindow();
  GWKStopwatch stopwatch;
  stopwatch.Start();
  if (params.m_adPrVerbose)
    DisplayInfoStr(MString("[qoM5] createMesh() invoked for frame ") + params.frame);

  GWKMesher mesher;
  PointInput points;
  std::memset(&points, 0, sizeof(points));
  MFnMesh fn;
  MString cacheName;
  int32_t cacheType = -1;
  int32_t code = ERR_NONE;
  Next next = Next::FinalMesh;

  // From here on the output holds an empty mesh until the final mesh replaces it.
  if (!CreateEmptyMesh(fn, meshData)) {
    DisplayError("[qoM5] failed to create the polygon mesh.");
    status = MS::kFailure;
    next = Next::CleanUp;
  }
  if (next == Next::FinalMesh && params.m_fcMode != 0) {
    code = BuildCacheName(params, &cacheName, &cacheType);
    if (code != ERR_NONE) next = Next::Failure;
  }
  if (next == Next::FinalMesh && !params.result) {
    params.result = new (std::nothrow) GWKGeometry();
    if (!params.result) {
      code = ERR_MEMORY;
      next = Next::Failure;
    }
  }
  if (next == Next::FinalMesh) {
    GWKGeometry& result = *params.result;
    result.threading = params.multithreaded;
    if (!params.m_mnActive) {
      // An inactive node yields the empty result through the normal path.
    } else if (params.m_fcMode == 2) {
      code = ReadCacheFile(params, cacheName, &stopwatch);
      if (code != ERR_NONE) next = Next::Failure;
    } else {
      bool meshed = false;
      next = MeshPoints(params, &tracker, &points, &mesher, &code, &meshed);
      if (meshed && params.m_dtCalcUVWs && result.vertPos && result.numVert > 0) {
        code = RunUvwStage(params, result, node.guv, &tracker, &stopwatch);
        if (code != ERR_NONE) next = Next::Failure;
      }
      if (meshed && next == Next::FinalMesh && params.m_fcMode == 1) {
        code = WriteCacheFile(params, cacheName, cacheType, &tracker, &stopwatch);
        if (code != ERR_NONE) next = Next::Failure;
      }
    }
  }
  if (next == Next::FinalMesh) {
    if (params.m_fcDontSetMayaMesh ||
        BuildOutputMesh(*params.result, params, meshData, fn, status))
      FinishMesh(*params.result, params, &stopwatch, tracker);
  } else if (next == Next::Failure) {
    FailurePath(code, status);
  }

  // Clean-up on every path: the result is emptied, the point arrays freed (the
  // mesher only shared them).
  if (params.result) params.result->Clear();
  PointInput::Free(&points, &tracker);
}
