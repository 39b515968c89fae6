// MFnMesh and MFnMeshData: mesh shapes (their evaluated outMesh; edits go to
// inMesh) and mesh data objects. A mesh keeps normals per vertex, one colour set
// and one UV set with an id per corner.
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>

#include "fn_geom_math.h"
#include "scene_internal.h"

#include <cmath>

using namespace standin;

namespace {

// Answers mesh queries and edits through two short-lived helpers. A query builds a MeshView, which
// finds the geometry in a data object or pulls a shape's outMesh through the graph. An edit builds
// a MeshEdit, changes the geometry it exposes and ends with Commit, which for a shape stores a
// modified copy in inMesh. Normals, colours and UV assignments are optional arrays: each counts as
// present only when its size matches the vertex or polygon count, so code that changes the
// topology must replace or drop them too.
const char* kMeshFn = "MFnMesh";

void Set(MStatus* st, MStatus value) {
  if (st) *st = value;
}

// Null for an object that is not a node, such as mesh data, so the fault check then gets no name.
// The pointer belongs to the node record and must not outlive it or a rename.
const char* NameArg(const MObject& obj) {
  NodeRec* n = NodeOf(obj);
  return n ? n->name.c_str() : nullptr;
}

// The mesh of a function set's object, resolved once per call: mesh data, or a
// mesh shape's evaluated outMesh with the shape's world matrix.
struct MeshView {
  // Holds the data object that geom points into; without it a shape's evaluated mesh could go away
  // while the view is in use.
  MObject keep;
  MMatrix world;
  const MeshGeom* geom = nullptr;
  explicit MeshView(const MObject& obj) {
    if (DataObj* d = DataOf(obj)) {
      if (d->kind != MFnData::kMesh) return;
      keep = obj;
      if (d->hasMatrix) world = d->matrix;
      geom = &d->mesh;
      return;
    }
    NodeRec* n = NodeOf(obj);
    if (!n || !n->HasFn(MFn::kMesh)) return;
    MStatus st;
    Value* v = EvalByName(n, "outMesh", -1, &st);
    // A failed evaluation counts as no mesh, even if a value came back with it.
    DataObj* d = v && st ? DataOf(v->data) : nullptr;
    if (!d || d->kind != MFnData::kMesh) return;
    keep = v->data;
    world = WorldMatrixOf(n);
    geom = &d->mesh;
  }
  // points holds 3 floats per vertex, so 24 floats are 8 vertices.
  int Verts() const { return geom ? (int)(geom->points.size() / 3) : 0; }
};

// A writable mesh: data objects in place; a shape's unconnected inMesh through a
// copy that Commit writes back (which dirties the shape's outputs).
struct MeshEdit {
  MObject target, copy;
  MeshGeom* geom = nullptr;
  PlugRef in;
  // geom stays null when the object cannot be edited, and callers must test it before anything
  // else.
  explicit MeshEdit(const MObject& obj) : target(obj) {
    if (DataObj* d = DataOf(obj)) {
      if (d->kind == MFnData::kMesh) geom = &d->mesh;
      return;
    }
    NodeRec* n = NodeOf(obj);
    if (!n || !n->HasFn(MFn::kMesh)) return;
    in = PlugByName(n, "inMesh");
    // A connected inMesh takes its value from the source and SetPlugValue refuses to write it, so
    // such a shape is turned down here, before any work is done.
    if (!in.attr || n->inputs.count(PlugKey(in.attr, -1))) return;
    MStatus st;
    Value* v = Evaluate(in, &st);
    // Edits go to a copy, so the value now in inMesh stays untouched if the caller returns early
    // without Commit. Where inMesh holds no data yet, the edit starts from new mesh data.
    copy = v && DataOf(v->data) ? CopyData(v->data) : NewData(MFnData::kMesh);
    if (DataObj* c = DataOf(copy)) geom = &c->mesh;
  }
  MStatus Commit() {
    // in.attr is null for a data object, whose geometry was already changed in place.
    if (!in.attr) return MS::kSuccess;
    Value v;
    v.data = copy;
    return SetPlugValue(in, v);
  }
};

// Per-vertex normals from the faces (Newell's normal of each polygon, summed at
// its corners, normalised), 3 doubles per vertex, in one pass over the corners.
std::vector<double> FaceNormals(const MeshGeom& m) {
  std::vector<double> sum(m.points.size(), 0.0);
  size_t base = 0;
  for (int count : m.counts) {
    MVector n;
    for (int k = 0; k < count; ++k) {
      const float* a = &m.points[3 * (size_t)m.connects[base + k]];
      // The modulo joins the last corner back to the first, which closes the polygon.
      const float* b = &m.points[3 * (size_t)m.connects[base + (k + 1) % count]];
      // Worked example: the unit square (0,0,0), (1,0,0), (1,1,0), (0,1,0) gives n.z = 0 + 0 + 1 *
      // 2 + 0 = 2 and n.x = n.y = 0. The length is twice the area, so a large face weighs more
      // than a small one at a shared vertex.
      n.x += (a[1] - b[1]) * (a[2] + b[2]);
      n.y += (a[2] - b[2]) * (a[0] + b[0]);
      n.z += (a[0] - b[0]) * (a[1] + b[1]);
    }
    for (int k = 0; k < count; ++k) {
      double* d = &sum[3 * (size_t)m.connects[base + k]];
      d[0] += n.x;
      d[1] += n.y;
      d[2] += n.z;
    }
    // base is where the next polygon's corners start in connects, so the polygons have to be
    // walked in order.
    base += count;
  }
  for (size_t i = 0; i + 2 < sum.size(); i += 3) {
    MVector v(&sum[i]);
    double len = v.length();
    // A vertex that no face uses, or whose face normals cancel out, keeps the zero vector instead
    // of being divided by zero.
    if (len > 0)
      for (int k = 0; k < 3; ++k) sum[i + k] /= len;
  }
  return sum;
}

// limit is exclusive. An empty list passes, and with a limit of 0 every id is refused.
bool IndicesInRange(const MIntArray& ids, int limit) {
  for (unsigned int i = 0; i < ids.length(); ++i)
    if (ids[i] < 0 || ids[i] >= limit) return false;
  return true;
}

}  // namespace

