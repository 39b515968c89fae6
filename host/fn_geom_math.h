// Geometry maths behind the stand-in's function sets: B-spline curves in the
// host's knot convention, the decomposition of a transformation matrix, and the
// fan triangulation of polygons. Plain data in, plain data out.
#pragma once

#include <vector>

namespace qomhost {

// A non-rational B-spline curve. cvs holds 3 doubles per CV; knots holds
// numCVs + degree - 1 values (the host's convention: the first and last knot of
// the full clamped vector are implied).
struct SplineCurve {
  int degree = 3;
  std::vector<double> cvs;
  std::vector<double> knots;
  int NumCVs() const { return static_cast<int>(cvs.size() / 3); }
};

// degree >= 1, at least degree + 1 CVs, the knot count above, knots non-decreasing
// and the parameter range not empty.
bool CurveValid(const SplineCurve& c);
// The parameter range: knots[degree - 1] .. knots[numCVs - 1].
void CurveRange(const SplineCurve& c, double& t0, double& t1);
// The point at parameter t (clamped to the range), by de Boor's algorithm.
void CurvePoint(const SplineCurve& c, double t, double out[3]);
// The first derivative at t.
void CurveDerivative(const SplineCurve& c, double t, double out[3]);
// The arc length over the whole range, to within tolerance (> 0).
double CurveLength(const SplineCurve& c, double tolerance);
// The parameter at arc length len from the start: 0 or less gives the start,
// the length or more the end.
double CurveParamAtLength(const SplineCurve& c, double len, double tolerance);

// Decomposes a row-vector matrix (p' = p x M): translation = last row; scale =
// lengths of the upper rows after removing shear (Gram-Schmidt); a mirror
// (negative determinant) negates the x component.
void DecomposeMatrix(const double m[4][4], double translation[3], double scale[3]);

// Fan triangles of polygons: a polygon of n >= 3 corners gives n - 2 triangles
// (v0, vi, vi+1). triCounts gets one count per polygon, triVerts 3 per triangle.
void FanTriangles(const int* counts, int polyCount, const int* connects,
                  std::vector<int>& triCounts, std::vector<int>& triVerts);

}  // namespace qomhost
