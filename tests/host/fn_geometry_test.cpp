// The geometry function sets of the stand-in: NURBS curves in the host's knot
// convention, meshes (create's checks, fan triangles, normals, colours, UVs),
// particle systems, and world data read through plug handles.
#include <gtest/gtest.h>
#include <maya/MDataHandle.h>
#include <maya/MDoubleArray.h>
#include <maya/MFloatPointArray.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MFnNurbsCurve.h>
#include <maya/MFnNurbsCurveData.h>
#include <maya/MFnParticleSystem.h>
#include <maya/MGlobal.h>
#include <maya/MPlug.h>
#include <qomhost/standin.h>
#include <qomhost/standin_scene.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// The scene is global state behind the standin calls, so it is reset on both sides of each test:
// nodes and pending faults neither come in from an earlier test nor leak into a later one.
class Fn : public ::testing::Test {
 protected:
  void SetUp() override { standin::ResetAll(); }
  void TearDown() override { standin::ResetAll(); }
  // A fatal assertion returns from Run alone, so the calling test carries on after a failed
  // command.
  static void Run(const std::string& text) { ASSERT_TRUE(MGlobal::executeCommand(text.c_str())) << text; }
  static MPlug Plug(const char* node, const char* attr) {
    return MFnDependencyNode(standin::FindNode(node)).findPlug(attr, true);
  }
  // cvs is a flat list of x, y, z triples, so its size must be a multiple of 3 or the loop reads
  // past its end. The data object comes back even when create refuses the input, so callers look
  // at st before they use it.
  static MObject Curve(const std::vector<double>& cvs, const std::vector<double>& knots, unsigned degree,
                       MStatus* st) {
    MPointArray p;
    for (size_t i = 0; i < cvs.size(); i += 3) p.append(MPoint(cvs[i], cvs[i + 1], cvs[i + 2]));
    MDoubleArray k;
    for (double v : knots) k.append(v);
    MFnNurbsCurveData data;
    MObject d = data.create();
    MFnNurbsCurve fn;
    fn.create(p, k, degree, MFnNurbsCurve::kOpen, false, false, d, st);
    return d;
  }
};

// The parabola (t, t^2) as a quadratic Bezier and a straight cubic of two spans.
TEST_F(Fn, CurvePointsLengthAndItsInverse) {
  MStatus st;
  // Three CVs of degree 2 take 3 + 2 - 1 = 4 knots, and the parameter runs from 0 to 1. The CV x
  // values 0, 0.5, 1 give x = t, and the y values 0, 0, 1 give y = t^2.
  MFnNurbsCurve parabola(Curve({0, 0, 0, 0.5, 0, 0, 1, 1, 0}, {0, 0, 1, 1}, 2, &st));
  ASSERT_TRUE(st);
  // Arc length of y = x^2 from 0 to a.
  auto arc = [](double a) { return a * std::sqrt(1 + 4 * a * a) / 2 + std::asinh(2 * a) / 4; };
  EXPECT_NEAR(parabola.length(1e-3), arc(1.0), 1e-3);
  for (double t : {0.0, 0.25, 0.5, 0.9, 1.0}) {
    MPoint p;
    ASSERT_TRUE(parabola.getPointAtParam(t, p));
    EXPECT_NEAR(p.x, t, 1e-12);
    EXPECT_NEAR(p.y, t * t, 1e-12);
    // Because x equals t on this curve, the length from the start to x = t must lead back to the
    // parameter t.
    EXPECT_NEAR(parabola.findParamFromLength(arc(t)), t, 1e-6) << t;
  }
  // Lengths outside the curve clamp to the ends of the parameter range: -1 gives 0, and 5, more
  // than the total of about 1.479, gives 1.
  EXPECT_EQ(parabola.findParamFromLength(-1.0), 0.0);
  EXPECT_EQ(parabola.findParamFromLength(5.0), 1.0);

  // Five CVs of degree 3 take 5 + 3 - 1 = 7 knots, with spans 0 to 1 and 1 to 2. The CVs are
  // evenly spaced but the end knots are repeated, so x is not simply twice the parameter.
  MFnNurbsCurve line(Curve({0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0}, {0, 0, 0, 1, 2, 2, 2}, 3, &st));
  ASSERT_TRUE(st);
  EXPECT_EQ(line.numCVs(), 5);
  MDoubleArray knots;
  ASSERT_TRUE(line.getKnots(knots));
  EXPECT_EQ(knots.items(), (std::vector<double>{0, 0, 0, 1, 2, 2, 2}));
  EXPECT_NEAR(line.length(1e-3), 4.0, 1e-9);
  for (double len : {0.3, 1.0, 2.5, 3.99}) {
    MPoint p;
    // The line starts at the origin and runs along x, so the point found at a given length has
    // that length as its x. This fails if length is taken as proportional to the parameter.
    ASSERT_TRUE(line.getPointAtParam(line.findParamFromLength(len), p));
    EXPECT_NEAR(p.x, len, 1e-6) << len;
  }
  MPoint end;
  // The last knot value still belongs to the curve and yields the last CV.
  line.getPointAtParam(2.0, end);
  EXPECT_NEAR(end.x, 4.0, 1e-12);

  // Knot counts other than numCVs + degree - 1, and non-decreasing knots, are refused.
  Curve({0, 0, 0, 1, 0, 0, 2, 0, 0}, {0, 0, 1, 1, 1}, 2, &st);
  // Three CVs of degree 2 need 4 knots, and five were passed.
  EXPECT_FALSE(st);
  // Four knots is the right count here, but the third drops from 1 back to 0, so it is the order
  // of the knots that gets refused.
  Curve({0, 0, 0, 1, 0, 0, 2, 0, 0}, {0, 1, 0, 1}, 2, &st);
  EXPECT_FALSE(st);
}

