// qombench: meshes a generated particle set or a file of points end to end and
// prints one line with the counts, the time of every stage, the total time and the
// peak memory and a digest of the mesh's data; optionally writes the mesh as OBJ.
//
//   qombench [--points N] [--file xyz.raw] [--radius R] [--falloff F] [--lod L]
//            [--threads T] [--tile S] [--post on|off] [--memory] [--obj out.obj]
//            [--repeat K]
//
// --memory adds the process's peak memory so far (MB) to every stage: "stage=ms/MB".
// --post off turns every post-processing step off (edge fix, hole closing,
// smoothing, quadrangulation, PCA normals and so the data transfer): the
// particles-to-mesh run alone.
//
// A file holds raw little-endian float32 x y z triples. The generated set is N
// points scattered uniformly in a ball at a mean spacing of one radius.
#include <omp.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "mesher/mesher.h"
#include "point_sets.h"

namespace {

struct Options {
  long points = 100000;
  const char* file = nullptr;
  float radius = 1.0f;  // the point-cloud input's defaults
  float falloff = 1.0f;
  float lod = -1.0f;  // < 0: the mesher's default
  int threads = 0;    // 0: all
  int tile = 0;       // 0: the mesher's default
  const char* obj = nullptr;
  int repeat = 1;
  bool post = true;
  bool memory = false;
};

void Usage() {
  std::fprintf(
      stderr,
      "usage: qombench [--points N] [--file xyz.raw] [--radius R] [--falloff F] [--lod L]\n"
      "                [--threads T] [--tile S] [--post on|off] [--memory] [--obj out.obj]\n"
      "                [--repeat K]\n");
}

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--memory") {
      o->memory = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const char* v = argv[++i];
    char* end = nullptr;
    if (a == "--points") {
      o->points = std::strtol(v, &end, 10);
    } else if (a == "--file") {
      o->file = v;
      continue;
    } else if (a == "--obj") {
      o->obj = v;
      continue;
    } else if (a == "--post") {
      if (std::strcmp(v, "on") != 0 && std::strcmp(v, "off") != 0) return false;
      o->post = std::strcmp(v, "on") == 0;
      continue;
    } else if (a == "--radius") {
      o->radius = std::strtof(v, &end);
    } else if (a == "--falloff") {
      o->falloff = std::strtof(v, &end);
    } else if (a == "--lod") {
      o->lod = std::strtof(v, &end);
    } else if (a == "--threads") {
      o->threads = (int)std::strtol(v, &end, 10);
    } else if (a == "--tile") {
      o->tile = (int)std::strtol(v, &end, 10);
    } else if (a == "--repeat") {
      o->repeat = (int)std::strtol(v, &end, 10);
    } else {
      return false;
    }
    if (!end || *end != '\0') return false;
  }
  return o->points > 0 && o->points <= 2147483647L && o->threads >= 0 && o->repeat >= 1;
}

// Reads little-endian float32 triples; false when the file cannot be read or
// holds no whole triple.
bool ReadPoints(const char* path, std::vector<GWKVec3>* pts) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  unsigned char b[12];
  while (std::fread(b, 1, 12, f) == 12) {
    float v[3];
    for (int k = 0; k < 3; ++k) {
      const uint32_t u = (uint32_t)b[4 * k] | (uint32_t)b[4 * k + 1] << 8 |
                         (uint32_t)b[4 * k + 2] << 16 | (uint32_t)b[4 * k + 3] << 24;
      std::memcpy(&v[k], &u, 4);
    }
    pts->emplace_back(v[0], v[1], v[2]);
    if (pts->size() > 2147483647u) break;
  }
  const bool ok = !std::ferror(f) && !pts->empty() && pts->size() <= 2147483647u;
  std::fclose(f);
  return ok;
}

bool WriteObj(const char* path, const GWKGeometry& g) {
  FILE* f = std::fopen(path, "w");
  if (!f) return false;
  for (int32_t v = 0; v < g.numVert; ++v)
    std::fprintf(f, "v %.9g %.9g %.9g\n", g.vertPos[v].x, g.vertPos[v].y, g.vertPos[v].z);
  int64_t node = 0;
  for (int32_t p = 0; p < g.numPoly; ++p) {
    std::fputc('f', f);
    for (int32_t k = 0; k < g.polyVNum[p]; ++k)
      std::fprintf(f, " %ld", (long)g.polyVInd[node + k] + 1);
    std::fputc('\n', f);
    node += g.polyVNum[p];
  }
  const bool ok = !std::ferror(f);
  return std::fclose(f) == 0 && ok;
}

// FNV-1a over the bytes of an array; null or empty leaves h as it is.
uint64_t HashBytes(uint64_t h, const void* data, size_t bytes) {
  const unsigned char* b = static_cast<const unsigned char*>(data);
  for (size_t i = 0; b && i < bytes; ++i) h = (h ^ b[i]) * 1099511628211ull;
  return h;
}

