#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "modifiers/modify.h"
#include "tests/geometry/mesh_fixtures.h"
#include "tests/modifiers/modify_test_util.h"

namespace {

// 3 x 3 grid points, with illegal polygons among the legal ones.
void FillDirty(GWKGeometry& g) {
  std::vector<GWKVec3> pos;
  for (int i = 0; i < 9; ++i) pos.push_back(GWKVec3((float)(i % 3), (float)(i / 3), 0));
  FillMesh(g, pos, {{0, 1, 4, 3}, {1, 2, 5}, {3, 3, 4}, {4, 5, 8, 7}, {0, 1}});
  AddAllData(g);
}

// A convex quad, a notched pentagon, a triangle and a hexagon.
void FillPolygons(GWKGeometry& g) {
  FillMesh(g,
           {{0, 0, 0},
            {2, 0, 0},
            {2, 2, 0},
            {1, 1, 0},
            {0, 2, 0},
            {3, 0, 0},
            {3, 2, 0},
            {4, 1, 0},
            {5, 1, 0},
            {5, 2, 1}},
           {{0, 1, 2, 4}, {0, 1, 2, 3, 4}, {1, 5, 6}, {5, 7, 8, 9, 6, 2}});
  AddAllData(g);
}

// One edge (0-1) with three triangles and one (1-2) with a double edge.
void FillBadEdges(GWKGeometry& g) {
  FillMesh(g, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {2, 1, 0}},
           {{0, 1, 3}, {1, 0, 4}, {0, 1, 5}, {1, 2, 3}, {1, 2, 6}});
  AddAllData(g);
}

void FillSmoothable(GWKGeometry& g) {
  FillOctahedron(g);
  AddAllData(g);
}

// The cube without its top, and a second copy of the rim beside it.
void FillHoles(GWKGeometry& g) {
  FillCube(g);
  const int32_t top = 1;
  Modify_DeletePolygons(g, &top, 1, false);
  AddAllData(g);
}

// Two seams, and many unused vertices so that the new vertex arrays outweigh
// the derived data freed before them.
void FillSeams(GWKGeometry& g) {
  std::vector<GWKVec3> pos{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, 0},   {2, 0, 0},
                           {2, 1, 0}, {1, 1, 0}, {1, 1, 0}, {2, 1, 0}, {1.5f, 2, 0}};
  for (int i = 0; i < 60; ++i) pos.push_back(GWKVec3((float)i, 5, 0));
  FillMesh(g, pos, {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10}});
  AddAllData(g);
}

// A 2 x 2 grid of squares, each split in two.
void FillSplitSquares(GWKGeometry& g) {
  std::vector<GWKVec3> pos;
  for (int i = 0; i < 9; ++i) pos.push_back(GWKVec3((float)(i % 3), (float)(i / 3), 0));
  FillMesh(
      g, pos,
      {{0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4}, {3, 4, 7}, {3, 7, 6}, {4, 5, 8}, {4, 8, 7}});
  AddAllData(g);
}

// A hollow: the inner shell faces inward; normals from the polygons.
void FillHollow(GWKGeometry& g) {
  FillShells(g, {{2.0f, true}, {1.0f, false}});
  AddAllData(g);
  GWKFree(&g.header, &g.polyNNrm);
}

// Merging boundaries may fail after its passes: then only vertex values moved.
bool OnlyVertexValuesMoved(const Contents& now, const Contents& before) {
  if (now.numVert != before.numVert || now.numPoly != before.numPoly || now.vnum != before.vnum ||
      now.ind != before.ind)
    return false;
  for (size_t i = now.floats.size() - 3; i < now.floats.size(); ++i)
    if (now.floats[i] != before.floats[i]) return false;
  return true;
}

}  // namespace