MFnMesh::MFnMesh(const MObject& object, MStatus* ReturnStatus) { Set(ReturnStatus, setObject(object)); }

MStatus MFnMesh::setObject(const MObject& object) {
  // Cleared first, so that a failed call leaves no object attached rather than the previous one.
  obj_ = MObject();
  if (ShouldFail(kMeshFn, "setObject", NameArg(object))) return MS::kFailure;
  // For a shape this evaluates outMesh, so attaching can already run computes upstream.
  if (!MeshView(object).geom) return MS::kInvalidParameter;
  obj_ = object;
  return MS::kSuccess;
}

MObject MFnMesh::create(int numVertices, int numPolygons, const MFloatPointArray& vertexArray,
                        const MIntArray& polygonCounts, const MIntArray& polygonConnects, MObject parentOrOwner,
                        MStatus* ReturnStatus) {
  // The argument checks below return without touching the status and rely on this value; the other
  // outcomes overwrite it.
  Set(ReturnStatus, MS::kInvalidParameter);
  if (ShouldFail(kMeshFn, "create", NameArg(parentOrOwner))) {
    Set(ReturnStatus, MS::kFailure);
    return MObject();
  }
  // The arguments must describe one consistent mesh: the counts sum to the
  // connects and every index names a vertex.
  if (numVertices < 0 || numPolygons < 0 || vertexArray.length() != (unsigned)numVertices ||
      polygonCounts.length() != (unsigned)numPolygons)
    return MObject();
  // Summed in 64 bits, so that huge counts cannot wrap round to a total that happens to match the
  // connects.
  long long corners = 0;
  for (unsigned int j = 0; j < polygonCounts.length(); ++j) {
    if (polygonCounts[j] < 3) return MObject();
    corners += polygonCounts[j];
  }
  if (corners != (long long)polygonConnects.length() || !IndicesInRange(polygonConnects, numVertices))
    return MObject();

  // shape receives the geometry and becomes the attached object, while result goes to the caller.
  // They differ only when no parent is given: the caller then gets the transform above the new
  // shape.
  MObject result = parentOrOwner, shape = parentOrOwner;
  DataObj* data = DataOf(parentOrOwner);
  // Data of another kind is refused here; otherwise it would be taken for a missing owner and a
  // scene node would be made.
  if (data && data->kind != MFnData::kMesh) return MObject();
  if (!data) {
    // No data owner: a new mesh shape, under the given transform or a new one.
    NodeRec* parent = NodeOf(parentOrOwner);
    if (parent && !parent->HasFn(MFn::kTransform)) return MObject();
    MStatus st;
    NodeRec* n = CreateSceneNode("mesh", "", parent, &st);
    if (!n) {
      Set(ReturnStatus, st);
      return MObject();
    }
    shape = ObjectOf(n);
    result = parent ? shape : ObjectOf(n->parent);
  }
  MeshEdit edit(shape);
  if (!edit.geom) return MObject();
  // Starts empty, so normals, colours and UVs of a mesh being replaced are dropped. Their sizes
  // belong to the old topology.
  MeshGeom fresh;
  fresh.points.resize(3 * (size_t)numVertices);
  for (int i = 0; i < numVertices; ++i) {
    const MFloatPoint& p = vertexArray[(unsigned)i];
    fresh.points[3 * i] = p.x;
    fresh.points[3 * i + 1] = p.y;
    fresh.points[3 * i + 2] = p.z;
  }
  fresh.counts = polygonCounts.items();
  fresh.connects = polygonConnects.items();
  *edit.geom = fresh;
  MStatus st = edit.Commit();
  if (!st) {
    Set(ReturnStatus, st);
    return MObject();
  }
  obj_ = shape;
  Set(ReturnStatus, MS::kSuccess);
  return result;
}