TEST_F(Fn, WorldDataCarriesTheWorldMatrixThroughHandles) {
  Run("createNode transform -n t");
  Run("createNode nurbsCurve -n c -p t");
  Run("setAttr t.translate 0 0 5");
  MStatus st;
  // The local curve goes in through the create plug: two CVs of degree 1, hence 2 + 1 - 1 = 2
  // knots. It lies at z = 0, so a z of 5 below can come only from the parent transform.
  ASSERT_TRUE(Plug("c", "create").setMObject(Curve({0, 0, 0, 1, 0, 0}, {0, 1}, 1, &st)));
  MPlug world = Plug("c", "worldSpace").elementByLogicalIndex(0);
  // The handle counts as open until it is passed to destructHandle on the plug.
  MDataHandle h = world.asMDataHandle(MDGContext::fsNormal, &st);
  ASSERT_TRUE(st);
  EXPECT_EQ(standin::OpenDataHandles(), 1);
  // Translation sits in the fourth row of the matrix, so [3][2] is the z offset.
  EXPECT_EQ(h.geometryTransformMatrix()[3][2], 5.0);
  // The data keeps its CVs in object space along with the matrix: the same CV reads as (1, 0, 5)
  // in world space and (1, 0, 0) in object space.
  MFnNurbsCurve fn(h.asNurbsCurve(), &st);
  ASSERT_TRUE(st);
  MPointArray cvs;
  ASSERT_TRUE(fn.getCVs(cvs, MSpace::kWorld));
  EXPECT_EQ(cvs[1], MPoint(1, 0, 5));
  ASSERT_TRUE(fn.getCVs(cvs, MSpace::kObject));
  EXPECT_EQ(cvs[1], MPoint(1, 0, 0));
  // The release comes after the last use of fn, which works on the curve held by this handle.
  world.destructHandle(h);
  EXPECT_EQ(standin::OpenDataHandles(), 0);

  // The shape itself answers in world space through its transform.
  MFnNurbsCurve shape(standin::FindNode("c"), &st);
  ASSERT_TRUE(st);
  MPoint p;
  // Halfway along the segment is (0.5, 0, 0), and the transform adds 5 in z.
  shape.getPointAtParam(0.5, p, MSpace::kWorld);
  EXPECT_EQ(p, MPoint(0.5, 0, 5));
  // The constructor that takes an object reports through st, so a fault on setObject is visible
  // there even though the node is a valid curve.
  standin::FailNext("MFnNurbsCurve::setObject");
  MFnNurbsCurve failed(standin::FindNode("c"), &st);
  EXPECT_FALSE(st);
}