// All or nothing: under every memory limit an operation either succeeds or
// leaves vertices, polygons and their data as they were (Modify_Clean may have
// deleted its polygons before the vertex step failed, Modify_MergeBoundaries
// written its means), and never leaks a block.
TEST(Modify, RefusedAllocationsLeaveTheGeometryAsItWas) {
  struct Op {
    const char* name;
    void (*fill)(GWKGeometry&);
    std::function<int32_t(GWKGeometry&)> run;
  };
  static const int32_t sel[] = {1, 3};
  const Op ops[] = {
      {"DeletePolygons", FillDirty,
       [](GWKGeometry& g) { return Modify_DeletePolygons(g, sel, 2, false); }},
      {"RemoveUnusedVertices", FillDirty,
       [](GWKGeometry& g) { return Modify_RemoveUnusedVertices(g); }},
      {"Clean", FillDirty, [](GWKGeometry& g) { return Modify_Clean(g, true, true, true); }},
      {"Triangulate", FillPolygons, [](GWKGeometry& g) { return Modify_Triangulate(g); }},
      {"Triangulate selected", FillPolygons,
       [](GWKGeometry& g) { return Modify_Triangulate(g, sel, 2, true); }},
      {"FixEdges", FillBadEdges, [](GWKGeometry& g) { return Modify_FixEdges(g, true, true); }},
      {"CloseHoles", FillHoles, [](GWKGeometry& g) { return Modify_CloseHoles(g, -1, 255); }},
      {"MergeBoundaries", FillSeams,
       [](GWKGeometry& g) { return Modify_MergeBoundaries(g, 4, 0.1f, 24, true, true); }},
      // Threaded: the neighbour lists and the cluster visits take scratch of their own
      // (refused cluster scratch falls back to the serial visits).
      {"MergeBoundaries threaded",
       [](GWKGeometry& g) {
         FillSeams(g);
         g.threading = 1;
       },
       [](GWKGeometry& g) { return Modify_MergeBoundaries(g, 4, 0.1f, 24, true, true); }},
      {"Smooth", FillSmoothable,
       [](GWKGeometry& g) { return Modify_Smooth(g, 2.5, 0.2f, 0.5f, 0.7f, 10, 0, -10, 2); }},
      {"Quadrangulate", FillSplitSquares,
       [](GWKGeometry& g) { return Modify_Quadrangulate(g, 30, 45); }},
      {"RemoveInteriors", FillHollow,
       [](GWKGeometry& g) { return Modify_RemoveInteriors(g, false); }},
      {"RemoveInteriors by areas", FillHollow,
       [](GWKGeometry& g) { return Modify_RemoveInteriors(g, true); }},
      {"CreateNormalsViaPCA", FillSmoothable,
       [](GWKGeometry& g) {
         return Modify_CreateNormalsViaPCA(g, 2, 1.0f, 3.0, 0.3, 2, 16, 0.15f, 0.1f, 2, true,
                                           nullptr);
       }},
  };
  for (const Op& op : ops) {
    SCOPED_TRACE(op.name);
    GWKGeometry ref;
    op.fill(ref);
    ASSERT_EQ(op.run(ref), ERR_NONE);
    const Contents done = Take(ref);
    bool succeeded = false;
    for (int64_t extra = 0; !succeeded && extra < 50000; extra += 8) {
      GWKGeometry g;
      op.fill(g);
      const Contents before = Take(g);
      g.header.limitOn = 1;
      g.header.limit = g.header.used + extra;
      int32_t r = op.run(g);
      g.header.limitOn = 0;
      if (r == ERR_NONE) {
        succeeded = true;
        EXPECT_TRUE(Take(g) == done);
      } else {
        Contents now = Take(g);
        bool unchanged = now == before;
        // Clean: polygons deleted, vertices left when the vertex step failed.
        bool polysOnly = std::string(op.name) == "Clean" && r == ERR_MEMORY &&
                         now.vnum == done.vnum && now.numVert == before.numVert;
        bool valuesOnly = std::string(op.name).rfind("MergeBoundaries", 0) == 0 && r == ERR_MEMORY &&
                          OnlyVertexValuesMoved(now, before);
        EXPECT_TRUE(unchanged || polysOnly || valuesOnly) << "limit +" << extra << " result " << r;
      }
      g._DynFree(DYN_ALL);
      ASSERT_EQ(g.header.used, OwnBytes(g)) << "limit +" << extra;
    }
    EXPECT_TRUE(succeeded);
  }
}
