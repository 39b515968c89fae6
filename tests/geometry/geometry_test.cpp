/*
 * Checks the life cycle of a GWKGeometry: construction, filling, scaling, getters, Clear, MoveTo
 * and destruction. The helpers flatten a geometry into vectors of counts and addresses, so that
 * whole states compare in one step. Most ownership tests fill a geometry, trigger its lazily
 * computed data, and compare the tracker's byte count with the usable sizes of the blocks held.
 * Emptiness is judged against a freshly constructed geometry, which ties the meaning of "cleared"
 * and "moved from" to the constructor.
 */
#include "geometry/geometry.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/geometry/mesh_fixtures.h"

namespace {

// Every derived count; all -1 when nothing is computed.
std::vector<int32_t> DerivedCounts(const GWKGeometry& g) {
  const GWKGeometryDyn& d = g.dyn;
  return {d.numVertUsed,     d.numVertUnused,   d.numPolyIllegal, d.numPolyTris, d.numPolyQuads,
          d.numPolyFivePlus, d.numPolyTwoMinus, d.numEdges,       d.numVertBL,   d.numVertI};
}

// Every derived pointer; all null when nothing is computed.
std::vector<const void*> DerivedPointers(const GWKGeometry& g) {
  const GWKGeometryDyn& d = g.dyn;
  return {
      d.octree,         d.edges,           d.vertAdjEdgeNum,  d.vertAdjEdgeList, d.vertAdjEdgeArr,
      d.edgeAdjPolyNum, d.edgeAdjPolyList, d.edgeAdjPolyArr,  d.vertAdjVertNum,  d.vertAdjVertList,
      d.vertAdjVertArr, d.vertAdjPolyNum,  d.vertAdjPolyList, d.vertAdjPolyArr,  d.vertAvrgDist,
      d.vertBLIntIdx,   d.vertBLVertIdx,   d.vertIID,         d.vertINum,        d.vertIList,
      d.vertIArr,       d.vertICtr,        d.vertIArea,       d.vertIOctree,     d.polyNodeFlags,
      d.polyVIndOffset, d.polyEInd,        d.polyFlags,       d.polyAreas,       d.polyCenters,
      d.polyNrm,        d.vertNrm,         d.vertUvw,         d.vertCol};
}

// Field by field, apart from the tracker's running counters and threading.
void ExpectSameState(const GWKGeometry& a, const GWKGeometry& b) {
  EXPECT_EQ(a.header.track, b.header.track);
  EXPECT_EQ(a.header.limitOn, b.header.limitOn);
  EXPECT_EQ(a.header.limit, b.header.limit);
  EXPECT_EQ(a.numVert, b.numVert);
  EXPECT_EQ(a.numPoly, b.numPoly);
  // Compares addresses, not contents, so two geometries that each own arrays differ even when
  // their meshes are equal. The helper therefore suits comparisons with an empty geometry.
  EXPECT_EQ(OwnArrays(a), OwnArrays(b));
  EXPECT_EQ(DerivedCounts(a), DerivedCounts(b));
  EXPECT_EQ(DerivedPointers(a), DerivedPointers(b));
  // Covers the whole buffer, including bytes behind the terminator: resetting only the first
  // character of a used name would not pass.
  EXPECT_EQ(0, std::memcmp(a.fileName, b.fileName, sizeof(a.fileName)));
}

// A cube with every optional array, some derived data and a file name.
void FillEverything(GWKGeometry& g) {
  // Must come first: FillCube goes through FillMesh, which clears g and would drop arrays added
  // earlier. It gives 8 vertices and 6 x 4 = 24 polygon nodes, the two lengths used below.
  FillCube(g);
  const int64_t nv = g.numVert, nn = g.NodeCount();
  auto v3 = [](int64_t i) { return GWKVec3((float)i, 0, 0); };
  auto v4 = [](int64_t i) { return GWKVec4((float)i, 0, 0, 1); };
  AddArray(g, &g.vertMtn, nv, v3);
  AddArray(g, &g.vertUsrCol[0], nv, v4);
  for (auto& a : g.vertUsrVec) AddArray(g, &a, nv, v3);
  for (auto& a : g.vertUsrFlt) AddArray(g, &a, nv, [](int64_t i) { return (float)i; });
  AddArray(g, &g.polyNNrm, nn, v3);
  AddArray(g, &g.polyNUvw, nn, v3);
  AddArray(g, &g.polyNCol, nn, v4);
  // These getters compute their data on demand, which fills part of the cache. A failed ASSERT
  // returns only from this helper, and the calling test carries on.
  ASSERT_NE(g._DynGetEdgeAdjPolyArr(), nullptr);
  ASSERT_NE(g._DynGetPolyAreas(), nullptr);
  ASSERT_GT(g._DynGetNumPolyQuads(), 0);
  std::strcpy(g.fileName, "/tmp/cube.gwk");
}

}  // namespace