TEST_F(Fn, MeshCreateChecksItsArguments) {
  struct Case {
    const char* what;
    // verts and polys are the counts declared to create. points, counts and connects set the real
    // array lengths, so a case can make the two disagree.
    int verts, polys, points;
    std::vector<int> counts, connects;
    bool ok;
  } cases[] = {
      {"quad and triangle", 5, 2, 5, {4, 3}, {0, 1, 2, 3, 0, 3, 4}, true},
      {"no polygons", 3, 0, 3, {}, {}, true},
      {"empty", 0, 0, 0, {}, {}, true},
      {"counts sum above the connects", 5, 2, 5, {4, 3}, {0, 1, 2, 3, 0, 3}, false},
      {"counts sum below the connects", 5, 1, 5, {3}, {0, 1, 2, 3}, false},
      {"index at the vertex count", 5, 1, 5, {3}, {0, 1, 5}, false},
      {"negative index", 5, 1, 5, {3}, {0, -1, 2}, false},
      {"polygon count differs", 5, 2, 5, {3}, {0, 1, 2}, false},
      {"point count differs", 5, 1, 4, {3}, {0, 1, 2}, false},
      {"two corners", 5, 1, 5, {2}, {0, 1}, false},
      {"negative vertex count", -1, 0, 0, {}, {}, false},
  };
  for (const Case& c : cases) {
    MFloatPointArray pts;
    // The points all lie on the x axis, so even the accepted faces have no area. Counts and
    // indices alone decide the result.
    for (int i = 0; i < c.points; ++i) pts.append(MFloatPoint((float)i, 0, 0));
    MIntArray counts(c.counts.data(), (unsigned)c.counts.size()), connects(c.connects.data(), (unsigned)c.connects.size());
    MFnMeshData data;
    MObject d = data.create();
    MFnMesh fn;
    MStatus st;
    MObject made = fn.create(c.verts, c.polys, pts, counts, connects, d, &st);
    EXPECT_EQ(st == MS::kSuccess, c.ok) << c.what;
    // A refused create returns a null object as well as a failure status, and the two must agree
    // in each case.
    EXPECT_EQ(made.isNull(), !c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(fn.numVertices(), c.verts) << c.what;
    }
  }
}

TEST_F(Fn, MeshGettersAndPerVertexData) {
  Run("createNode mesh -n a");
  Run("createNode mesh -n b");
  // A pentagon and a triangle sharing the edge 0-4.
  ASSERT_TRUE(standin::FillMesh(standin::FindNode("a"), {0, 0, 0, 1, 0, 0, 2, 1, 0, 1, 2, 0, 0, 1, 0, -1, 0.5f, 0},
                                {5, 3}, {0, 1, 2, 3, 4, 0, 4, 5}));
  Run("connectAttr a.outMesh b.inMesh");  // b pulls a's mesh
  // Mesh b was created without a parent, and mesh2 is the transform above it. Its shift takes
  // point 2 from (2, 1, 0) to (12, 1, 0) in world space.
  Run("setAttr mesh2.translateX 10");
  MStatus st;
  MFnMesh fn(standin::FindNode("b"), &st);
  ASSERT_TRUE(st);
  EXPECT_EQ(fn.numVertices(), 6);
  EXPECT_EQ(fn.numPolygons(), 2);
  MFloatPointArray pts;
  ASSERT_TRUE(fn.getPoints(pts, MSpace::kWorld));
  EXPECT_EQ(pts[2], MFloatPoint(12, 1, 0));
  MIntArray triCounts, triVerts;
  ASSERT_TRUE(fn.getTriangles(triCounts, triVerts));
  // A face with n corners gives n - 2 triangles, so 5 and 3 corners give 3 and 1. Each fan starts
  // from the first corner of its face: 0 1 2, 0 2 3, 0 3 4.
  EXPECT_EQ(triCounts.items(), (std::vector<int>{3, 1}));
  EXPECT_EQ(triVerts.items(), (std::vector<int>{0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 5}));
  // The name to match is that of the node the function set is attached to.
  standin::FailNext("MFnMesh::getTriangles", "b");
  EXPECT_FALSE(fn.getTriangles(triCounts, triVerts));

  // Normals, colours and UVs on a data mesh, as an output mesh is built.
  MFnMeshData dataFn;
  MObject d = dataFn.create();
  MFnMesh out;
  MFloatPointArray quad;
  // length() is read before the append, so the first two points get z = 0 and the last two z = 1.
  for (float x : {0.f, 1.f, 1.f, 0.f}) quad.append(MFloatPoint(x, 0, quad.length() < 2 ? 0.f : 1.f));
  // One element of value 4, not four elements: a single face with four corners.
  MIntArray counts(1, 4), connects;
  // This winding makes the normal point up: the edge 0 to 3 is +z, the edge 3 to 2 is +x, and z
  // cross x is +y. The order 0, 1, 2, 3 would turn it to -y.
  for (int i : {0, 3, 2, 1}) connects.append(i);
  out.create(4, 1, quad, counts, connects, d, &st);
  ASSERT_TRUE(st);
  MVector n;
  ASSERT_TRUE(out.getVertexNormal(0, false, n));
  EXPECT_TRUE(n.isEquivalent(MVector(0, 1, 0))) << n.x << " " << n.y << " " << n.z;
  MVectorArray normals;
  normals.append(MVector(1, 0, 0));
  // One entry, vertex id 2, paired with the single normal above and later with the single colour.
  MIntArray which(1, 2);
  ASSERT_TRUE(out.setVertexNormals(normals, which, MSpace::kObject));
  out.getVertexNormal(2, false, n);
  EXPECT_EQ(n, MVector(1, 0, 0));
  // Vertex 1 was not listed, so it keeps the normal computed from the face.
  out.getVertexNormal(1, false, n);
  EXPECT_TRUE(n.isEquivalent(MVector(0, 1, 0)));
  // Id 4 is one past the last of the four vertices.
  MIntArray bad(1, 4);
  EXPECT_FALSE(out.setVertexNormals(normals, bad, MSpace::kObject));

  MColorArray colors;
  colors.append(MColor(MColor::kRGB, 0.25f, 0.5f, 0.75f, 0.5f));
  ASSERT_TRUE(out.setVertexColors(colors, which));
  MColorArray got;
  ASSERT_TRUE(out.getVertexColors(got));
  ASSERT_EQ(got.length(), 4u);
  EXPECT_EQ(got[2], MColor(0.25f, 0.5f, 0.75f, 0.5f));
  EXPECT_EQ(got[0], MColor(-1, -1, -1, -1));  // unset

  MFloatArray u, v;
  for (float k : {0.f, 0.25f, 0.5f, 0.75f}) {
    u.append(k);
    v.append(1 - k);
  }
  // The ids given to assignUVs index this list, so the UVs are set first; four of them allow ids 0
  // to 3.
  ASSERT_TRUE(out.setUVs(u, v));
  MIntArray uvCounts(1, 4), uvIds, shortIds;
  for (int i : {0, 1, 2, 3}) uvIds.append(i);
  shortIds.append(0);
  EXPECT_FALSE(out.assignUVs(uvCounts, shortIds));  // the count says 4 corners
  MIntArray outOfRange = uvIds;
  outOfRange[3] = 4;
  EXPECT_FALSE(out.assignUVs(uvCounts, outOfRange));
  ASSERT_TRUE(out.assignUVs(uvCounts, uvIds));
  MIntArray gotCounts, gotIds;
  ASSERT_TRUE(out.getAssignedUVs(gotCounts, gotIds));
  EXPECT_EQ(gotIds.items(), uvIds.items());
  MFloatArray gu, gv;
  out.getUVs(gu, gv);
  EXPECT_EQ(gv.items(), v.items());
  // Now u has five entries and v four, and the mismatch is refused.
  u.append(1.0f);
  EXPECT_FALSE(out.setUVs(u, v));
}

