// The per-input settings record and the thread count of an evaluation.
#include <maya/MFnDependencyNode.h>
#include <maya/MPlug.h>
#include <maya/MStatus.h>
#include <omp.h>

#include "plugin/eval_params.h"

namespace {

// Reads one plug of the input node; false (value untouched) when the node lacks it.
bool FindPlug(MFnDependencyNode& fn, const char* name, MPlug* plug) {
  MStatus st;
  *plug = fn.findPlug(name, true, &st);
  return st == MS::kSuccess;
}

bool ReadBool(MFnDependencyNode& fn, const char* name, bool* out) {
  MPlug p;
  if (!FindPlug(fn, name, &p)) return false;
  *out = p.asBool(MDGContext::fsNormal);
  return true;
}

bool ReadFloat(MFnDependencyNode& fn, const char* name, float* out) {
  MPlug p;
  if (!FindPlug(fn, name, &p)) return false;
  *out = p.asFloat(MDGContext::fsNormal);
  return true;
}

// Widening to int32_t keeps the sign, so a plug value of -1 stays -1.
bool ReadShort(MFnDependencyNode& fn, const char* name, int32_t* out) {
  MPlug p;
  if (!FindPlug(fn, name, &p)) return false;
  *out = (int32_t)p.asShort(MDGContext::fsNormal);
  return true;
}

// A switch plug into a uint8 field.
void ReadFlag(MFnDependencyNode& fn, const char* name, uint8_t* out) {
  bool b = false;
  // A missing plug leaves the field as Reset set it, rather than writing the local false.
  if (ReadBool(fn, name, &b)) *out = b ? 1 : 0;
}

}  // namespace

// Merges the plugs of one input node with the node-wide parameters: switches by AND, most motion
// and filament numbers by a factor, the offset by a sum.
void ReadInputSettings(const MObject& node, int32_t index, const EvalParams& params,
                       InputSettings* settings) {
  // Must come first: the reads below overwrite only what the input has plugs for, so anything else
  // would keep values from an earlier input. When the function set cannot attach, these reset
  // values are the whole result.
  settings->Reset();
  MStatus st;
  MFnDependencyNode fn(node, &st);
  if (st != MS::kSuccess) return;

  MotionPlotSettings& mp = settings->motionPlot;
  FilamentSettings& lf = settings->filament;
  bool on = false;
  // Shared by the reads below, which use it only after a successful read, so a value left from
  // another plug does not leak through.
  float v = 0.0f;
  if (ReadBool(fn, "m_mpActive", &on)) mp.active = (on && params.m_mpEnable) ? 1 : 0;
  if (ReadFloat(fn, "m_mpSpeed", &v)) mp.speed = v * params.m_mpSpeed;
  if (ReadFloat(fn, "m_mpOffset", &v)) mp.offset = v + params.m_mpOffset;
  if (ReadFloat(fn, "m_mpCompRadFof", &v)) mp.compensation = v * params.m_mpCompensate;
  mp.levelOfDetail = params.m_mpLevelOfDetail;
  if (ReadBool(fn, "m_lfActive", &on)) lf.active = (on && params.m_lfEnable) ? 1 : 0;
  ReadFlag(fn, "m_lfSelf", &lf.self);
  ReadFlag(fn, "m_lfCaster", &lf.caster);
  ReadFlag(fn, "m_lfReceiver", &lf.receiver);
  if (ReadFloat(fn, "m_lfDistance", &v)) lf.distance = v * params.m_lfDistance;
  if (ReadFloat(fn, "m_lfDetail", &v)) lf.detail = v * params.m_lfDetail;
  ReadFloat(fn, "m_lfThickness", &lf.thickness);
  ReadFloat(fn, "m_lfMeetingPoint", &lf.meetingPoint);
  ReadShort(fn, "m_lfNeighMode", &lf.neighborFilter);
  ReadFloat(fn, "m_lfNeighMax", &lf.neighborMax);
  ReadFloat(fn, "m_lfNeighMaxFade", &lf.neighborMaxFade);
  lf.inputIndex = index;
}

// Call it from inside a parallel region: outside one, omp_get_num_threads returns 1, and the UVW
// transfer loop would then ask for a single thread.
void CountThreads(EvalParams& params) {
  int32_t n = omp_get_num_threads();
  // Every thread of the team stores the same value; one atomic write each.
#pragma omp atomic write
  params.threadCount = n;
}
