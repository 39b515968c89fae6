// The particle-shape generator: one small mesh per particle, placed by its
// matrix. A counting pass sizes every output array once; a filling pass writes
// the shapes in array order.
#include <cmath>

#include "modifiers/generate.h"

namespace {

// Turns an array of placed primitives and referenced meshes into one polygon mesh in the caller's
// geometry. CreateParticleShapes walks the shapes twice: CountShape adds up sizes and rejects bad
// shapes, then the Write functions append through one ShapeWriter. The writer's cursors are not
// checked against the array sizes, so both walks must skip the same shapes, get the same segment
// counts and agree on what a shape emits. Round shapes read their ring coordinates from
// CircleTables, which is shared by the whole call and filled on demand.
constexpr float kTwoPi = 6.2831855f;
constexpr int32_t kMinSegments = 5;
// Polygon corner counts are stored in a uint8_t, and a cap of n segments is one polygon of n
// corners. 255 is the largest that fits; 256 would be stored as 0.
constexpr int32_t kMaxSegments = 255;

// Inclusive bounds. MakeSegmentRange keeps 5 <= lo <= hi <= 255, which SegmentCount and the table
// lookup rely on.
struct SegmentRange {
  int32_t lo, hi;
};

SegmentRange MakeSegmentRange(int32_t minSegments, int32_t maxSegments) {
  SegmentRange r;
  r.lo = minSegments < kMinSegments ? kMinSegments
                                    : (minSegments > kMaxSegments ? kMaxSegments : minSegments);
  r.hi = maxSegments > kMaxSegments ? kMaxSegments : maxSegments;
  if (r.hi < r.lo) r.hi = r.lo;
  return r;
}

// Called in both walks with the same arguments, so the answer must depend on nothing that changes
// between them. One axis at or below minScale is enough to drop a shape; a negative minScale turns
// the size test off.
bool TakesPart(const ParticleShape& s, const uint8_t* enabled, int32_t i, bool skipSmall,
               float minScale) {
  if (enabled && enabled[i] == 0) return false;
  if (skipSmall && minScale >= 0.0f &&
      (minScale >= s.scale[0] || minScale >= s.scale[1] || minScale >= s.scale[2]))
    return false;
  return true;
}

// detail x size segments per unit of pi x the largest scale, or |detail x size|
// segments when negative; rounded half away from zero after clamping in double
// (so no huge or NaN value is ever converted), then fitted into the range.
int32_t SegmentCount(const ParticleShape& s, float detail, const float* sizes, int32_t i,
                     SegmentRange range) {
  // With detail 4, no sizes and a largest scale of 2, x is 4 * pi * 2 = 25.13, giving 25 segments.
  // With detail -12 the result is 12 whatever the scale, before the range is applied.
  float a = detail * (sizes ? sizes[i] : 1.0f);
  double x;
  if (a < 0.0f) {
    x = std::fabs((double)a);
  } else {
    float big = s.scale[0];
    if (s.scale[1] > big) big = s.scale[1];
    if (s.scale[2] > big) big = s.scale[2];
    x = (double)a * (double)kPiFloat * (double)big;
  }
  // NaN would pass both clamps below, since its comparisons are false, and then reach the integer
  // conversion. It can come from the inputs or from zero times infinity.
  if (std::isnan(x)) return range.lo;
  if (x < 0.0) x = 0.0;
  // The ceiling of 256 still lies above any possible range.hi, so an oversized value ends at hi
  // and not at an arbitrary number.
  if (x > (double)kMaxSegments + 1.0) x = (double)kMaxSegments + 1.0;
  int32_t r = (int32_t)(x + 0.5);
  if (r > range.hi) r = range.hi;
  if (r < range.lo) r = range.lo;
  return r;
}

// A direct reference wins over the holder. The holder is read at each call, so what it points to
// must stay the same from counting to filling.
GWKGeometry* Referenced(const ParticleShape& s) {
  if (s.reference) return s.reference;
  return s.referenceHolder ? *s.referenceHolder : nullptr;
}

// Decides whether the circle tables are allocated and whether a writer gets a table or null. A
// shape type whose writer reads the table has to be listed here.
bool UsesCircle(int32_t type) {
  return type == (int32_t)ParticleShapeType::Disc || type == (int32_t)ParticleShapeType::Sphere ||
         type == (int32_t)ParticleShapeType::Cylinder || type == (int32_t)ParticleShapeType::Cone;
}

struct ShapeCounts {
  int64_t verts, polys, nodes;
};

// Vertices, polygons and nodes of one taking-part shape of n segments; checks
// its type and reference. 0 or the shape's error code.
int32_t CountShape(const ParticleShape& s, int32_t n, ShapeCounts* c) {
  // Each case must equal what the matching Write function appends. A change to one needs the same
  // change to the other.
  switch (s.type) {
    case (int32_t)ParticleShapeType::Disc:
      *c = {n, 1, n};
      return ERR_NONE;
    case (int32_t)ParticleShapeType::Rectangle:
      *c = {4, 1, 4};
      return ERR_NONE;
    case (int32_t)ParticleShapeType::Sphere: {
      // The same band formula as in WriteSphere. For n = 8 there are 5 bands and 4 rings: 8 * 4 +
      // 2 = 34 vertices, 8 * 5 = 40 polygons, and 16 triangles plus 24 quads = 48 + 96 = 144
      // nodes, which is 8 * (4 * 5 - 2).
      int64_t bands = n / 2 + 1;
      if (bands < 3) bands = 3;
      *c = {n * (bands - 1) + 2, n * bands, n * (4 * bands - 2)};
      return ERR_NONE;
    }
    case (int32_t)ParticleShapeType::Box:
      *c = {8, 6, 24};
      return ERR_NONE;
    // Two caps of n nodes and n side quads: 2n + 4n = 6n nodes in n + 2 polygons.
    case (int32_t)ParticleShapeType::Cylinder:
      *c = {2 * (int64_t)n, n + 2, 6 * (int64_t)n};
      return ERR_NONE;
    // One base cap of n nodes and n side triangles: n + 3n = 4n nodes.
    case (int32_t)ParticleShapeType::Cone:
      *c = {n + 1, n + 1, 4 * (int64_t)n};
      return ERR_NONE;
    case (int32_t)ParticleShapeType::Reference: {
      const GWKGeometry* ref = Referenced(s);
      if (!ref) return ERR_SHAPE_REFERENCE_NULL;
      if (!ref->vertPos) return ERR_SHAPE_REFERENCE_INVALID;
      *c = {ref->numVert > 0 ? ref->numVert : 0, ref->numPoly > 0 ? ref->numPoly : 0,
            ref->NodeCount()};
      return ERR_NONE;
    }
    default:
      // A default-constructed shape has type 0 and ends here, which fails the whole call if that
      // shape takes part.
      return ERR_SHAPE_UNSUPPORTED;
  }
}

// sin and cos of the circle angles of every segment count, computed on first
// use; table n starts at pair n (n - 1) / 2 of one block.
class CircleTables {
 public:
  explicit CircleTables(GWKMemTracker* t) : t_(t), pairs_(nullptr), ready_() {}
  ~CircleTables() { GWKFree(t_, &pairs_); }
  CircleTables(const CircleTables&) = delete;
  CircleTables& operator=(const CircleTables&) = delete;

