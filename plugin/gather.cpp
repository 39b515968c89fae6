// The point gathering: a counting pass and a filling pass over the connected
// input nodes, with the arrays allocated once in between.
#include "plugin/gather.h"

#include <maya/MDataHandle.h>
#include <maya/MDoubleArray.h>
#include <maya/MFloatPointArray.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMesh.h>
#include <maya/MFnNurbsCurve.h>
#include <maya/MFnParticleSystem.h>
#include <maya/MIntArray.h>
#include <maya/MMatrix.h>
#include <maya/MPlug.h>
#include <maya/MPlugArray.h>
#include <maya/MPoint.h>
#include <maya/MPointArray.h>
#include <maya/MProgressWindow.h>
#include <maya/MPxTransformationMatrix.h>
#include <maya/MVector.h>
#include <maya/MVectorArray.h>

#include <cmath>
#include <new>

#include "core/error_text.h"
#include "geometry/geometry.h"
#include "modifiers/generate.h"
#include "nodes/input_nodes.h"
#include "plugin/host_messages.h"

namespace {

// Host handle of a node's plug, released when the guard goes out of scope.
class PlugHandle {
 public:
  // Both steps share status_: when findPlug fails, the handle is never requested, so ok() is true
  // only if the plug was found and its handle was obtained.
  PlugHandle(MFnDependencyNode& fn, const char* name) {
    plug_ = fn.findPlug(name, true, &status_);
    if (status_ == MS::kSuccess) handle_ = plug_.asMDataHandle(MDGContext::fsNormal, &status_);
  }
  ~PlugHandle() {
    // A handle that was never obtained must not be destructed, so the release depends on the same
    // test that callers use.
    if (ok()) plug_.destructHandle(handle_);
  }
  // A copy would release the same handle a second time when it goes out of scope.
  PlugHandle(const PlugHandle&) = delete;
  PlugHandle& operator=(const PlugHandle&) = delete;
  bool ok() const { return status_ == MS::kSuccess; }
  // Use this only while ok() is true, and only within the guard's scope, because the destructor
  // releases the handle.
  MDataHandle& get() { return handle_; }

