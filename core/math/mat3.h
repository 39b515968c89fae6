#pragma once
// 3x3 maths: symmetric eigen-decomposition and orientation frames. Matrices are
// 9 values, row-major (entry (i, j) at 3i + j), applied to row vectors, so the
// rows of a rotation are the images of the X, Y and Z axes. Nothing allocates.

// Rotation by `angle` (radians) about `axis`, taken as passed (not normalised).
void RotationFromAxisAngle(float out[9], const float axis[3], float angle);

// Householder reduction of the symmetric V to tridiagonal form: d gets the
// diagonal, e the subdiagonal (e[0] = 0), V the accumulated transformation.
void Tred2(double V[9], double d[3], double e[3]);

// Implicit-shift QL on the tridiagonal (d, e) from Tred2: d becomes the
// eigenvalues in ascending order, V's columns the matching eigenvectors.
void Tql2(double V[9], double d[3], double e[3]);

// Eigen-decomposition of the symmetric A (in double precision): values ascending,
// row k of `vectors` the unit eigenvector of values[k] (sign as it comes out).
void EigenSymmetric3(const float A[9], float vectors[9], float values[3]);

// Orientation in which row 0 follows aimX (primaryX) or row 1 follows aimY, the
// other of the two rows follows the part of the other vector perpendicular to it,
// turned about the first by `twist` (radians). Zero or parallel inputs still give
// a rotation.
void OrientationFromAimUp(float out[9], const float aimX[3], const float aimY[3], float twist,
                          bool primaryX);