int MFnMesh::numVertices(MStatus* ReturnStatus) const {
  MeshView m(obj_);
  Set(ReturnStatus, m.geom ? MS::kSuccess : MS::kFailure);
  return m.Verts();
}

int MFnMesh::numPolygons(MStatus* ReturnStatus) const {
  MeshView m(obj_);
  Set(ReturnStatus, m.geom ? MS::kSuccess : MS::kFailure);
  return m.geom ? (int)m.geom->counts.size() : 0;
}

int MFnMesh::numFaceVertices(MStatus* ReturnStatus) const {
  MeshView m(obj_);
  Set(ReturnStatus, m.geom ? MS::kSuccess : MS::kFailure);
  return m.geom ? (int)m.geom->connects.size() : 0;
}

// There is one normal per vertex, stored or derived from the faces, so the vertex count is the
// answer.
int MFnMesh::numNormals(MStatus* ReturnStatus) const { return numVertices(ReturnStatus); }

int MFnMesh::numUVs(MStatus* ReturnStatus) const {
  MeshView m(obj_);
  Set(ReturnStatus, m.geom ? MS::kSuccess : MS::kFailure);
  // setUVs accepts only u and v arrays of equal length, so the size of u stands for both.
  return m.geom ? (int)m.geom->u.size() : 0;
}

int MFnMesh::numColors(MStatus* ReturnStatus) const {
  MeshView m(obj_);
  Set(ReturnStatus, m.geom ? MS::kSuccess : MS::kFailure);
  // Either 0 or the vertex count: the first setVertexColors makes room for every vertex, coloured
  // or not.
  return m.geom ? (int)(m.geom->colors.size() / 4) : 0;
}

MStatus MFnMesh::getPoints(MFloatPointArray& vertexArray, MSpace::Space space) const {
  MPointArray points;
  // Goes through the double version, so the world transform is done in double precision and only
  // the result is narrowed.
  MStatus st = getPoints(points, space);
  if (!st) return st;
  st = vertexArray.setLength(points.length());
  if (!st) return st;
  for (unsigned int i = 0; i < points.length(); ++i) vertexArray[i].setCast(points[i]);
  return MS::kSuccess;
}

MStatus MFnMesh::getPoints(MPointArray& vertexArray, MSpace::Space space) const {
  MeshView m(obj_);
  if (!m.geom || ShouldFail(kMeshFn, "getPoints", NameArg(obj_))) return MS::kFailure;
  int n = m.Verts();
  MStatus st = vertexArray.setLength((unsigned)n);
  if (!st) return st;
  for (int i = 0; i < n; ++i) {
    const float* p = &m.geom->points[3 * i];
    MPoint q(p[0], p[1], p[2]);
    // Only kWorld applies the matrix; any other space returns the points as stored.
    if (space == MSpace::kWorld) q = (q * m.world).cartesianize();
    vertexArray[(unsigned)i] = q;
  }
  return MS::kSuccess;
}

MStatus MFnMesh::getVertices(MIntArray& vertexCount, MIntArray& vertexList) const {
  MeshView m(obj_);
  if (!m.geom) return MS::kFailure;
  vertexCount.items() = m.geom->counts;
  vertexList.items() = m.geom->connects;
  return MS::kSuccess;
}

MStatus MFnMesh::getTriangles(MIntArray& triangleCounts, MIntArray& triangleVertices) const {
  MeshView m(obj_);
  if (!m.geom || ShouldFail(kMeshFn, "getTriangles", NameArg(obj_))) return MS::kFailure;
  // A quad with connects 0 1 2 3 gives the count 2 and the vertices 0 1 2, 0 2 3.
  qomhost::FanTriangles(m.geom->counts.data(), (int)m.geom->counts.size(), m.geom->connects.data(),
                        triangleCounts.items(), triangleVertices.items());
  return MS::kSuccess;
}