  // Tables 1 to 255 hold 255 * 256 / 2 = 32640 pairs, so 65280 floats. Must succeed before Get is
  // called.
  int32_t Alloc() { return GWKAlloc(t_, &pairs_, (int64_t)kMaxSegments * (kMaxSegments + 1)); }
  // n pairs (sin t(k), cos t(k)), t(0) = 0, each next angle 2 pi / n further.
  const float* Get(int32_t n) {
    // Tables 1 to n - 1 take n (n - 1) floats. Table 5 starts at float 20; table 255 starts at
    // 64770 and its 510 floats end exactly at the end of the block.
    float* tab = pairs_ + (int64_t)n * (n - 1);
    if (!ready_[n]) {
      // The angle is summed step by step, so rounding builds up slightly. Rings still close
      // exactly because the writers return to entry 0 by index and never compute an angle of 2 pi.
      float step = kTwoPi / (float)n, t = 0.0f;
      for (int32_t k = 0; k < n; ++k, t += step) {
        tab[2 * k] = std::sin(t);
        tab[2 * k + 1] = std::cos(t);
      }
      ready_[n] = 1;
    }
    return tab;
  }

 private:
  GWKMemTracker* t_;
  float* pairs_;
  uint8_t ready_[kMaxSegments + 1];
};

// Appends the vertices, polygons and nodes of one shape after another.
class ShapeWriter {
 public:
  explicit ShapeWriter(GWKGeometry* g)
      : g_(g), s_(nullptr), vert_(0), poly_(0), node_(0), base_(0) {}