 private:
  MPlug plug_;
  MDataHandle handle_;
  MStatus status_;
};

// Plug values by long name; a plug the node lacks reads as the fallback.
template <class T, class Read>
T PlugValue(MFnDependencyNode& fn, const char* name, T fallback, Read read) {
  // A missing plug and a failed read both give the fallback, so a caller cannot tell them from a
  // stored value that happens to equal it. The read argument picks the MPlug accessor.
  MStatus st;
  MPlug p = fn.findPlug(name, true, &st);
  if (st != MS::kSuccess) return fallback;
  T v = (T)read(p, &st);
  return st == MS::kSuccess ? v : fallback;
}

float PlugFloat(MFnDependencyNode& fn, const char* name, float fallback) {
  return PlugValue(fn, name, fallback,
                   [](const MPlug& p, MStatus* st) { return p.asFloat(MDGContext::fsNormal, st); });
}

bool PlugBool(MFnDependencyNode& fn, const char* name, bool fallback) {
  return PlugValue(fn, name, fallback,
                   [](const MPlug& p, MStatus* st) { return p.asBool(MDGContext::fsNormal, st); });
}

int32_t PlugShort(MFnDependencyNode& fn, const char* name, int32_t fallback) {
  return PlugValue(fn, name, fallback,
                   [](const MPlug& p, MStatus* st) { return p.asShort(MDGContext::fsNormal, st); });
}

int32_t PlugInt(MFnDependencyNode& fn, const char* name, int32_t fallback) {
  return PlugValue(fn, name, fallback,
                   [](const MPlug& p, MStatus* st) { return p.asInt(MDGContext::fsNormal, st); });
}

// Saturates instead of wrapping: -5 gives 0 and 300 gives 255, where a bare cast would turn 300
// into 44.
uint8_t Clamp8(int32_t v) { return (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// (p, 1) x M, divided by w unless w is 0 or not finite.
GWKVec3 ToWorld(const MMatrix& m, double x, double y, double z) {
  // Row-vector convention: the translation sits in row 3 of the matrix, and r[3] collects w, which
  // is 1 for a plain affine transform.
  double r[4];
  for (int c = 0; c < 4; ++c) r[c] = x * m(0, c) + y * m(1, c) + z * m(2, c) + m(3, c);
  if (r[3] != 0.0 && std::isfinite(r[3])) {
    r[0] /= r[3];
    r[1] /= r[3];
    r[2] /= r[3];
  }
  return GWKVec3((float)r[0], (float)r[1], (float)r[2]);
}

// What every point of one input shares unless its branch says otherwise.
struct InputValues {
  GWKVec3 center;  // translation of the input's matrix
  // Already includes the matrix scale and the global multiplier, as falloff does; negative results
  // are cut to 0.
  float radius;
  float falloff;
  uint8_t typ;
  uint8_t mod;
  float iso;
  GWKVec4 color;
  uint16_t gid;
  // Points at the input's entry in the params.inputSettings array. Put stores addresses inside it,
  // so that array must not move or be freed while the points are in use.
  const InputSettings* settings;
};

void ReadInputValues(MFnDependencyNode& fn, const MMatrix& m, const EvalParams& p,
                     const InputSettings* settings, InputValues* v) {
  // Splits the matrix so that translation and scale can be read apart; the per-axis scale is then
  // averaged to one factor, because a point has a single radius.
  MPxTransformationMatrix tm(m);
  MVector t = tm.translation(MSpace::kTransform);
  MVector s3 = tm.scale(MSpace::kTransform);
  // Magnitudes: a mirrored axis must not shrink the points.
  float s = (float)((std::fabs(s3.x) + std::fabs(s3.y) + std::fabs(s3.z)) / 3.0);
  // With scale (2, -2, 2) the factor s is 2, so a node radius of 0.5 and a multiplier of 3 give
  // 3.0.
  float radius = PlugFloat(fn, "m_mnRadius", 0.0f) * (s * p.m_mnMultiplierRadius);
  float falloff = PlugFloat(fn, "m_mnFalloff", 0.0f) * (s * p.m_mnMultiplierFalloff);
  v->center = GWKVec3((float)t.x, (float)t.y, (float)t.z);
  v->radius = radius < 0.0f ? 0.0f : radius;
  v->falloff = falloff < 0.0f ? 0.0f : falloff;
  v->iso = PlugFloat(fn, "m_mnIsofactor", 0.0f) * p.m_mnMultiplierIsofactor;
  v->typ = Clamp8(PlugShort(fn, "m_mnFalloffType", 0));
  v->mod = Clamp8(PlugShort(fn, "m_mnDrawMode", 0));
  v->color = GWKVec4(PlugFloat(fn, "m_mnColorR", 0.0f), PlugFloat(fn, "m_mnColorG", 0.0f),
                     PlugFloat(fn, "m_mnColorB", 0.0f), 1.0f);
  v->gid = (uint16_t)(uint32_t)PlugInt(fn, "m_mnGroupID", 0);  // wraps to 16 bits
  v->settings = settings;
}

// Direction filter of the scattered surface points.
struct DirectionFilter {
  GWKVec3 dir;
  // After Read the angles are in radians with a0 not above a1, m0 and m1 are the size multipliers
  // at those angles, and slope is the change of multiplier per radian between them.
  float a0, a1, m0, m1, slope;
  // When set, Factor compares the object-space normal with dir directly and leaves rot unused.
  bool localNormal;
  float rot[3][3];  // rows of M's upper 3x3 at unit length (zero rows stay zero)

  // Must run before Factor, as the float and bool members have no initial values. It does all
  // per-input work once, so that Factor stays cheap per point.
  void Read(MFnDependencyNode& fn, const MMatrix& m) {
    float dx = PlugFloat(fn, "m_fsndDirectionX", 0.0f);
    float dy = PlugFloat(fn, "m_fsndDirectionY", 1.0f);
    float dz = PlugFloat(fn, "m_fsndDirectionZ", 0.0f);
    float len = std::sqrt(dx * dx + dy * dy + dz * dz);
    // A NaN direction stays NaN, so that every point gets the start multiplier.
    if (len < 1e-15f)
      dir = GWKVec3(0.0f, 1.0f, 0.0f);
    else
      dir = GWKVec3(dx / len, dy / len, dz / len);
    a0 = PlugFloat(fn, "m_fsndAngleStart", 20.0f) * kPiFloat / 180.0f;
    a1 = PlugFloat(fn, "m_fsndAngleEnd", 60.0f) * kPiFloat / 180.0f;
    m0 = PlugFloat(fn, "m_fsndSizeMulStart", 1.0f);
    m1 = PlugFloat(fn, "m_fsndSizeMulEnd", 0.0f);
    // Angles and multipliers are swapped together so that each multiplier stays with its angle:
    // start 60 with 1 and end 20 with 0 become start 20 with 0 and end 60 with 1.
    if (a0 > a1) {
      float t = a0;
      a0 = a1;
      a1 = t;
      t = m0;
      m0 = m1;
      m1 = t;
    }
    // Equal angles would divide by zero. The 0 used instead has no effect, since every angle is
    // then at or below a0 or at or above a1, and Factor returns before the ramp.
    slope = a1 != a0 ? (m1 - m0) / (a1 - a0) : 0.0f;
    localNormal = PlugBool(fn, "m_fsndLocalNormal", false);
    for (int r = 0; r < 3; ++r) {
      // Dividing each row by its length takes the scale out, so that the dot product in Factor
      // measures direction and not size. A collapsed axis has length 0 and is left at zero.
      double l = std::sqrt(m(r, 0) * m(r, 0) + m(r, 1) * m(r, 1) + m(r, 2) * m(r, 2));
      for (int c = 0; c < 3; ++c) rot[r][c] = l > 0.0 ? (float)(m(r, c) / l) : 0.0f;
    }
  }

  // Returns the multiplier for one normal: m0 up to a0, m1 from a1 on, and a straight ramp
  // between. With angles 20 and 60 degrees and multipliers 1 and 0, a normal 40 degrees off the
  // direction gives 0.5.
  float Factor(const GWKVec3& n) const {
    GWKVec3 w = n;
    if (!localNormal) {
      w.x = n.x * rot[0][0] + n.y * rot[1][0] + n.z * rot[2][0];
      w.y = n.x * rot[0][1] + n.y * rot[1][1] + n.z * rot[2][1];
      w.z = n.x * rot[0][2] + n.y * rot[1][2] + n.z * rot[2][2];
    }
    float c = w.x * dir.x + w.y * dir.y + w.z * dir.z;
    if (std::isnan(c)) return m0;  // a NaN direction or normal measures no angle
    // Rounding can push the cosine slightly past 1 or -1, where acos returns NaN.
    c = c < -1.0f ? -1.0f : (c > 1.0f ? 1.0f : c);
    float angle = std::acos(c);
    if (angle <= a0) return m0;
    if (angle >= a1) return m1;
    return m0 + (angle - a0) * slope;
  }
};

// One walk over the inputs. Pass 0 (in == null) only counts; pass 1 writes at
// most `capacity` points.
struct Walk {
  EvalParams& params;
  GWKMemTracker* tracker;
  PointInput* in;
  // In pass 0 this is the number of points counted so far; in pass 1 it is the index of the next
  // point to write.
  int64_t total;
  int64_t capacity;
  // The first value other than ERR_NONE ends the loop in RunPass and becomes the result of Gather.
  int32_t code;

  bool Counting() const { return in == nullptr; }
  // Room left for n more points; pass 0 checks the int32 limit instead.
  int64_t Take(int64_t n) {
    if (n <= 0) return 0;
    if (Counting()) {
      // Keeps total within INT32_MAX, which the int32 counts in AllocArray and SetCounts depend
      // on.
      if (n > (int64_t)INT32_MAX - total) {
        code = ERR_TOO_MANY_POINTS;
        return 0;
      }
      // The points are counted here, yet 0 is returned, so the callers' write loops do not run.
      // That is how the same gathering code serves both passes.
      total += n;
      return 0;
    }
    // Take does not reserve anything in pass 1; only Put advances total. A caller must therefore
    // Put its n points before it calls Take again. With capacity 10 and total 8, a request for 5
    // returns 2.
    int64_t room = capacity - total;
    return n < room ? n : room;
  }
  // Writes the next point (pass 1 only, after Take made room for it).
  void Put(const InputValues& v, const GWKVec3& pos, float radius, float falloff,
           const GWKVec3& vel, const GWKVec4& color) {
    int64_t i = total++;
    in->pos[i] = pos;
    in->rad[i] = radius;
    in->fof[i] = falloff;
    in->typ[i] = v.typ;
    in->mod[i] = v.mod;
    in->iso[i] = v.iso;
    // The optional arrays are null unless AllocBlock allocated them for an enabled feature, so
    // each pointer doubles as the feature's switch.
    if (in->vel) in->vel[i] = vel;
    if (in->col) in->col[i] = color;
    // Stores an address and not a copy; all points of one input share the same settings entry.
    if (in->lfp) in->lfp[i] = &v.settings->filament;
    if (in->mpp) in->mpp[i] = &v.settings->motionPlot;
    if (in->gid) in->gid[i] = v.gid;
  }
  void PutPlain(const InputValues& v, const GWKVec3& pos) {
    Put(v, pos, v.radius, v.falloff, GWKVec3(), v.color);
  }
  // One point at the input's centre.
  void Center(const InputValues& v) {
    // In pass 0 Take counts the point and returns 0, so PutPlain is reached only when there is an
    // array to write to.
    if (Take(1) == 1) PutPlain(v, v.center);
  }
  // Error lines of skipped inputs appear once, in the counting pass.
  void Error(const char* text) const {
    if (Counting()) DisplayError(text);
  }
};

// Attaches a geometry function set to the data of an open handle and checks
// that the geometry has at least one element (CVs, vertices). An attach or a
// count the host reports as failed shows the input's error (counting pass);
// an empty geometry is skipped silently.
template <class F>
bool Attach(const Walk& w, const PlugHandle& h, const MObject& data, F& set, const char* error,
            int (F::*count)(MStatus*) const) {
  // The order matters: without a valid handle, data is only an empty object and setObject is not
  // tried. Callers keep h in scope while they use set, since the data comes from the handle that h
  // releases.
  if (!h.ok() || set.setObject(data) != MS::kSuccess) {
    w.Error(error);
    return false;
  }
  MStatus st;
  // The count function is passed as a member pointer, so curves (numCVs) and meshes (numVertices)
  // share this check.
  int n = (set.*count)(&st);
  if (st != MS::kSuccess) w.Error(error);
  return st == MS::kSuccess && n >= 1;
}

void GatherLocator(Walk& w, MFnDependencyNode& fn, const InputSettings* settings) {
  MMatrix m;
  {
    // The inner block releases the handle as soon as the matrix has been copied out. A missing
    // matrix skips the locator without a message.
    PlugHandle h(fn, "inWorldMatrix");
    if (!h.ok()) return;
    m = h.get().asMatrix();
  }
  InputValues v;
  ReadInputValues(fn, m, w.params, settings, &v);
  w.Center(v);
}

// Use selects the points: 0 the centre, 1 the control vertices, 2 one point per knot, 3 points at
// equal distances along the curve.
void GatherCurve(Walk& w, MFnDependencyNode& fn, const InputSettings* settings) {
  static const char kCurveError[] = "[qoM5] failed to create MFnNurbsCurve from input.";
  PlugHandle h(fn, "inWorldSpace");
  MFnNurbsCurve curve;
  MObject data = h.ok() ? h.get().asNurbsCurve() : MObject();
  if (!Attach(w, h, data, curve, kCurveError, &MFnNurbsCurve::numCVs)) return;
  // Only the centre, the radius scale and the control vertices need this matrix; Use 2 and 3 ask
  // the curve for world-space positions, and applying it there would transform them twice.
  MMatrix m = h.get().geometryTransformMatrix();

  int32_t use = PlugShort(fn, "m_mnUse", 3);
  float lod = PlugFloat(fn, "m_mnStepsPerUnit", 0.0f);
  // The cast turns negative values into large ones, -1 into 65535, so one comparison rejects both
  // ends of the range.
  if ((uint16_t)use > 3) return;
  // Use 3 divides by lod, so zero, negative, infinite and NaN values end here. The other modes
  // ignore it.
  if (use == 3 && !(lod > 0.0f && std::isfinite(lod))) return;

  InputValues v;
  ReadInputValues(fn, m, w.params, settings, &v);
  if (use == 0) {
    w.Center(v);
  } else if (use == 1) {
    MPointArray cvs;
    curve.getCVs(cvs, MSpace::kObject);
    int64_t n = w.Take((int64_t)cvs.length());
    for (int64_t i = 0; i < n; ++i) {
      const MPoint& q = cvs[(unsigned)i];
      w.PutPlain(v, ToWorld(m, q.x, q.y, q.z));
    }
  } else if (use == 2) {
    MDoubleArray knots;
    curve.getKnots(knots);
    // Repeated knots are not merged: each one gives its own point at the same position.
    int64_t n = w.Take((int64_t)knots.length());
    for (int64_t i = 0; i < n; ++i) {
      MPoint q;
      curve.getPointAtParam(knots[(unsigned)i], q, MSpace::kWorld);
      w.PutPlain(v, GWKVec3((float)q.x, (float)q.y, (float)q.z));
    }
  } else {
    // With lod 4 the step is 0.25; a length of 2.6 gives floor(10.4) = 10 points at 0, 0.25 and so
    // on to 2.25, so the end of the curve gets no point of its own.
    float step = 1.0f / lod;
    float length = (float)curve.length(0.001);
    // The division in float, the floor and range test in double: a huge or NaN
    // quotient never reaches an integer conversion.
    double count = std::floor((double)(length / step));
    // Written as a negated test so that NaN returns here too, along with curves shorter than one
    // step.
    if (!(count >= 1.0)) return;
    if (count > (double)INT32_MAX) {
      w.code = ERR_TOO_MANY_POINTS;
      return;
    }
    int64_t n = w.Take((int64_t)count);
    for (int64_t i = 0; i < n; ++i) {
      // The distance is computed from i each time and not summed up, so rounding errors do not
      // grow along the curve.
      double t = curve.findParamFromLength((double)i * (double)step);
      MPoint q;
      curve.getPointAtParam(t, q, MSpace::kWorld);
      w.PutPlain(v, GWKVec3((float)q.x, (float)q.y, (float)q.z));
    }
  }
}

// Scratch of the surface scattering, freed on every return.
struct ScatterScratch {
  GWKMemTracker* tracker;
  // verts and tris come from new[] and are not charged to the tracker, while points and normals
  // are freed through it. The destructor has to keep the two kinds apart.
  GWKVec3* verts = nullptr;
  int32_t* tris = nullptr;
  GWKVec3* points = nullptr;
  GWKVec3* normals = nullptr;
  GWKGeometry geo;

  explicit ScatterScratch(GWKMemTracker* t) : tracker(t) {}
  ~ScatterScratch() {
    delete[] verts;
    delete[] tris;
    GWKFree(tracker, &points);
    GWKFree(tracker, &normals);
    geo.Clear();
  }
};

// Use 2 of a polygon mesh: points scattered over the surface (object space).
void GatherSurface(Walk& w, MFnMesh& mesh, const MMatrix& m, float density, const InputValues& v,
                   const DirectionFilter* filter) {
  // Runs in full in both passes, because the number of points is known only after the scattering.
  // In pass 0 Take returns 0 and the scattered points are simply dropped.
  MIntArray counts, vertices;
  if (mesh.getTriangles(counts, vertices) != MS::kSuccess) {
    w.code = ERR_HOST_CALL;
    return;
  }
  // The vertex list alone bounds the triangles; the per-polygon counts are not trusted.
  int32_t numTris = (int32_t)(vertices.length() / 3);
  if (numTris < 1) return;
  MFloatPointArray pts;
  mesh.getPoints(pts, MSpace::kObject);
  int32_t numVert = (int32_t)pts.length();

  ScatterScratch s(w.tracker);
  // The nothrow form returns null on failure, which becomes ERR_MEMORY below instead of an
  // exception.
  s.verts = new (std::nothrow) GWKVec3[numVert > 0 ? numVert : 1];
  s.tris = new (std::nothrow) int32_t[(size_t)numTris * 3];
  if (!s.verts || !s.tris) {
    w.code = ERR_MEMORY;
    return;
  }
  for (int32_t i = 0; i < numVert; ++i) s.verts[i] = GWKVec3(pts[i].x, pts[i].y, pts[i].z);
  for (int32_t i = 0; i < numTris * 3; ++i) s.tris[i] = vertices[i];
  // Only positions and triangle indices are supplied; the other channels are passed as null with a
  // count of 0.
  int32_t code = s.geo.Set(s.verts, numVert, DT_FLOAT3, s.tris, nullptr, numTris, DT_POLY_TRIANGLES,
                           nullptr, nullptr, 0, DT_FLOAT3, nullptr, 0, DT_FLOAT3, nullptr, nullptr,
                           0, DT_FLOAT3, nullptr, 0, DT_FLOAT3, nullptr, nullptr, 0, DT_FLOAT4,
                           nullptr, 0, DT_FLOAT4, nullptr, 0, DT_FLOAT3, nullptr, 0, 0, DT_FLOAT4,
                           nullptr, 0, 0, DT_FLOAT3, nullptr, 0, 0, DT_FLOAT);
  if (code != ERR_NONE) {
    w.code = code;
    return;
  }
  int32_t count = 0;
  // Normals are requested only when a filter will read them.
  code = CreatePointsOnSurface(s.geo, density, &s.points, filter ? &s.normals : nullptr, &count,
                               w.tracker);
  if (code != ERR_NONE) {
    w.code = code;
    return;
  }
  int64_t n = w.Take(count);
  for (int64_t i = 0; i < n; ++i) {
    const GWKVec3& q = s.points[i];
    // The filter scales radius and falloff but removes nothing: a factor of 0 still writes a
    // point, so the filter does not change the count.
    float f = (filter && s.normals) ? filter->Factor(s.normals[i]) : 1.0f;
    w.Put(v, ToWorld(m, q.x, q.y, q.z), v.radius * f, v.falloff * f, GWKVec3(), v.color);
  }
}

// Use selects the points: 0 the centre, 1 the vertices, 2 the scattered surface. Settings that
// cannot give points return before the shared values are read.
void GatherMesh(Walk& w, MFnDependencyNode& fn, const InputSettings* settings) {
  static const char kMeshError[] = "[qoM5] failed to create MFnMesh from input.";
  PlugHandle h(fn, "inWorldMesh");
  MFnMesh mesh;
  MObject data = h.ok() ? h.get().asMesh() : MObject();
  if (!Attach(w, h, data, mesh, kMeshError, &MFnMesh::numVertices)) return;
  MMatrix m = h.get().geometryTransformMatrix();

  int32_t use = PlugShort(fn, "m_mnUse", 2);
  float density = PlugFloat(fn, "m_mnPointsPerSqrUnit", 0.0f);
  if ((uint16_t)use > 3) return;
  // The negated comparison rejects a NaN density as well as zero and negative ones. Use 0 and 1 do
  // not need a density.
  if ((use == 2 || use == 3) && !(density > 0.0f)) return;

  InputValues v;
  ReadInputValues(fn, m, w.params, settings, &v);
  DirectionFilter filter;
  bool filtered = PlugBool(fn, "m_fsndActive", false);
  // The filter is filled only when active, and its address is handed on only under the same
  // condition, so unset members are never read.
  if (filtered) filter.Read(fn, m);

  if (use == 0) {
    w.Center(v);
  } else if (use == 1) {
    MFloatPointArray pts;
    mesh.getPoints(pts, MSpace::kObject);
    int64_t n = w.Take((int64_t)pts.length());
    for (int64_t i = 0; i < n; ++i) {
      const MFloatPoint& q = pts[(unsigned)i];
      w.PutPlain(v, ToWorld(m, q.x, q.y, q.z));
    }
  } else if (mesh.numPolygons() > 0) {
    // Setting the code stops RunPass, so one such mesh fails the whole gathering instead of being
    // skipped.
    if (use == 3) {
      w.code = ERR_NOT_IMPLEMENTED;
      return;
    }
    GatherSurface(w, mesh, m, density, v, filtered ? &filter : nullptr);
  }
}

// The node holds no particle data itself: the particle system is found by following the inCount
// connection to its source. If a step of that search fails, the input is skipped without a message
// or a code.
void GatherParticles(Walk& w, MFnDependencyNode& fn, const InputSettings* settings) {
  MStatus st;
  MPlug plug = fn.findPlug("inCount", true, &st);
  if (st != MS::kSuccess) return;
  bool connected = plug.isConnected(&st);
  if (st != MS::kSuccess || !connected) return;
  MPlugArray sources;
  // The flags ask only for plugs that feed inCount, not for plugs it feeds.
  plug.connectedTo(sources, true, false, &st);
  if (st != MS::kSuccess || sources.length() != 1) return;
  MObject node = sources[0].node(&st);
  if (st != MS::kSuccess) return;
  MFnParticleSystem ps(node, &st);
  if (st != MS::kSuccess) return;
  MMatrix m = MFnDagNode(node).transformationMatrix();

  int32_t use = PlugShort(fn, "m_mnUse", 1);
  if ((uint16_t)use > 1) return;
  InputValues v;
  ReadInputValues(fn, m, w.params, settings, &v);
  bool radByPoint = PlugBool(fn, "m_mnRadiusMulByPntSize", false);
  bool fofByPoint = PlugBool(fn, "m_mnFalloffMulByPntSize", false);
  float fade = PlugFloat(fn, "m_mnColorFade", 0.0f);
  if (use == 0) {
    w.Center(v);
    return;
  }
  // The positions bound the count; a shorter radius, velocity or colour array
  // counts as absent.
  int64_t n = (int64_t)ps.count();
  MVectorArray pos;
  ps.position(pos);
  if ((int64_t)pos.length() < n) n = (int64_t)pos.length();
  // Pass 0 gets 0 here and returns on the next line, so the particle arrays below are fetched in
  // pass 1 only.
  n = w.Take(n);
  if (n < 1) return;
  MDoubleArray radius;
  ps.radius(radius);
  // Compared with n after both cuts, so each index below n is valid in an array that passes. The
  // same rule applies to velocity and colour.
  bool hasRadius = (int64_t)radius.length() >= n;
  MVectorArray vel;
  bool hasVel = false;
  // w.in cannot be null here, because the counting pass has already returned. Velocities are
  // fetched only if there is an array to receive them.
  if (w.in->vel) {
    ps.velocity(vel);
    hasVel = (int64_t)vel.length() >= n;
  }
  MVectorArray rgb;
  bool hasRgb = false;
  if (w.params.m_dtCalcColors && ps.hasRgb()) {
    ps.rgb(rgb);
    hasRgb = (int64_t)rgb.length() >= n;
  }
  float velScale = w.params.m_dtScaleMotionsSim;
  for (int64_t i = 0; i < n; ++i) {
    unsigned k = (unsigned)i;
    // Without usable radii the per-particle factor is 1, which leaves the node's radius and
    // falloff as they are.
    float pr = hasRadius ? (float)radius[k] : 1.0f;
    GWKVec3 pv;
    if (hasVel)
      pv = GWKVec3((float)vel[k].x * velScale, (float)vel[k].y * velScale,
                   (float)vel[k].z * velScale);
    GWKVec4 c = v.color;
    if (hasRgb) {
      // Fade 0 keeps the node colour and 1 takes the particle colour: from 0.2 towards 1.0 with
      // fade 0.25 gives 0.4. Fade is not clamped, so values outside 0..1 overshoot.
      c.x = v.color.x + fade * ((float)rgb[k].x - v.color.x);
      c.y = v.color.y + fade * ((float)rgb[k].y - v.color.y);
      c.z = v.color.z + fade * ((float)rgb[k].z - v.color.z);
    }
    w.Put(v, ToWorld(m, pos[k].x, pos[k].y, pos[k].z), radByPoint ? v.radius * pr : v.radius,
          fofByPoint ? v.falloff * pr : v.falloff, pv, c);
  }
}

// One pass over all inputs in order; stops at the first code.
void RunPass(Walk& w) {
  // Both passes go through this same loop, so that the filling pass meets the inputs just as the
  // counting pass did. The index i ties each node to its own settings entry.
  EvalParams& p = w.params;
  if (p.m_mnProgressBar) MProgressWindow::advanceProgress(1);
  for (int32_t i = 0; i < p.inputCount && w.code == ERR_NONE; ++i) {
    MStatus st;
    MFnDependencyNode fn(p.inputs[i], &st);
    if (st != MS::kSuccess) continue;
    unsigned id = fn.typeId().id();
    const InputSettings* settings = &p.inputSettings[i];
    // The type is checked before the active flag, so an unknown node ends the run even when it is
    // switched off.
    if (id != qoM5Null::id.id() && id != qoM5Curve::id.id() && id != qoM5Polymesh::id.id() &&
        id != qoM5Pointcloud::id.id()) {
      DisplayError("[qoM5] an unknown node is connected.");
      w.code = ERR_UNKNOWN_DATA_TYPE;
      break;
    }
    // A node without this plug counts as inactive.
    if (!PlugBool(fn, "m_mnActive", false)) continue;
    if (id == qoM5Null::id.id())
      GatherLocator(w, fn, settings);
    else if (id == qoM5Curve::id.id())
      GatherCurve(w, fn, settings);
    else if (id == qoM5Polymesh::id.id())
      GatherMesh(w, fn, settings);
    else
      GatherParticles(w, fn, settings);
  }
}

// One array of the block: n elements of T, charged to the tracker.
template <class T>
int32_t AllocArray(GWKMemTracker* t, T** out, int32_t* count, int64_t n) {
  // A size that GWKByteSize refuses is reported as a memory error before anything is allocated.
  // The pointer and count are written only on success.
  int64_t bytes = 0;
  if (!GWKByteSize(n, (int64_t)sizeof(T), &bytes)) return ERR_MEMORY;
  void* block = nullptr;
  int32_t code = GWKAllocBytes(t, &block, bytes, false);
  if (code != ERR_NONE) return code;
  *out = static_cast<T*>(block);
  *count = (int32_t)n;
  return ERR_NONE;
}

// The chain stops at the first failure and keeps the arrays made so far in the block, for
// PointInput::Free to release. The optional pointers must be null on entry, since Put and
// SetCounts take a non-null pointer as an allocated array.
int32_t AllocBlock(const EvalParams& p, GWKMemTracker* t, PointInput* in, int64_t n) {
  int32_t code = AllocArray(t, &in->opa, &in->opaCount, 1);
  if (code == ERR_NONE) code = AllocArray(t, &in->pos, &in->posCount, n);
  if (code == ERR_NONE) code = AllocArray(t, &in->rad, &in->radCount, n);
  if (code == ERR_NONE) code = AllocArray(t, &in->fof, &in->fofCount, n);
  if (code == ERR_NONE) code = AllocArray(t, &in->typ, &in->typCount, n);
  if (code == ERR_NONE) code = AllocArray(t, &in->mod, &in->modCount, n);
  if (code == ERR_NONE) code = AllocArray(t, &in->iso, &in->isoCount, n);
  // Motion plots need velocities too, so either switch allocates the array.
  if (code == ERR_NONE && (p.m_dtCalcMotions || p.m_mpEnable))
    code = AllocArray(t, &in->vel, &in->velCount, n);
  if (code == ERR_NONE && p.m_dtCalcColors) code = AllocArray(t, &in->col, &in->colCount, n);
  if (code == ERR_NONE && p.m_lfEnable) code = AllocArray(t, &in->lfp, &in->lfpCount, n);
  if (code == ERR_NONE && p.m_mpEnable) code = AllocArray(t, &in->mpp, &in->mppCount, n);
  if (code == ERR_NONE && p.m_mnUseGroupIDs) code = AllocArray(t, &in->gid, &in->gidCount, n);
  return code;
}

// The per-point counts become what pass 1 wrote (opa keeps its single value).
void SetCounts(PointInput* in, int32_t n) {
  // If 100 points were counted and 90 written, the counts become 90 while the arrays keep room for
  // 100; the unwritten tail is thereby left out.
  in->posCount = in->radCount = in->fofCount = in->typCount = in->modCount = in->isoCount = n;
  if (in->vel) in->velCount = n;
  if (in->col) in->colCount = n;
  if (in->lfp) in->lfpCount = n;
  if (in->mpp) in->mppCount = n;
  if (in->gid) in->gidCount = n;
}

}  // namespace

int32_t Gather(EvalParams& params, GWKMemTracker* tracker, PointInput* input) {
  // Count first, so that each array is allocated once at its final size.
  Walk count{params, tracker, nullptr, 0, 0, ERR_NONE};
  RunPass(count);
  // With no points the code is ERR_NONE and input is left untouched, so a caller must look at the
  // counts and not only at the result.
  if (count.code != ERR_NONE || count.total == 0) return count.code;

  int32_t code = AllocBlock(params, tracker, input, count.total);
  if (code != ERR_NONE) return code;

  // Fill; a source that now gives more points than counted is cut at the capacity.
  Walk fill{params, tracker, input, 0, count.total, ERR_NONE};
  RunPass(fill);
  // Runs even when the filling pass ended with a code, so that the counts cover only points that
  // were written.
  SetCounts(input, (int32_t)fill.total);
  return fill.code;
}
