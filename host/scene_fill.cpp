// The stand-in's scene interface: filling particle, mesh and curve shapes and
// placing transforms, for tests and the command line.
#include <maya/MDoubleArray.h>
#include <maya/MFloatPointArray.h>
#include <maya/MFnMesh.h>
#include <maya/MFnNurbsCurve.h>
#include <maya/MFnNurbsCurveData.h>
#include <maya/MIntArray.h>
#include <maya/MPointArray.h>
#include <qomhost/standin_scene.h>

#include "scene_internal.h"

namespace standin {
namespace {

// The shape itself, or the first child of a transform that has fn.
NodeRec* ShapeOf(const MObject& obj, MFn::Type fn) {
  // Only direct children are searched, in child order. Callers can therefore pass either the
  // transform or the shape.
  NodeRec* n = NodeOf(obj);
  if (n && n->HasFn(MFn::kTransform))
    for (NodeRec* c : n->children)
      if (c->HasFn(fn)) return c;
  return n && n->HasFn(fn) ? n : nullptr;
}

// Empty means the optional array is absent. For 2 particles a velocity array must hold 0 or 6
// numbers.
bool Sized(const std::vector<double>& v, size_t per, size_t count) { return v.empty() || v.size() == per * count; }

}  // namespace

MStatus FillParticles(const MObject& shape, const std::vector<double>& positions, const std::vector<double>& radius,
                      const std::vector<double>& velocity, const std::vector<double>& rgb) {
  NodeRec* n = ShapeOf(shape, MFn::kParticle);
  ParticleExt* p = n ? dynamic_cast<ParticleExt*>(n->ext.get()) : nullptr;
  if (!p) return MS::kInvalidParameter;
  size_t count = positions.size() / 3;
  // All sizes are checked before the node is touched, so bad input leaves the old particles. Seven
  // position values give count 2 with one left over and are refused.
  if (positions.size() % 3 != 0 || count > 0xFFFFFFFFu || !Sized(radius, 1, count) || !Sized(velocity, 3, count) ||
      !Sized(rgb, 3, count))
    return MS::kInvalidParameter;
  // A copy can run out of memory after earlier arrays were replaced. The handler then empties all
  // of them and sets count to 0, since arrays of different lengths would break indexing by
  // particle.
  try {
    p->pos = positions;
    p->radius = radius;
    p->vel = velocity;
    p->rgb = rgb;
  } catch (...) {
    p->pos.clear();
    p->radius.clear();
    p->vel.clear();
    p->rgb.clear();
    p->count = 0;
    return MS::kInsufficientMemory;
  }
  // Set only after all four arrays are in place. The compute method of the node reports this
  // number.
  p->count = (unsigned int)count;
  // New particle data is a change of the system, as a new frame is.
  MarkDirty(PlugByName(n, "count"));
  return MS::kSuccess;
}

MStatus FillMesh(const MObject& shape, const std::vector<float>& points, const std::vector<int>& counts,
                 const std::vector<int>& connects) {
  NodeRec* n = ShapeOf(shape, MFn::kMesh);
  // MFnMesh::create takes the point and polygon counts as int, hence the upper limits.
  if (!n || points.size() % 3 != 0 || points.size() / 3 > 0x7FFFFFFF || counts.size() > 0x7FFFFFFF)
    return MS::kInvalidParameter;
  MFloatPointArray pts;
  MIntArray c(counts.data(), (unsigned int)counts.size()), v(connects.data(), (unsigned int)connects.size());
  MStatus st = pts.setLength((unsigned int)(points.size() / 3));
  if (!st) return st;
  for (unsigned int i = 0; i < pts.length(); ++i) pts[i] = MFloatPoint(points[3 * i], points[3 * i + 1], points[3 * i + 2]);
  MFnMesh fn;
  // Through a data object, so that the shape's inMesh gets the whole mesh at once.
  MObject data = NewData(MFnData::kMesh);
  fn.create((int)pts.length(), (int)c.length(), pts, c, v, data, &st);
  // Returning here leaves inMesh untouched, so the shape keeps its former mesh when the new one is
  // refused.
  if (!st) return st;
  Value val;
  val.data = data;
  return SetPlugValue(PlugByName(n, "inMesh"), val);
}

MStatus FillCurve(const MObject& shape, int degree, const std::vector<double>& cvs, const std::vector<double>& knots) {
  NodeRec* n = ShapeOf(shape, MFn::kNurbsCurve);
  // The knot count is left to create and its status. Maya wants CVs + degree - 1 knots: 4 CVs of
  // degree 3 need 6.
  if (!n || degree < 1 || cvs.size() % 3 != 0) return MS::kInvalidParameter;
  MPointArray p;
  // Written as i + 2 < size because size - 2 would wrap round for an empty unsigned size.
  for (size_t i = 0; i + 2 < cvs.size(); i += 3) p.append(MPoint(cvs[i], cvs[i + 1], cvs[i + 2]));
  MDoubleArray k(knots.data(), (unsigned int)knots.size());
  MFnNurbsCurveData data;
  MObject d = data.create();
  MFnNurbsCurve fn;
  MStatus st;
  fn.create(p, k, (unsigned int)degree, MFnNurbsCurve::kOpen, false, false, d, &st);
  if (!st) return st;
  Value val;
  val.data = d;
  // The create attribute holds the local curve, from which worldSpace is computed with the world
  // matrix added.
  return SetPlugValue(PlugByName(n, "create"), val);
}

MStatus SetTransform(const MObject& transform, const double translate[3], const double rotate[3],
                     const double scale[3]) {
  NodeRec* n = NodeOf(transform);
  if (!n || !n->HasFn(MFn::kTransform)) return MS::kInvalidParameter;
  const char* names[3] = {"translate", "rotate", "scale"};
  const double* values[3] = {translate, rotate, scale};
  for (int k = 0; k < 3; ++k) {
    // A null pointer leaves that attribute as it is, so a caller can set the translation alone.
    if (!values[k]) continue;
    Value v;
    // f3 holds floats, so the doubles lose precision here.
    for (int i = 0; i < 3; ++i) v.f3[i] = (float)values[k][i];
    MStatus st = SetPlugValue(PlugByName(n, names[k]), v);
    // Values set in earlier rounds stay: if rotate fails, translate has already changed.
    if (!st) return st;
  }
  return MS::kSuccess;
}

}  // namespace standin