  // Must come before the shape's first vertex or node: it fixes the matrix, colour and velocity in
  // use and the offset that turns shape-local indices into mesh indices. Only the address of s is
  // kept, so s must stay alive while it is written.
  void Begin(const ParticleShape& s) {
    s_ = &s;
    base_ = vert_;
    if (WantsNormals()) origin_ = TransformPoint(s.matrix, GWKVec3());
  }
  int32_t Base() const { return base_; }
  bool WantsNormals() const { return g_->polyNNrm != nullptr; }

  void Vert(float x, float y, float z) {
    g_->vertPos[vert_] = TransformPoint(s_->matrix, GWKVec3(x, y, z));
    // The velocity is copied as it stands, without the matrix, so the whole shape gets one motion
    // vector.
    if (g_->vertMtn)
      g_->vertMtn[vert_] = GWKVec3(s_->velocity[0], s_->velocity[1], s_->velocity[2]);
    ++vert_;
  }
  void Poly(int32_t corners) { g_->polyVNum[poly_++] = (uint8_t)corners; }
  // Node of shape vertex `local` with a normal and a UVW (u, v, 0).
  void Node(int32_t local, const GWKVec3& nrm, float u, float v) {
    // Nodes carry no polygon number; a polygon's nodes are found by adding up the corner counts
    // before it. After Poly(k), exactly k nodes must follow, in corner order.
    g_->polyVInd[node_] = base_ + local;
    if (g_->polyNNrm) g_->polyNNrm[node_] = nrm;
    if (g_->polyNUvw) g_->polyNUvw[node_] = GWKVec3(u, v, 0.0f);
    if (g_->polyNCol)
      g_->polyNCol[node_] = GWKVec4(s_->color[0], s_->color[1], s_->color[2], s_->color[3]);
    ++node_;
  }
  int64_t NodeCursor() const { return node_; }

  // Local direction through the upper-left 3x3 of the matrix, made unit length
  // unless shorter than 1e-15; zero when no normals are written.
  GWKVec3 Dir(float x, float y, float z) const {
    if (!WantsNormals()) return GWKVec3();
    // Row-vector product: x, y and z weight matrix rows 0, 1 and 2. Row 3, the position, is left
    // out so that moving a shape does not turn its directions.
    const float* m = s_->matrix.m;
    return Unit(GWKVec3(x * m[0] + y * m[4] + z * m[8], x * m[1] + y * m[5] + z * m[9],
                        x * m[2] + y * m[6] + z * m[10]));
  }
  // Direction from the image of the local origin to written shape vertex `local`.
  GWKVec3 Radial(int32_t local) const {
    if (!WantsNormals()) return GWKVec3();
    // Reads the position back from the mesh, so Vert must already have written this vertex.
    const GWKVec3& p = g_->vertPos[base_ + local];
    return Unit(GWKVec3(p.x - origin_.x, p.y - origin_.y, p.z - origin_.z));
  }
  static GWKVec3 Unit(GWKVec3 d) {
    float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // A shape flattened by a zero scale can give a zero vector; dividing by its length would store
    // NaN. Such a vector is returned unchanged.
    if (len >= 1e-15f) d = GWKVec3(d.x / len, d.y / len, d.z / len);
    return d;
  }