TEST(Geometry, NewGeometryIsEmptyWithNothingComputed) {
  GWKGeometry g;
  EXPECT_EQ(g.header.track, 1);
  EXPECT_EQ(g.header.used, 0);
  EXPECT_EQ(g.header.peak, 0);
  EXPECT_EQ(g.threading, 0);
  EXPECT_EQ(g.fileName[0], '\0');
  for (const void* p : OwnArrays(g)) EXPECT_EQ(p, nullptr);
  for (const void* p : DerivedPointers(g)) EXPECT_EQ(p, nullptr);
  for (int32_t c : DerivedCounts(g)) EXPECT_EQ(c, -1);
}

TEST(Geometry, ClearedGeometryEqualsANewOneAndReleasesExactlyItsBlocks) {
  GWKGeometry g;
  g.threading = 1;
  FillEverything(g);
  // Counted in usable rather than requested bytes, as the tracker charges them. A charged block
  // that neither pointer list names would leave this sum short of header.used.
  int64_t held = OwnBytes(g);
  for (const void* p : DerivedPointers(g))
    held += (int64_t)PlatformUsableSize(const_cast<void*>(p));
  EXPECT_EQ(g.header.used, held);
  int64_t used = g.header.used, peak = g.header.peak;

  g.Clear();
  EXPECT_EQ(g.header.used, used - held);
  EXPECT_EQ(g.header.used, 0);
  // The peak is a high-water mark and outlives the release of the blocks.
  EXPECT_EQ(g.header.peak, peak);
  EXPECT_EQ(g.threading, 1);
  GWKGeometry fresh;
  ExpectSameState(g, fresh);

  // Clearing an empty geometry changes nothing.
  g.Clear();
  ExpectSameState(g, fresh);
}

TEST(Geometry, ClearSwitchesTrackingOnAndTheLimitOff) {
  GWKGeometry g;
  // Starts from values Clear has to overwrite, with no block behind the 55 bytes in use. The peak
  // ends at 0 here, whereas the test above, with tracking on throughout, sees it kept.
  g.header = GWKMemTracker{0, 1, 100, 55, 77};
  g.Clear();
  EXPECT_EQ(g.header.track, 1);
  EXPECT_EQ(g.header.limitOn, 0);
  EXPECT_EQ(g.header.limit, 0);
  EXPECT_EQ(g.header.used, 0);
  EXPECT_EQ(g.header.peak, 0);
}

TEST(Geometry, ScaleVertMtn) {
  GWKGeometry empty;
  empty.ScaleVertMtn(2);  // nothing to scale, nothing to crash on
  EXPECT_EQ(empty.vertMtn, nullptr);

  GWKGeometry g;
  FillMesh(g, UnitSquare(), {{0, 1, 2, 3}});
  // Without motion vectors the call must neither allocate them nor fall back to scaling the
  // positions; vertex 1 keeps x = 1.
  g.ScaleVertMtn(2);
  EXPECT_EQ(g.vertMtn, nullptr);
  EXPECT_EQ(g.vertPos[1].x, 1.0f);

  // The values and their doubles are exact in binary floating point (-1.5 to -3, 0.25 to 0.5), so
  // plain equality is enough.
  AddArray(g, &g.vertMtn, g.numVert, [](int64_t i) { return GWKVec3((float)i, -1.5f, 0.25f); });
  g.ScaleVertMtn(2);
  for (int32_t i = 0; i < g.numVert; ++i) {
    EXPECT_EQ(g.vertMtn[i].x, 2.0f * i);
    EXPECT_EQ(g.vertMtn[i].y, -3.0f);
    EXPECT_EQ(g.vertMtn[i].z, 0.5f);
  }
  EXPECT_EQ(g.vertPos[1].x, 1.0f);
}

