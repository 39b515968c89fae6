// MFnNurbsCurve and MFnNurbsCurveData: curve shapes (their create value) and curve
// data (with the world matrix that worldSpace data carries).
#include <maya/MFnNurbsCurve.h>
#include <maya/MFnNurbsCurveData.h>

#include "fn_geom_math.h"
#include "scene_internal.h"

using namespace standin;

namespace {

// Reads curves from data objects or from a shape's create plug, and fills curve data in place.
// Each query builds a CurveView, which keeps the data alive and carries the world matrix.
// Parameter and length queries then convert the curve with ToSpline, check it with CurveValid and
// pass it to the qomhost maths, which reads the knots by index and so needs that check first.
// Storage holds 4 doubles per CV, the spline only 3.
const char* kCurveFn = "MFnNurbsCurve";

// The curve an object holds, with its world matrix; keep holds the data alive.
const CurveGeom* CurveOf(const MObject& obj, MObject& keep, MMatrix& world) {
  // Set before the first return, so world is defined even when the result is null.
  world = MMatrix::identity;
  if (DataObj* d = DataOf(obj)) {
    if (d->kind != MFnData::kNurbsCurve) return nullptr;
    keep = obj;
    if (d->hasMatrix) world = d->matrix;
    return &d->curve;
  }
  NodeRec* n = NodeOf(obj);
  if (!n || !n->HasFn(MFn::kNurbsCurve)) return nullptr;
  MStatus st;
  Value* v = EvalByName(n, "create", -1, &st);
  if (!v || !st) return nullptr;
  // The reference is taken before the pointer into the data is handed out, so the curve outlives a
  // change of the plug's value.
  keep = v->data;
  DataObj* d = DataOf(keep);
  if (!d || d->kind != MFnData::kNurbsCurve) return nullptr;
  world = WorldMatrixOf(n);
  return &d->curve;
}

// The curve of a function set's object, resolved once per call.
struct CurveView {
  MObject keep;
  MMatrix world;
  const CurveGeom* geom;
  // geom points into the data held by keep, so it must not be used after the view is gone.
  explicit CurveView(const MObject& obj) { geom = CurveOf(obj, keep, world); }
};

// Repacks the CVs from 4 values to 3: CV 1 is read from index 4 and written to index 3. The fourth
// value, w, is dropped without dividing by it, so points and lengths do not depend on weights.
qomhost::SplineCurve ToSpline(const CurveGeom& g) {
  qomhost::SplineCurve s;
  s.degree = g.degree;
  size_t n = g.cvs.size() / 4;
  s.cvs.resize(3 * n);
  for (size_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) s.cvs[3 * i + k] = g.cvs[4 * i + k];
  s.knots = g.knots;
  return s;
}

const char* NameArg(const MObject& obj) {
  NodeRec* n = NodeOf(obj);
  return n ? n->name.c_str() : nullptr;
}

MPoint InSpace(const MPoint& p, const MMatrix& world, MSpace::Space space) {
  if (space != MSpace::kWorld) return p;
  // w is set to 1, so a stored weight does not shift the position. In other spaces the point
  // passes through with its own w.
  MPoint q = MPoint(p.x, p.y, p.z, 1.0) * world;
  return q.cartesianize();
}

void Set(MStatus* st, MStatus value) {
  if (st) *st = value;
}

}  // namespace

MFnNurbsCurve::MFnNurbsCurve(const MObject& object, MStatus* ReturnStatus) {
  Set(ReturnStatus, setObject(object));
}

MStatus MFnNurbsCurve::setObject(const MObject& object) {
  obj_ = MObject();
  if (ShouldFail(kCurveFn, "setObject", NameArg(object))) return MS::kFailure;
  // For a shape this evaluates its create plug, so attaching can already run computes.
  if (!CurveView(object).geom) return MS::kInvalidParameter;
  obj_ = object;
  return MS::kSuccess;
}