 private:
  GWKGeometry* g_;
  const ParticleShape* s_;
  int32_t vert_, poly_;
  int64_t node_;
  int32_t base_;
  GWKVec3 origin_;  // image of the local origin (sphere normals)
};

void WriteDisc(ShapeWriter& w, const float* c, int32_t n) {
  // Table pairs are (sin, cos), used as (x, z). The ring starts at +z and turns towards +x, which
  // makes ascending order face up (+Y).
  for (int32_t k = 0; k < n; ++k) w.Vert(c[2 * k], 0.0f, c[2 * k + 1]);
  GWKVec3 up = w.Dir(0, 1, 0);
  w.Poly(n);
  for (int32_t k = 0; k < n; ++k) w.Node(k, up, 0.5f + 0.5f * c[2 * k], 0.5f - 0.5f * c[2 * k + 1]);
}

void WriteRectangle(ShapeWriter& w) {
  w.Vert(-1, 0, 1);
  w.Vert(1, 0, 1);
  w.Vert(-1, 0, -1);
  w.Vert(1, 0, -1);
  GWKVec3 up = w.Dir(0, 1, 0);
  w.Poly(4);
  // The vertices were written as a 2 x 2 grid, so the corners go 0, 1, 3, 2 to walk round the
  // edge. The order 0, 1, 2, 3 would cross itself.
  w.Node(0, up, 0, 0);
  w.Node(1, up, 1, 0);
  w.Node(3, up, 1, 1);
  w.Node(2, up, 0, 1);
}

void WriteSphere(ShapeWriter& w, const float* c, int32_t n) {
  int32_t bands = n / 2 + 1;
  if (bands < 3) bands = 3;
  int32_t rings = bands - 1;
  // p is the angle from the bottom pole. With n = 8 the step is 36 degrees, so ring 1 has radius
  // sin 36 = 0.588 at y = -0.809.
  float step = kPiFloat / (float)bands, p = 0.0f;
  w.Vert(0, -1, 0);
  for (int32_t j = 1; j <= rings; ++j) {
    p += step;
    float sp = std::sin(p), cp = std::cos(p);
    for (int32_t k = 0; k < n; ++k) w.Vert(sp * c[2 * k], -cp, sp * c[2 * k + 1]);
  }
  w.Vert(0, 1, 0);
  // Vertex order is bottom pole 0, then the rings from low to high, then the top pole. With n = 8
  // and 4 rings the top is vertex 33.
  const int32_t top = 1 + rings * n;
  // Column n wraps to column 0, so the seam shares its vertices, while the UVs below use k + 1
  // unwrapped. For n = 8 the last column reaches vertex ring(1, 0) with u = 1, not 0.
  auto ring = [n](int32_t j, int32_t k) { return 1 + (j - 1) * n + (k % n); };
  float du = 1.0f / (float)n, dv = 1.0f / (float)bands;
  for (int32_t k = 0; k < n; ++k) {
    w.Poly(3);
    w.Node(0, w.Radial(0), 0.5f, 0.0f);
    // Ring corners run k + 1 before k here, the reverse of the top fan, so that the triangles
    // around the bottom pole also face outwards.
    w.Node(ring(1, k + 1), w.Radial(ring(1, k + 1)), (float)(k + 1) * du, dv);
    w.Node(ring(1, k), w.Radial(ring(1, k)), (float)k * du, dv);
  }
  for (int32_t j = 1; j < rings; ++j)
    for (int32_t k = 0; k < n; ++k) {
      const int32_t q[4] = {ring(j, k), ring(j, k + 1), ring(j + 1, k + 1), ring(j + 1, k)};
      const float u[4] = {(float)k * du, (float)(k + 1) * du, (float)(k + 1) * du, (float)k * du};
      const float v[4] = {(float)j * dv, (float)j * dv, (float)(j + 1) * dv, (float)(j + 1) * dv};
      w.Poly(4);
      for (int32_t i = 0; i < 4; ++i) w.Node(q[i], w.Radial(q[i]), u[i], v[i]);
    }
  for (int32_t k = 0; k < n; ++k) {
    w.Poly(3);
    w.Node(ring(rings, k), w.Radial(ring(rings, k)), (float)k * du, (float)rings * dv);
    w.Node(ring(rings, k + 1), w.Radial(ring(rings, k + 1)), (float)(k + 1) * du,
           (float)rings * dv);
    w.Node(top, w.Radial(top), 0.5f, 1.0f);
  }
}

// UVWs of the box faces, node by node (0.333 and 0.666 exactly, not thirds).
const float kBoxUv[24][2] = {
    {0.333f, 0.75f}, {0.333f, 0.5f},  {0.666f, 0.5f},  {0.666f, 0.75f},  // minimum z
    {0.333f, 0.0f},  {0.666f, 0.0f},  {0.666f, 0.25f}, {0.333f, 0.25f},  // maximum z
    {0.0f, 0.5f},    {0.0f, 0.25f},   {0.333f, 0.25f}, {0.333f, 0.5f},   // minimum x
    {1.0f, 0.5f},    {0.666f, 0.5f},  {0.666f, 0.25f}, {1.0f, 0.25f},    // maximum x
    {0.333f, 0.75f}, {0.666f, 0.75f}, {0.666f, 1.0f},  {0.333f, 1.0f},   // minimum y
    {0.333f, 0.5f},  {0.333f, 0.25f}, {0.666f, 0.25f}, {0.666f, 0.5f}};  // maximum y
// Face f owns entries 4f to 4f + 3 of kBoxUv and kBoxQuadCorners, so the face order of the three
// tables must stay the same.
const float kBoxFaceNrm[6][3] = {{0, 0, -1}, {0, 0, 1},  {-1, 0, 0},
                                 {1, 0, 0},  {0, -1, 0}, {0, 1, 0}};

void WriteBox(ShapeWriter& w) {
  // Bits 0, 1 and 2 of k pick the sign of x, y and z: corner 5 is (1, -1, 1).
  for (int32_t k = 0; k < 8; ++k)
    w.Vert((k & 1) ? 1.0f : -1.0f, (k & 2) ? 1.0f : -1.0f, (k & 4) ? 1.0f : -1.0f);
  for (int32_t f = 0; f < 6; ++f) {
    GWKVec3 nrm = w.Dir(kBoxFaceNrm[f][0], kBoxFaceNrm[f][1], kBoxFaceNrm[f][2]);
    w.Poly(4);
    for (int32_t i = 4 * f; i < 4 * f + 4; ++i)
      w.Node(kBoxQuadCorners[i], nrm, kBoxUv[i][0], kBoxUv[i][1]);
  }
}

// Bottom cap of the cylinder and base cap of the cone: ring vertices
// first..first+n-1 in reverse order, facing down.
void WriteLowerCap(ShapeWriter& w, const float* c, int32_t n, int32_t first) {
  GWKVec3 down = w.Dir(0, -1, 0);
  w.Poly(n);
  // Descending order turns the winding round so that the cap faces down. The UVs fill the lower
  // left quarter, 0 to 0.5 both ways.
  for (int32_t k = n - 1; k >= 0; --k)
    w.Node(first + k, down, 0.25f + 0.25f * c[2 * k], 0.25f + 0.25f * c[2 * k + 1]);
}

void WriteCylinder(ShapeWriter& w, const float* c, int32_t n) {
  for (int32_t k = 0; k < n; ++k) w.Vert(c[2 * k], -1.0f, c[2 * k + 1]);
  for (int32_t k = 0; k < n; ++k) w.Vert(c[2 * k], 1.0f, c[2 * k + 1]);
  WriteLowerCap(w, c, n, 0);
  GWKVec3 up = w.Dir(0, 1, 0);
  w.Poly(n);
  for (int32_t k = 0; k < n; ++k)
    w.Node(n + k, up, 0.75f + 0.25f * c[2 * k], 0.75f - 0.25f * c[2 * k + 1]);
  float du = 1.0f / (float)n;
  for (int32_t k = 0; k < n; ++k) {
    int32_t k1 = (k + 1) % n;
    // Side normals belong to ring positions, so neighbouring quads share them and shade smoothly.
    // The caps use the same vertices with their own node normals, which keeps the rims sharp.
    GWKVec3 a = w.Dir(c[2 * k], 0, c[2 * k + 1]), b = w.Dir(c[2 * k1], 0, c[2 * k1 + 1]);
    float u0 = (float)k * du, u1 = (float)(k + 1) * du;
    w.Poly(4);
    w.Node(k, a, u0, 0.5f);
    w.Node(k1, b, u1, 0.5f);
    w.Node(n + k1, b, u1, 1.0f);
    w.Node(n + k, a, u0, 1.0f);
  }
}

void WriteCone(ShapeWriter& w, const float* c, int32_t n) {
  w.Vert(0, 1, 0);
  for (int32_t k = 0; k < n; ++k) w.Vert(c[2 * k], -1.0f, c[2 * k + 1]);
  WriteLowerCap(w, c, n, 1);
  float du = 1.0f / (float)n;
  for (int32_t k = 0; k < n; ++k) {
    int32_t k1 = (k + 1) % n;
    // The side drops 2 while the radius grows by 1, so (1, 0.5) is perpendicular to the slope (1,
    // -2): 1 - 1 = 0. The apex has no single normal; each triangle uses the mean of its two base
    // normals there.
    GWKVec3 a = w.Dir(c[2 * k], 0.5f, c[2 * k + 1]), b = w.Dir(c[2 * k1], 0.5f, c[2 * k1 + 1]);
    GWKVec3 apex =
        ShapeWriter::Unit(GWKVec3((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f));
    w.Poly(3);
    w.Node(0, apex, 0.5f, 1.0f);
    w.Node(1 + k, a, (float)k * du, 0.5f);
    w.Node(1 + k1, b, (float)(k + 1) * du, 0.5f);
  }
}

void WriteReference(ShapeWriter& w, GWKGeometry* g, GWKGeometry* ref) {
  for (int32_t v = 0; v < ref->numVert; ++v)
    w.Vert(ref->vertPos[v].x, ref->vertPos[v].y, ref->vertPos[v].z);
  // Vertex normals are fetched only when normals are wanted and the reference has none per node.
  // If they can't be had, the nodes get a zero normal.
  const GWKVec3* vertNrm = (w.WantsNormals() && !ref->polyNNrm) ? ref->_DynGetVertNrm() : nullptr;
  // The start is taken before any node is appended, because the copies at the end address this
  // shape's nodes from it.
  int64_t node = 0, first = w.NodeCursor();
  for (int32_t p = 0; p < ref->numPoly; ++p) {
    int32_t corners = ref->polyVNum[p];
    w.Poly(corners);
    for (int32_t i = 0; i < corners; ++i, ++node) {
      int32_t v = ref->polyVInd[node];
      GWKVec3 nrm;
      if (ref->polyNNrm)
        nrm = w.Dir(ref->polyNNrm[node].x, ref->polyNNrm[node].y, ref->polyNNrm[node].z);
      else if (vertNrm && v >= 0 && v < ref->numVert)
        nrm = w.Dir(vertNrm[v].x, vertNrm[v].y, vertNrm[v].z);
      w.Node(v, nrm, 0.0f, 0.0f);
    }
  }
  // The reference's own per-node UVWs and colours replace the defaults.
  int64_t nodes = node;
  // Without UVWs in the reference the nodes keep (0, 0, 0), and without colours they keep the
  // shape's colour.
  if (g->polyNUvw && ref->polyNUvw)
    for (int64_t i = 0; i < nodes; ++i) g->polyNUvw[first + i] = ref->polyNUvw[i];
  if (g->polyNCol && ref->polyNCol)
    for (int64_t i = 0; i < nodes; ++i) g->polyNCol[first + i] = ref->polyNCol[i];
}

}  // namespace

// sizes and enabled may be null; otherwise they are indexed by shape and need count entries. An
// error while counting returns before any output array is allocated, and one bad shape stops the
// whole call.
int32_t CreateParticleShapes(GWKGeometry& geo, const ParticleShape* shapes, int32_t count,
                             bool nodeNormals, bool motions, bool nodeColors, bool nodeUvws,
                             float detail, const float* sizes, int32_t minSegments,
                             int32_t maxSegments, const uint8_t* enabled, bool skipSmall,
                             float minScale) {
  geo.Clear();
  if (count < 1) return ERR_NONE;
  if (!shapes) return ERR_NULL_POINTER;
  if (enabled) {
    bool any = false;
    for (int32_t i = 0; i < count && !any; ++i) any = enabled[i] != 0;
    if (!any) return ERR_NONE;
  }
  const SegmentRange range = MakeSegmentRange(minSegments, maxSegments);

  // Count every taking-part shape and check its type before allocating.
  int64_t verts = 0, polys = 0, nodes = 0;
  bool circles = false;
  for (int32_t i = 0; i < count; ++i) {
    const ParticleShape& s = shapes[i];
    if (!TakesPart(s, enabled, i, skipSmall, minScale)) continue;
    ShapeCounts c;
    int32_t err = CountShape(s, SegmentCount(s, detail, sizes, i, range), &c);
    if (err != ERR_NONE) return err;
    verts += c.verts;
    polys += c.polys;
    nodes += c.nodes;
    // Tested after each shape, so the 64-bit sums stay far from overflow and the later casts to
    // int32_t are exact.
    if (verts > INT32_MAX || polys > INT32_MAX || nodes > INT32_MAX) return ERR_MEMORY;
    circles = circles || UsesCircle(s.type);
  }
  if (verts == 0) return ERR_NONE;

  GWKMemTracker* t = &geo.header;
  CircleTables tables(t);
  bool ok = GWKAlloc(t, &geo.vertPos, verts) == ERR_NONE &&
            (!motions || GWKAlloc(t, &geo.vertMtn, verts) == ERR_NONE);
  // With no polygons the node arrays stay null, and the writer takes that as no normals, UVWs or
  // colours wanted.
  if (ok && polys > 0)
    ok = GWKAlloc(t, &geo.polyVNum, polys) == ERR_NONE &&
         GWKAlloc(t, &geo.polyVInd, nodes) == ERR_NONE &&
         (!nodeNormals || GWKAlloc(t, &geo.polyNNrm, nodes) == ERR_NONE) &&
         (!nodeColors || GWKAlloc(t, &geo.polyNCol, nodes) == ERR_NONE) &&
         (!nodeUvws || GWKAlloc(t, &geo.polyNUvw, nodes) == ERR_NONE);
  ok = ok && (!circles || tables.Alloc() == ERR_NONE);
  if (!ok) {
    geo.Clear();
    return ERR_MEMORY;
  }
  geo.numVert = (int32_t)verts;
  geo.numPoly = (int32_t)polys;

  ShapeWriter w(&geo);
  // Repeats the tests of the counting loop with the same inputs; a different outcome would move
  // the cursors away from the sizes allocated.
  for (int32_t i = 0; i < count; ++i) {
    const ParticleShape& s = shapes[i];
    if (!TakesPart(s, enabled, i, skipSmall, minScale)) continue;
    int32_t n = SegmentCount(s, detail, sizes, i, range);
    const float* c = UsesCircle(s.type) ? tables.Get(n) : nullptr;
    w.Begin(s);
    switch (s.type) {
      case (int32_t)ParticleShapeType::Disc:
        WriteDisc(w, c, n);
        break;
      case (int32_t)ParticleShapeType::Rectangle:
        WriteRectangle(w);
        break;
      case (int32_t)ParticleShapeType::Sphere:
        WriteSphere(w, c, n);
        break;
      case (int32_t)ParticleShapeType::Box:
        WriteBox(w);
        break;
      case (int32_t)ParticleShapeType::Cylinder:
        WriteCylinder(w, c, n);
        break;
      case (int32_t)ParticleShapeType::Cone:
        WriteCone(w, c, n);
        break;
      // Only references get here, since CountShape has already refused other unlisted types.
      default:
        WriteReference(w, &geo, Referenced(s));
        break;
    }
  }
  return ERR_NONE;
}