TEST_F(Fn, ParticleSystemArrays) {
  Run("createNode nParticle -n p");
  MObject shape = standin::FindNode("p");
  // Six coordinates make two particles, but one radius is given.
  EXPECT_EQ(standin::FillParticles(shape, {0, 0, 0, 1, 1, 1}, {0.5}), MS::kInvalidParameter);
  // Filling through the transform reaches the shape p below it, as the count of 4 read from the
  // shape shows. The empty list stands for the velocities, the last one holds a colour triple per
  // particle.
  ASSERT_TRUE(standin::FillParticles(standin::FindNode("nParticle1"), {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3},
                                     {0.5, 1, 1.5, 2}, {}, {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1}));
  MStatus st;
  MFnParticleSystem fn(shape, &st);
  ASSERT_TRUE(st);
  EXPECT_EQ(fn.count(), 4u);
  EXPECT_TRUE(fn.hasRgb());
  MVectorArray pos, vel, rgb;
  MDoubleArray rad;
  fn.position(pos);
  fn.radius(rad);
  fn.velocity(vel);
  fn.rgb(rgb);
  ASSERT_EQ(pos.length(), 4u);
  EXPECT_EQ(pos[3], MVector(3, 3, 3));
  EXPECT_EQ(rad.items(), (std::vector<double>{0.5, 1, 1.5, 2}));
  ASSERT_EQ(vel.length(), 4u);  // none given: at rest
  EXPECT_EQ(vel[2], MVector(0, 0, 0));
  EXPECT_EQ(rgb[1], MVector(0, 1, 0));
  for (const char* call : {"position", "radius", "rgb"}) {
    standin::FailNext((std::string("MFnParticleSystem::") + call).c_str(), "p");
  }
  // The faults show in the array lengths here: each getter delivers two of the four particles, so
  // a caller can't assume that the arrays match count().
  fn.position(pos);
  fn.radius(rad);
  fn.rgb(rgb);
  EXPECT_EQ(pos.length(), 2u);  // cut short
  EXPECT_EQ(rad.length(), 2u);
  EXPECT_EQ(rgb.length(), 2u);
  // time1 exists without being created by this test and is no particle system, so the function set
  // refuses it.
  MFnParticleSystem notParticles(standin::FindNode("time1"), &st);
  EXPECT_FALSE(st);
}

}  // namespace