MObject MFnNurbsCurve::create(const MPointArray& cvs, const MDoubleArray& knots, unsigned int deg, Form form,
                              bool, bool, const MObject& parentOrOwner, MStatus* ReturnStatus) {
  DataObj* d = DataOf(parentOrOwner);
  long n = (long)cvs.length();
  // Only existing curve data is accepted as owner. A cubic with 4 CVs needs 4 + 3 - 1 = 6 knots.
  // The fault check comes last, so it is asked only about calls that pass these tests, and its
  // failure is also reported as kInvalidParameter.
  bool ok = d && d->kind == MFnData::kNurbsCurve && deg >= 1 && deg < 64 && n >= (long)deg + 1 &&
            (long)knots.length() == n + (long)deg - 1 && !ShouldFail(kCurveFn, "create");
  if (ok) {
    // A trial copy: CurveValid judges the knots on it before d is touched, so a refused call
    // leaves the old curve intact.
    qomhost::SplineCurve s;
    s.degree = (int)deg;
    for (long i = 0; i < n; ++i) {
      s.cvs.push_back(cvs[(unsigned)i].x);
      s.cvs.push_back(cvs[(unsigned)i].y);
      s.cvs.push_back(cvs[(unsigned)i].z);
    }
    s.knots = knots.items();
    ok = qomhost::CurveValid(s);
  }
  if (!ok) {
    Set(ReturnStatus, MS::kInvalidParameter);
    return MObject();
  }
  d->curve.degree = (int)deg;
  d->curve.form = form;
  d->curve.cvs.clear();
  for (long i = 0; i < n; ++i) {
    const MPoint& p = cvs[(unsigned)i];
    // w is stored although the trial spline left it out, and getCVs hands it back in object space.
    d->curve.cvs.insert(d->curve.cvs.end(), {p.x, p.y, p.z, p.w});
  }
  d->curve.knots = knots.items();
  obj_ = parentOrOwner;
  Set(ReturnStatus, MS::kSuccess);
  return parentOrOwner;
}

int MFnNurbsCurve::numCVs(MStatus* ReturnStatus) const {
  CurveView view(obj_);
  const CurveGeom* g = view.geom;
  Set(ReturnStatus, g ? MS::kSuccess : MS::kFailure);
  // Four doubles per CV, unlike the three of SplineCurve.
  return g ? (int)(g->cvs.size() / 4) : 0;
}

int MFnNurbsCurve::numKnots(MStatus* ReturnStatus) const {
  CurveView view(obj_);
  const CurveGeom* g = view.geom;
  Set(ReturnStatus, g ? MS::kSuccess : MS::kFailure);
  return g ? (int)g->knots.size() : 0;
}

int MFnNurbsCurve::degree(MStatus* ReturnStatus) const {
  CurveView view(obj_);
  const CurveGeom* g = view.geom;
  Set(ReturnStatus, g ? MS::kSuccess : MS::kFailure);
  return g ? g->degree : 0;
}

MFnNurbsCurve::Form MFnNurbsCurve::form(MStatus* ReturnStatus) const {
  CurveView view(obj_);
  const CurveGeom* g = view.geom;
  Set(ReturnStatus, g ? MS::kSuccess : MS::kFailure);
  return g ? (Form)g->form : kInvalid;
}

MStatus MFnNurbsCurve::getCVs(MPointArray& array, MSpace::Space space) const {
  CurveView view(obj_);
  const CurveGeom* g = view.geom;
  if (!g || ShouldFail(kCurveFn, "getCVs", NameArg(obj_))) return MS::kFailure;
  unsigned int n = (unsigned int)(g->cvs.size() / 4);
  MStatus st = array.setLength(n);
  if (!st) return st;
  for (unsigned int i = 0; i < n; ++i) {
    const double* c = &g->cvs[4 * i];
    array[i] = InSpace(MPoint(c[0], c[1], c[2], c[3]), view.world, space);
  }
  return MS::kSuccess;
}

MStatus MFnNurbsCurve::getKnots(MDoubleArray& array) const {
  CurveView view(obj_);
  const CurveGeom* g = view.geom;
  if (!g || ShouldFail(kCurveFn, "getKnots", NameArg(obj_))) return MS::kFailure;
  array.items() = g->knots;
  return MS::kSuccess;
}