MStatus MFnMesh::setVertexNormals(MVectorArray& normals, MIntArray& vertexList, MSpace::Space) {
  if (ShouldFail(kMeshFn, "setVertexNormals", NameArg(obj_))) return MS::kFailure;
  MeshEdit e(obj_);
  if (!e.geom) return MS::kFailure;
  int nv = (int)(e.geom->points.size() / 3);
  // Checked before the first write, because a data object is edited in place and could not be
  // restored.
  if (normals.length() != vertexList.length() || !IndicesInRange(vertexList, nv)) return MS::kInvalidParameter;
  // Vertices not named keep the normals the faces give them.
  if (e.geom->normals.size() != 3 * (size_t)nv) e.geom->normals = FaceNormals(*e.geom);
  for (unsigned int i = 0; i < vertexList.length(); ++i) {
    // The vectors are stored as given, without normalising. If a vertex is listed twice, the later
    // entry wins.
    double* dst = &e.geom->normals[3 * (size_t)vertexList[i]];
    dst[0] = normals[i].x;
    dst[1] = normals[i].y;
    dst[2] = normals[i].z;
  }
  return e.Commit();
}

MStatus MFnMesh::getVertexNormal(int vertexId, bool, MVector& normal, MSpace::Space space) const {
  MeshView m(obj_);
  if (!m.geom || vertexId < 0 || vertexId >= m.Verts()) return MS::kFailure;
  // Both arrays hold 3 values per vertex, so equal sizes mean stored normals. Otherwise the
  // normals of the whole mesh are computed for this one vertex, which makes a loop over all
  // vertices quadratic.
  if (m.geom->normals.size() == m.geom->points.size())
    normal = MVector(&m.geom->normals[3 * (size_t)vertexId]);
  else
    normal = MVector(&FaceNormals(*m.geom)[3 * (size_t)vertexId]);
  // Normalised again, since the matrix may scale; in other spaces the vector keeps its stored
  // length.
  if (space == MSpace::kWorld) normal = (normal * m.world).normal();
  return MS::kSuccess;
}

MStatus MFnMesh::getVertexNormal(int vertexId, MVector& normal, MSpace::Space space) const {
  return getVertexNormal(vertexId, false, normal, space);
}

MStatus MFnMesh::setVertexColors(MColorArray& colors, MIntArray& vertexList, MDGModifier*,
                                 MColorRepresentation rep) {
  if (ShouldFail(kMeshFn, "setVertexColors", NameArg(obj_))) return MS::kFailure;
  MeshEdit e(obj_);
  if (!e.geom) return MS::kFailure;
  int nv = (int)(e.geom->points.size() / 3);
  if (colors.length() != vertexList.length() || !IndicesInRange(vertexList, nv)) return MS::kInvalidParameter;
  // The first colours on a mesh, or a size that no longer fits, start from all vertices unset.
  if (e.geom->colors.size() != 4 * (size_t)nv) {
    e.geom->colors.assign(4 * (size_t)nv, -1.0f);
    e.geom->hasColor.assign((size_t)nv, 0);
  }
  for (unsigned int i = 0; i < vertexList.length(); ++i) {
    float* dst = &e.geom->colors[4 * (size_t)vertexList[i]];
    const MColor& c = colors[i];
    dst[0] = c.r;
    dst[1] = c.g;
    dst[2] = c.b;
    // With kRGB the alpha passed in is ignored: (0.2, 0.4, 0.6, 0.5) is stored with alpha 1, and
    // with 0.5 under another representation.
    dst[3] = rep == kRGB ? 1.0f : c.a;
    // This flag, not the -1 filler, tells getVertexColors that the vertex has a colour.
    e.geom->hasColor[(size_t)vertexList[i]] = 1;
  }
  return e.Commit();
}

MStatus MFnMesh::getVertexColors(MColorArray& colors, const MString*, const MColor* defaultUnsetColor) const {
  MeshView m(obj_);
  if (!m.geom) return MS::kFailure;
  int nv = m.Verts();
  MStatus st = colors.setLength((unsigned)nv);
  if (!st) return st;
  MColor unset = defaultUnsetColor ? *defaultUnsetColor : MColor(-1.0f, -1.0f, -1.0f, -1.0f);
  // Also guards hasColor, which is indexed below only when the colours cover every vertex.
  bool any = m.geom->colors.size() == 4 * (size_t)nv;
  for (int i = 0; i < nv; ++i) {
    const float* c = any && m.geom->hasColor[(size_t)i] ? &m.geom->colors[4 * (size_t)i] : nullptr;
    colors[(unsigned)i] = c ? MColor(c[0], c[1], c[2], c[3]) : unset;
  }
  return MS::kSuccess;
}

