// 4x4 double matrix; points are row vectors (p' = p x M), translation in the last row.
#pragma once

class MMatrix {
 public:
  MMatrix();
  MMatrix(const double m[4][4]);
  MMatrix(const float m[4][4]);
  double& operator()(unsigned int row, unsigned int col) { return matrix[row][col]; }
  double operator()(unsigned int row, unsigned int col) const { return matrix[row][col]; }
  double* operator[](unsigned int row) { return matrix[row]; }
  const double* operator[](unsigned int row) const { return matrix[row]; }
  MMatrix operator*(const MMatrix& right) const;
  MMatrix& operator*=(const MMatrix& right) { return *this = *this * right; }
  bool operator==(const MMatrix& other) const;
  bool operator!=(const MMatrix& other) const { return !(*this == other); }
  bool isEquivalent(const MMatrix& other, double tolerance = 1e-10) const;
  MMatrix& setToIdentity();
  MMatrix transpose() const;
  // Inverse by cofactors; a singular matrix gives itself unchanged.
  MMatrix inverse() const;
  double det4x4() const;
  void get(double dest[4][4]) const;
  void get(float dest[4][4]) const;

  static const MMatrix identity;
  double matrix[4][4];
};
