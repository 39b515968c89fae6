// Cache files per frame: naming, reading (mode Read) and writing (mode Simulate
// and Write, optionally with the motions per frame for Softimage).
#include "plugin/cache_files.h"


#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/error_text.h"
#include "core/file_utils.h"
#include "geometry/geometry.h"
#include "formats/geometry_file.h"
#include "plugin/create_mesh.h"
#include "plugin/host_messages.h"

namespace {

struct CacheFormat {
  const char* extension;
  int32_t type;  // GWKFileType
};

// Indexed by m_fcFileformat.
const CacheFormat kFormats[] = {
    {".qom2", FT_QOM2_BIN}, {".qom2", FT_QOM2_ASC}, {".obj", FT_OBJ},
    {".bin", FT_REALFLOW_BIN}, {".gwk", FT_GWK},
};
constexpr int32_t kFormatCount = (int32_t)(sizeof(kFormats) / sizeof(kFormats[0]));

// The frame truncated toward zero; false for NaN, infinities and values the
// int64 cannot hold. -0.5 gives 0.
bool FrameNumber(double frame, int64_t* out) {
  double t = std::trunc(frame);
  if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return false;
  *out = (int64_t)t;
  return true;
}

void ShowFileError(const char* what, const MString& name, int32_t code) {
  DisplayErrorStr(MString("[qoM5] failed to ") + what + " \"" + name + "\"");
  ShowCodeError(code);
}

// label is the line's start up to the stopwatch text.
void ShowFileTime(const char* label, const MString& name, GWKStopwatch* stopwatch) {
  DisplayInfoStr(MString(label) + stopwatch->GetElapsedMs6() + "  (\"" + name + "\")");
  stopwatch->Start();
}

bool XsiMotions(const EvalParams& p, bool reading) {
  if (p.m_fcFileformat == kCacheFormatRealFlow) return false;
  return reading ? p.m_fcXSIcompatibleMotionsR : p.m_fcXSIcompatibleMotionsW;
}

}  // namespace

int32_t BuildCacheName(const EvalParams& params, MString* name, int32_t* type) {
  *name = MString();
  *type = FT_BY_EXTENSION;
  int64_t frame = 0;
  if (params.cacheSettingsInvalid || !FrameNumber(params.frame, &frame)) return ERR_ILLEGAL_PARAM;

  char digits[32];
  bool realFlow = params.m_fcFileformat == kCacheFormatRealFlow;
  std::snprintf(digits, sizeof(digits), realFlow ? "%05ld" : ".%ld", (long)frame);
  MString text(params.m_fcPath);
  if (params.m_fcPath[0] != '\0') text += "/";  // an empty path names a file here, not in '/'
  text += params.m_fcFilename;
  text += digits;
  text = text.expandFilePath();

  int32_t format = params.m_fcFileformat;
  int32_t fileType = FT_BY_EXTENSION;
  if (format >= 0 && format < kFormatCount) {
    text += kFormats[format].extension;
    fileType = kFormats[format].type;
  }
  // Cutting would name another frame's file: too long is an error.
  if (text.length() >= (unsigned int)GWK_FILE_NAME_SIZE) return ERR_ILLEGAL_PARAM;
  char buf[GWK_FILE_NAME_SIZE];
  std::memcpy(buf, text.asChar(), text.length() + 1);
  ToBackslashes(buf);
  *name = MString(buf);
  *type = fileType;
  return ERR_NONE;
}

int32_t ReadCacheFile(EvalParams& params, const MString& name, GWKStopwatch* stopwatch) {
  GWKGeometry& g = *params.result;
  int32_t code = g.Load(name.asChar(), params.m_dtCalcNormals, params.m_dtCalcMotions,
                        params.m_dtCalcColors, params.m_dtCalcUVWs || params.readUVWs, nullptr,
                        nullptr, nullptr, nullptr, false);
  if (code != ERR_NONE) {
    ShowFileError("read", name, code);
    return code;
  }
  if (params.m_adPrVerbose) ShowFileTime("[qoM5] time (read mesh from file):  ", name, stopwatch);
  float factor = XsiMotions(params, true) ? (float)params.framesPerSecond : 1.0f;
  g.ScaleVertMtn(factor * params.m_dtScaleMotionsCache);
  return ERR_NONE;
}

int32_t WriteCacheFile(EvalParams& params, const MString& name, int32_t type,
                       GWKMemTracker* tracker, GWKStopwatch* stopwatch) {
  if (params.m_mnProgressBar) ProgressStage("write geo to disk.");
  GWKGeometry& g = *params.result;
  // Softimage reads motions per frame: write them so, keeping the per-second
  // ones for the host mesh.
  GWKVec3* perSecond = nullptr;
  size_t bytes = 0;
  if (XsiMotions(params, false) && g.vertPos && g.numVert > 0 && g.vertMtn) {
    if (GWKAlloc(tracker, &perSecond, g.numVert) != ERR_NONE) {
      DisplayError("[qoM5] failed to make the motions Softimage compatible (memory error).");
      return ERR_MEMORY;
    }
    bytes = (size_t)g.numVert * sizeof(GWKVec3);
    std::memcpy(perSecond, g.vertMtn, bytes);
    g.ScaleVertMtn((float)params.secondsPerFrame);
  }
  CreatePath(name.asChar(), true);  // a directory that cannot be made shows as the open error
  int32_t code = g.Save(name.asChar(), true, true, type, params.m_dtCalcNormals ? 1 : 0,
                        params.m_dtCalcMotions ? 1 : 0, params.m_dtCalcColors ? 1 : 0,
                        params.m_dtCalcUVWs ? 1 : 0, nullptr, nullptr, nullptr);
  if (perSecond) {
    std::memcpy(g.vertMtn, perSecond, bytes);
    GWKFree(tracker, &perSecond);
  }
  if (code != ERR_NONE) {
    // The writers replace a file only once it is whole: a failed save leaves no
    // partial file, and an earlier file of this frame stays as it was.
    ShowFileError("write", name, code);
    return code;
  }
  if (params.m_adPrVerbose) ShowFileTime("[qoM5] time (write mesh to file):  ", name, stopwatch);
  return ERR_NONE;
}