TEST(Geometry, GetPointPosReadsOneElementOfAFloat3Array) {
  const float data[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  float out[3] = {-1, -1, -1};
  // Element 2 starts at float 2 x 3 = 6; the -1 preset occurs nowhere in the data, so an unwritten
  // component would show.
  GetPointPos(data, 2, nullptr, out);
  EXPECT_EQ(out[0], 6.0f);
  EXPECT_EQ(out[1], 7.0f);
  EXPECT_EQ(out[2], 8.0f);
}

TEST(Geometry, GettersReturnTheFieldsAndNullOutsideTheirRange) {
  GWKGeometry g;
  FillEverything(g);
  EXPECT_EQ(g.GetVertMtn(), g.vertMtn);
  EXPECT_EQ(g.GetVertUsrCol(0), g.vertUsrCol[0]);
  EXPECT_EQ(g.GetVertUsrVec(1), g.vertUsrVec[1]);
  EXPECT_EQ(g.GetVertUsrFlt(3), g.vertUsrFlt[3]);
  EXPECT_EQ(g.GetPolyNNrm(), g.polyNNrm);
  EXPECT_EQ(g.GetPolyNUvw(), g.polyNUvw);
  EXPECT_EQ(g.GetPolyNCol(), g.polyNCol);
  // The valid indices end at 0 for colours, 1 for vectors and 3 for floats; the calls here step
  // just past those ends, or below 0.
  EXPECT_EQ(g.GetVertUsrCol(1), nullptr);
  EXPECT_EQ(g.GetVertUsrVec(-1), nullptr);
  EXPECT_EQ(g.GetVertUsrVec(2), nullptr);
  EXPECT_EQ(g.GetVertUsrFlt(4), nullptr);
  EXPECT_EQ(g.NodeCount(), 24);
}

TEST(Geometry, ArrayOfGeometriesIsDestroyedCleanly) {
  GWKGeometry* many = new GWKGeometry[3];
  // Only the middle element owns blocks, so the destructor runs on empty and filled geometries
  // alike.
  FillCube(many[1]);
  ASSERT_NE(many[1]._DynGetEdges(), nullptr);
  delete[] many;  // the sanitizer build reports any block left behind
}

TEST(Geometry, MoveToHandsOverEveryBlockAndItsAccountingAndLeavesTheSourceAsNew) {
  GWKGeometry from, to;
  from.threading = 1;
  FillEverything(from);
  from.header.limitOn = 1;
  from.header.limit = int64_t(1) << 40;
  // Copied before the move, because MoveTo resets the source's tracker along with its arrays.
  const GWKMemTracker header = from.header;
  const std::vector<const void*> arrays = OwnArrays(from), derived = DerivedPointers(from);
  const std::vector<int32_t> counts = DerivedCounts(from);
  FillCube(to);  // its old blocks and cache are freed first
  ASSERT_NE(to._DynGetEdges(), nullptr);

  from.MoveTo(to);
  // Equal addresses show that the blocks themselves changed owner instead of being copied.
  EXPECT_EQ(OwnArrays(to), arrays);
  EXPECT_EQ(DerivedPointers(to), derived);
  EXPECT_EQ(DerivedCounts(to), counts);
  EXPECT_EQ(to.numVert, 8);
  EXPECT_EQ(to.vertUsrFlt[3][5], 5.0f);
  EXPECT_STREQ(to.fileName, "/tmp/cube.gwk");
  // The source's figure replaces the target's: bytes of the cube it held before must not be added
  // on top.
  EXPECT_EQ(to.header.used, header.used);
  EXPECT_EQ(to.header.peak, header.peak);
  EXPECT_EQ(to.header.limitOn, 1);
  EXPECT_EQ(to.header.limit, header.limit);
  EXPECT_EQ(to.threading, 0);  // each keeps its own
  EXPECT_EQ(from.threading, 1);
  GWKGeometry fresh;
  ExpectSameState(from, fresh);
  EXPECT_EQ(from.header.used, 0);
  EXPECT_EQ(from.header.peak, 0);

  // The source fills again on its own accounting; the target releases exactly what it took.
  FillCube(from);
  // FillCube computes no derived data, so the arrays alone account for the bytes in use.
  EXPECT_EQ(from.header.used, OwnBytes(from));
  to.Clear();
  EXPECT_EQ(to.header.used, 0);
  to.MoveTo(to);  // onto itself: nothing
  EXPECT_EQ(to.numVert, 0);
}
