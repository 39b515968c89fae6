// Marching tetrahedrons: one tetrahedron of a cell into 0, 1 or 2 triangles.
// Method: Doi and Koide 1991, "An efficient method of triangulating equi-valued surfaces
// by using tetrahedral cells".
#include "mesher/mc_tables.h"
#include "mesher/polygonize.h"

uint8_t PolygonizeTetrahedron(const float cornerPositions[8][3], const float cornerValues[8],
                              int8_t a, int8_t b, int8_t c, int8_t d, float isolevel,
                              float* outTriangles) {
  const int8_t corner[4] = {a, b, c, d};
  // Same strict test as the cell classification: equal or NaN is not below.
  int tc = 0;
  for (int s = 0; s < 4; ++s)
    if (isolevel > cornerValues[corner[s]]) tc |= 1 << s;
  const TetCase& row = tetCases[tc];
  float* out = outTriangles;
  for (int t = 0; t < row.count; ++t)
    for (int k = 0; k < 3; ++k) {
      int from = corner[row.v[t][k][0]];
      int to = corner[row.v[t][k][1]];
      InterpolateEdgeVertex(isolevel, cornerPositions[from], cornerPositions[to],
                            cornerValues[from], cornerValues[to], out);
      out += 3;
    }
  return row.count;
}