MStatus MFnMesh::setUVs(const MFloatArray& uArray, const MFloatArray& vArray, const MString*) {
  if (ShouldFail(kMeshFn, "setUVs", NameArg(obj_))) return MS::kFailure;
  if (uArray.length() != vArray.length()) return MS::kInvalidParameter;
  MeshEdit e(obj_);
  if (!e.geom) return MS::kFailure;
  e.geom->u = uArray.items();
  e.geom->v = vArray.items();
  return e.Commit();
}

MStatus MFnMesh::assignUVs(const MIntArray& uvCounts, const MIntArray& uvIds, const MString*) {
  if (ShouldFail(kMeshFn, "assignUVs", NameArg(obj_))) return MS::kFailure;
  MeshEdit e(obj_);
  if (!e.geom) return MS::kFailure;
  // One count per polygon: its corner count, or 0 for a polygon without UVs.
  if (uvCounts.length() != e.geom->counts.size()) return MS::kInvalidParameter;
  long long sum = 0;
  for (unsigned int j = 0; j < uvCounts.length(); ++j) {
    // For polygon counts 4, 3 the uvCounts 4, 0 with four ids pass, while 3, 0 is refused.
    if (uvCounts[j] != 0 && uvCounts[j] != e.geom->counts[j]) return MS::kInvalidParameter;
    sum += uvCounts[j];
  }
  // The ids index the stored UVs, so setUVs has to run before assignUVs; with no UVs stored any id
  // is out of range.
  if (sum != (long long)uvIds.length() || !IndicesInRange(uvIds, (int)e.geom->u.size()))
    return MS::kInvalidParameter;
  e.geom->uvCounts = uvCounts.items();
  e.geom->uvIds = uvIds.items();
  return e.Commit();
}

MStatus MFnMesh::getUVs(MFloatArray& uArray, MFloatArray& vArray, const MString*) const {
  MeshView m(obj_);
  if (!m.geom) return MS::kFailure;
  uArray.items() = m.geom->u;
  vArray.items() = m.geom->v;
  return MS::kSuccess;
}

MStatus MFnMesh::getAssignedUVs(MIntArray& uvCounts, MIntArray& uvIds, const MString*) const {
  MeshView m(obj_);
  if (!m.geom) return MS::kFailure;
  // Without a matching assignment every polygon reports 0, so callers can still walk uvCounts in
  // step with the polygons: two polygons give 0, 0 and no ids.
  if (m.geom->uvCounts.size() == m.geom->counts.size()) {
    uvCounts.items() = m.geom->uvCounts;
    uvIds.items() = m.geom->uvIds;
  } else {
    uvCounts.items().assign(m.geom->counts.size(), 0);
    uvIds.clear();
  }
  return MS::kSuccess;
}

// ---- Mesh data.

MFnMeshData::MFnMeshData(const MObject& object, MStatus* ReturnStatus) {
  DataObj* d = DataOf(object);
  bool ok = d && d->kind == MFnData::kMesh;
  // An object of the wrong kind is not attached, and obj_ stays as default-constructed.
  if (ok) obj_ = object;
  Set(ReturnStatus, ok ? MS::kSuccess : MS::kInvalidParameter);
}

MObject MFnMeshData::create(MStatus* ReturnStatus) {
  if (ShouldFail("MFnMeshData", "create")) {
    Set(ReturnStatus, MS::kFailure);
    return MObject();
  }
  obj_ = NewData(MFnData::kMesh);
  Set(ReturnStatus, obj_.isNull() ? MS::kInsufficientMemory : MS::kSuccess);
  return obj_;
}

MMatrix MFnMeshData::matrix(MStatus* ReturnStatus) const {
  DataObj* d = DataOf(obj_);
  Set(ReturnStatus, d ? MS::kSuccess : MS::kFailure);
  // Data without a matrix reads as identity and still reports success; only a missing data object
  // is a failure.
  return d && d->hasMatrix ? d->matrix : MMatrix::identity;
}

MStatus MFnMeshData::setMatrix(const MMatrix& m) {
  DataObj* d = DataOf(obj_);
  if (!d) return MS::kFailure;
  d->matrix = m;
  // MeshView ignores the matrix until this flag is set, then uses it as the world matrix of the
  // data.
  d->hasMatrix = true;
  return MS::kSuccess;
}