MStatus MFnNurbsCurve::getKnotDomain(double& start, double& end) const {
  CurveView view(obj_);
  const CurveGeom* g = view.geom;
  if (!g) return MS::kFailure;
  qomhost::SplineCurve s = ToSpline(*g);
  // CurveRange reads knots by index and must not see a curve that fails this test. A cubic with 4
  // CVs and knots 0 0 0 1 1 1 takes knots[2] and knots[3], so the domain is 0 to 1.
  if (!qomhost::CurveValid(s)) return MS::kFailure;
  qomhost::CurveRange(s, start, end);
  return MS::kSuccess;
}

MStatus MFnNurbsCurve::getPointAtParam(double param, MPoint& point, MSpace::Space space) const {
  CurveView view(obj_);
  const CurveGeom* g = view.geom;
  if (!g || ShouldFail(kCurveFn, "getPointAtParam", NameArg(obj_))) return MS::kFailure;
  qomhost::SplineCurve s = ToSpline(*g);
  if (!qomhost::CurveValid(s)) return MS::kFailure;
  double p[3];
  qomhost::CurvePoint(s, param, p);
  point = InSpace(MPoint(p[0], p[1], p[2]), view.world, space);
  return MS::kSuccess;
}

double MFnNurbsCurve::length(double tolerance, MStatus* ReturnStatus) const {
  CurveView view(obj_);
  const CurveGeom* g = view.geom;
  qomhost::SplineCurve s;
  if (g) s = ToSpline(*g);
  // s is still empty when g is null, so g has to be tested first.
  if (!g || !qomhost::CurveValid(s) || ShouldFail(kCurveFn, "length", NameArg(obj_))) {
    Set(ReturnStatus, MS::kFailure);
    return 0.0;
  }
  Set(ReturnStatus, MS::kSuccess);
  // Measured on the stored CVs: the world matrix is not applied, so a scaled transform leaves the
  // length as it is.
  return qomhost::CurveLength(s, tolerance);
}

double MFnNurbsCurve::findParamFromLength(double partLength, MStatus* ReturnStatus) const {
  CurveView view(obj_);
  const CurveGeom* g = view.geom;
  qomhost::SplineCurve s;
  if (g) s = ToSpline(*g);
  if (!g || !qomhost::CurveValid(s) || ShouldFail(kCurveFn, "findParamFromLength", NameArg(obj_))) {
    Set(ReturnStatus, MS::kFailure);
    return 0.0;
  }
  Set(ReturnStatus, MS::kSuccess);
  // partLength is in the same untransformed units as length(). The call has no tolerance argument,
  // so a fixed tight one is used.
  return qomhost::CurveParamAtLength(s, partLength, 1e-9);
}

// ---- Curve data.

MFnNurbsCurveData::MFnNurbsCurveData(const MObject& object, MStatus* ReturnStatus) {
  DataObj* d = DataOf(object);
  bool ok = d && d->kind == MFnData::kNurbsCurve;
  // On a mismatch obj_ stays as default-constructed and the status tells the caller.
  if (ok) obj_ = object;
  Set(ReturnStatus, ok ? MS::kSuccess : MS::kInvalidParameter);
}

MObject MFnNurbsCurveData::create(MStatus* ReturnStatus) {
  if (ShouldFail("MFnNurbsCurveData", "create")) {
    Set(ReturnStatus, MS::kFailure);
    return MObject();
  }
  // Attaches the new data in place of any earlier object; a null result means that no data could
  // be allocated.
  obj_ = NewData(MFnData::kNurbsCurve);
  Set(ReturnStatus, obj_.isNull() ? MS::kInsufficientMemory : MS::kSuccess);
  return obj_;
}

MMatrix MFnNurbsCurveData::matrix(MStatus* ReturnStatus) const {
  DataObj* d = DataOf(obj_);
  Set(ReturnStatus, d ? MS::kSuccess : MS::kFailure);
  // A matrix that was never set reads as identity, with a success status.
  return d && d->hasMatrix ? d->matrix : MMatrix::identity;
}

MStatus MFnNurbsCurveData::setMatrix(const MMatrix& m) {
  DataObj* d = DataOf(obj_);
  if (!d) return MS::kFailure;
  d->matrix = m;
  // From now on CurveOf returns this matrix as the world matrix of the data.
  d->hasMatrix = true;
  return MS::kSuccess;
}
