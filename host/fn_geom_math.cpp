/*
 * Evaluates B-spline curves and measures their arc length, and also splits matrices and
 * triangulates polygons. Points and derivatives both expand the knots and run DeBoor; lengths
 * integrate the size of the derivative one knot span at a time, and CurveParamAtLength inverts
 * that integral. The curve functions index knots and control points without checks, so CurveValid
 * has to pass first. No state is kept between calls.
 */
#include "fn_geom_math.h"

#include <cmath>

namespace qomhost {

namespace {

// The full clamped knot vector (numCVs + degree + 1 values) from the host's.
std::vector<double> FullKnots(const SplineCurve& c) {
  // A cubic with 4 CVs has 6 stored knots, say 0 0 0 1 1 1; repeating both ends gives the 8 that
  // DeBoor indexes.
  std::vector<double> u;
  u.reserve(c.knots.size() + 2);
  u.push_back(c.knots.front());
  u.insert(u.end(), c.knots.begin(), c.knots.end());
  u.push_back(c.knots.back());
  return u;
}

// de Boor on n points (3 doubles each) of degree p over the full knot vector u.
void DeBoor(int p, const double* pts, int n, const double* u, double t, double out[3]) {
  // Finds the span holding t. An inner knot value belongs to the span on its right, but the search
  // stops at n - 1, so the curve's end is evaluated in the last span.
  int s = p;
  while (s < n - 1 && !(t < u[s + 1])) ++s;
  double d[3 * 32];
  double* dp = d;
  std::vector<double> big;
  if (p + 1 > 32) {
    big.resize(3 * (p + 1));
    dp = big.data();
  }
  for (int j = 0; j <= p; ++j)
    for (int k = 0; k < 3; ++k) dp[3 * j + k] = pts[3 * (j + s - p) + k];
  for (int r = 1; r <= p; ++r) {
    // j runs downwards because point j - 1 must still hold the previous round's value.
    for (int j = p; j >= r; --j) {
      double lo = u[j + s - p], hi = u[j + 1 + s - r];
      double a = hi > lo ? (t - lo) / (hi - lo) : 0.0;
      for (int k = 0; k < 3; ++k) dp[3 * j + k] = (1.0 - a) * dp[3 * (j - 1) + k] + a * dp[3 * j + k];
    }
  }
  for (int k = 0; k < 3; ++k) out[k] = dp[3 * p + k];
}

double Clamp(const SplineCurve& c, double t) {
  double t0, t1;
  CurveRange(c, t0, t1);
  // Written as a negated test so that NaN also lands on t0.
  if (!(t > t0)) return t0;
  if (t > t1) return t1;
  return t;
}

double Speed(const SplineCurve& c, double t) {
  double d[3];
  CurveDerivative(c, t, d);
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// Five-point Gauss-Legendre rule of the speed over [a, b].
double Gauss5(const SplineCurve& c, double a, double b) {
  static const double x[5] = {0.0, 0.5384693101056831, -0.5384693101056831, 0.9061798459386640,
                              -0.9061798459386640};
  static const double w[5] = {0.5688888888888889, 0.4786286704993665, 0.4786286704993665,
                              0.2369268850561891, 0.2369268850561891};
  // Maps the rule from [-1, 1] to [a, b]. The weights add up to 2, so a constant speed of 5 over
  // [2, 4] gives 5 * 2 * 1 = 10.
  double h = 0.5 * (b - a), m = 0.5 * (a + b), sum = 0.0;
  for (int i = 0; i < 5; ++i) sum += w[i] * Speed(c, m + h * x[i]);
  return sum * h;
}

double Adaptive(const SplineCurve& c, double a, double b, double whole, double tol, int depth) {
  double m = 0.5 * (a + b);
  double left = Gauss5(c, a, m), right = Gauss5(c, m, b);
  // The recursion ends once the two halves agree with the whole estimate. Each half gets half the
  // tolerance so that the parts add up to tol, and depth bounds the recursion where the estimates
  // don't settle.
  if (depth <= 0 || std::fabs(left + right - whole) < tol) return left + right;
  return Adaptive(c, a, m, left, 0.5 * tol, depth - 1) +
         Adaptive(c, m, b, right, 0.5 * tol, depth - 1);
}

// Arc length over [a, b], which lies within one knot span.
double SpanLength(const SplineCurve& c, double a, double b, double tol) {
  if (!(b > a)) return 0.0;
  return Adaptive(c, a, b, Gauss5(c, a, b), tol, 24);
}

}  // namespace

bool CurveValid(const SplineCurve& c) {
  int n = c.NumCVs();
  if (c.degree < 1 || n < c.degree + 1 || c.cvs.size() % 3 != 0) return false;
  if (static_cast<long>(c.knots.size()) != static_cast<long>(n) + c.degree - 1) return false;
  for (size_t i = 0; i < c.knots.size(); ++i) {
    if (!std::isfinite(c.knots[i])) return false;
    if (i > 0 && c.knots[i] < c.knots[i - 1]) return false;
  }
  for (double v : c.cvs)
    if (!std::isfinite(v)) return false;
  double t0, t1;
  // CurveRange indexes the knots, so the count checks above must come first.
  CurveRange(c, t0, t1);
  return t1 > t0;
}

void CurveRange(const SplineCurve& c, double& t0, double& t1) {
  t0 = c.knots[c.degree - 1];
  t1 = c.knots[c.NumCVs() - 1];
}

void CurvePoint(const SplineCurve& c, double t, double out[3]) {
  std::vector<double> u = FullKnots(c);
  DeBoor(c.degree, c.cvs.data(), c.NumCVs(), u.data(), Clamp(c, t), out);
}

void CurveDerivative(const SplineCurve& c, double t, double out[3]) {
  // The derivative is a B-spline of degree p - 1 over the inner knots with the
  // points p (P[i+1] - P[i]) / (u[i+p+1] - u[i+1]).
  int p = c.degree, n = c.NumCVs();
  std::vector<double> u = FullKnots(c);
  std::vector<double> q(3 * (n - 1));
  for (int i = 0; i < n - 1; ++i) {
    // Repeated knots can make du zero; the point is then set to zero instead of dividing.
    double du = u[i + p + 1] - u[i + 1];
    for (int k = 0; k < 3; ++k)
      q[3 * i + k] = du > 0.0 ? p * (c.cvs[3 * (i + 1) + k] - c.cvs[3 * i + k]) / du : 0.0;
  }
  // Skipping the first knot lines the knots up with the lower degree. A degree 1 curve ends up at
  // degree 0, where DeBoor just returns the span's constant.
  DeBoor(p - 1, q.data(), n - 1, u.data() + 1, Clamp(c, t), out);
}

double CurveLength(const SplineCurve& c, double tolerance) {
  if (!(tolerance > 0)) tolerance = 1e-3;
  std::vector<double> u = FullKnots(c);
  int spans = 0;
  for (int s = c.degree; s < c.NumCVs(); ++s)
    if (u[s + 1] > u[s]) ++spans;
  // The tolerance is shared among the non-empty spans: 0.001 over 4 spans leaves 0.00025 each.
  double tol = tolerance / (spans > 0 ? spans : 1), sum = 0.0;
  for (int s = c.degree; s < c.NumCVs(); ++s) sum += SpanLength(c, u[s], u[s + 1], tol);
  return sum;
}

double CurveParamAtLength(const SplineCurve& c, double len, double tolerance) {
  double t0, t1;
  CurveRange(c, t0, t1);
  if (!(len > 0)) return t0;
  if (!(tolerance > 0)) tolerance = 1e-7;
  std::vector<double> u = FullKnots(c);
  double before = 0.0;
  for (int s = c.degree; s < c.NumCVs(); ++s) {
    double a = u[s], b = u[s + 1];
    double span = SpanLength(c, a, b, tolerance);
    if (before + span < len) {
      before += span;
      continue;
    }
    // Newton steps on the length within the span, kept inside a bisection bracket.
    double target = len - before, lo = a, hi = b;
    // First guess by proportion: a target of 2 in a span of length 8 over [1, 2] starts at 1.25.
    double t = a + (b - a) * (span > 0 ? target / span : 0.0);
    for (int it = 0; it < 100; ++it) {
      double f = SpanLength(c, a, t, tolerance) - target;
      if (std::fabs(f) < tolerance) break;
      if (f > 0) hi = t; else lo = t;
      if (hi - lo < 1e-15 * (1.0 + std::fabs(t))) break;
      // Speed is the derivative of length, hence f / v. Zero speed or a step out of the bracket
      // falls back to the midpoint.
      double v = Speed(c, t), next = v > 0 ? t - f / v : 0.5 * (lo + hi);
      if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
      t = next;
    }
    return t;
  }
  return t1;
}

void DecomposeMatrix(const double m[4][4], double translation[3], double scale[3]) {
  for (int k = 0; k < 3; ++k) translation[k] = m[3][k];
  double r[3][3];
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) r[i][k] = m[i][k];
  // Gram-Schmidt: each row loses its part along the rows before it (the shear).
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < i; ++j) {
      double dj = r[j][0] * r[j][0] + r[j][1] * r[j][1] + r[j][2] * r[j][2];
      if (!(dj > 0)) continue;
      double f = (r[i][0] * r[j][0] + r[i][1] * r[j][1] + r[i][2] * r[j][2]) / dj;
      for (int k = 0; k < 3; ++k) r[i][k] -= f * r[j][k];
    }
    scale[i] = std::sqrt(r[i][0] * r[i][0] + r[i][1] * r[i][1] + r[i][2] * r[i][2]);
  }
  double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
               m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  // Row lengths can't show a mirroring, so a negative determinant is put on the first axis,
  // whichever axis was flipped: diag(2, -3, 4) yields -2, 3, 4.
  if (det < 0) scale[0] = -scale[0];
}

void FanTriangles(const int* counts, int polyCount, const int* connects,
                  std::vector<int>& triCounts, std::vector<int>& triVerts) {
  triCounts.assign(polyCount > 0 ? polyCount : 0, 0);
  triVerts.clear();
  long base = 0;
  for (int p = 0; p < polyCount; ++p) {
    int n = counts[p];
    if (n >= 3) {
      triCounts[p] = n - 2;
      // A pentagon with corners 0 to 4 gives 0 1 2, 0 2 3 and 0 3 4.
      for (int i = 1; i + 1 < n; ++i) {
        triVerts.push_back(connects[base]);
        triVerts.push_back(connects[base + i]);
        triVerts.push_back(connects[base + i + 1]);
      }
    }
    // Polygons with fewer than 3 corners yield no triangles but still use up their connects
    // entries; otherwise the later polygons would read shifted corners.
    base += n > 0 ? n : 0;
  }
}

}  // namespace qomhost