// Digest of the output's positions, polygons and per-vertex and per-node data,
// so that runs with other thread counts or builds can be compared bit for bit.
uint64_t GeometryDigest(const GWKGeometry& g) {
  const size_t nv = g.numVert > 0 ? (size_t)g.numVert : 0;
  const size_t nn = g.NodeCount() > 0 ? (size_t)g.NodeCount() : 0;
  uint64_t h = 14695981039346656037ull;
  h = HashBytes(h, g.vertPos, nv * sizeof(GWKVec3));
  h = HashBytes(h, g.vertMtn, nv * sizeof(GWKVec3));
  for (int i = 0; i < GWK_USR_COL_COUNT; ++i) h = HashBytes(h, g.vertUsrCol[i], nv * sizeof(GWKVec4));
  for (int i = 0; i < GWK_USR_VEC_COUNT; ++i) h = HashBytes(h, g.vertUsrVec[i], nv * sizeof(GWKVec3));
  for (int i = 0; i < GWK_USR_FLT_COUNT; ++i) h = HashBytes(h, g.vertUsrFlt[i], nv * sizeof(float));
  h = HashBytes(h, g.polyVNum, g.numPoly > 0 ? (size_t)g.numPoly : 0);
  h = HashBytes(h, g.polyVInd, nn * sizeof(int32_t));
  h = HashBytes(h, g.polyNNrm, nn * sizeof(GWKVec3));
  h = HashBytes(h, g.polyNUvw, nn * sizeof(GWKVec3));
  h = HashBytes(h, g.polyNCol, nn * sizeof(GWKVec4));
  return h;
}

// The run's timing lines, "    time (stage):   N ms ...", gathered as "stage=N".
std::string gStages;
long gLeaves = -1;
bool gStageMemory = false;
void CollectTiming(const char* line) {
  const char* t = std::strstr(line, "time (");
  if (!t) return;
  const char* close = std::strchr(t, ')');
  if (!close) return;
  long ms = std::strtol(close + 2, nullptr, 10);
  std::string stage(t + 6, close);
  for (char& c : stage)
    if (c == ' ') c = '_';
  if (!gStages.empty()) gStages += ' ';
  gStages += stage + "=" + std::to_string(ms);
  if (gStageMemory) {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    gStages += "/" + std::to_string(ru.ru_maxrss / 1024);
  }
  const char* leaves = std::strstr(line, "#leaves = ");
  if (leaves && stage == "init_octree/threads") gLeaves = std::strtol(leaves + 10, nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, &o)) {
    Usage();
    return 2;
  }
  std::vector<GWKVec3> pos;
  if (o.file) {
    if (!ReadPoints(o.file, &pos)) {
      std::fprintf(stderr, "qombench: cannot read points from %s\n", o.file);
      return 1;
    }
  } else {
    pos = BallOfPoints(o.points, o.radius);
  }
  if (o.threads > 0) omp_set_num_threads(o.threads);
  gStageMemory = o.memory;
  const int threads = o.threads > 0 ? o.threads : omp_get_max_threads();

  float rad = o.radius, fof = o.falloff, iso = 1.5f, opa = 1.0f;
  uint8_t typ = 3, mod = 2;
  int32_t status = 0;
  GWKGeometry out;
  out.threading = 1;  // the post-processing follows the output's switch
  for (int r = 0; r < o.repeat; ++r) {
    GWKMesher m;
    m.threading = 1;
    m.verboseFunc = CollectTiming;
    if (o.lod > 0) m.settings.levelOfDetail = o.lod;
    if (o.tile > 0) m.settings.tileSize = o.tile;
    if (!o.post) SwitchPostProcessingOff(m.settings);
    PointInput& in = m.pointInput;
    in.pos = pos.data();
    in.posCount = (int32_t)pos.size();
    in.SetShared(&rad, &fof, &typ, &mod, &iso, &opa);
    gStages.clear();
    const auto t0 = std::chrono::steady_clock::now();
    m.CheckAndFix(false, nullptr, nullptr, nullptr, nullptr);
    status = m.BuildGeometry(out);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    int64_t triangles = 0;
    for (int32_t p = 0; p < out.numPoly; ++p) triangles += out.polyVNum[p] - 2;
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    std::printf(
        "points %zu  threads %d  tiles %ld  vertices %ld  polygons %ld  triangles %lld  "
        "%s  total=%.0f ms  peak %.1f MB  digest %016llx  code %ld\n",
        pos.size(), threads, gLeaves, (long)out.numVert, (long)out.numPoly, (long long)triangles,
        gStages.c_str(), ms, (double)ru.ru_maxrss / 1024.0,
        (unsigned long long)GeometryDigest(out), (long)status);
  }
  if (o.obj && status == 0 && !WriteObj(o.obj, out)) {
    std::fprintf(stderr, "qombench: cannot write %s\n", o.obj);
    return 1;
  }
  return status == 0 ? 0 : 1;
}
