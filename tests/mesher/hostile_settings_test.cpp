// Settings and inputs a hostile or careless caller may hand the mesher: each run
// ends quickly with its code and a line that says why, holds a bounded amount of
// memory, and a caller's memory limit bounds the run.
#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "bench/point_sets.h"
#include "geometry/geometry.h"
#include "mesher/mesher.h"
#include "platform/platform.h"

namespace {

std::vector<std::string> gErrors, gWarnings;
void Error(const char* l) { gErrors.emplace_back(l); }
void Warning(const char* l) { gWarnings.emplace_back(l); }
void Quiet(const char*) {}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool Has(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& l : lines)
    if (l == text) return true;
  return false;
}

// Peak resident memory of the process since the last ResetPeakMemory, in bytes.
void ResetPeakMemory() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return;
  std::fputs("5", f);
  std::fclose(f);
}
// A "Name:   N kB" field of /proc/self/status, in bytes.
int64_t StatusBytes(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  int64_t kb = 0;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, n) == 0) kb = std::atoll(line + n);
  std::fclose(f);
  return kb * 1024;
}
int64_t PeakMemory() { return StatusBytes("VmHWM:"); }
int64_t CurrentMemory() { return StatusBytes("VmRSS:"); }

constexpr int64_t kMB = 1 << 20;

// Points of a ball with one value per point in every array the run reads.
struct Ball {
  std::vector<GWKVec3> pos, vel, scl, usrVec;
  std::vector<float> rad, fof, iso, opa, usrFlt;
  std::vector<GWKVec4> col, usrCol;
  std::vector<std::array<float, 9>> rot;
  std::vector<uint8_t> typ, mod;

  explicit Ball(long n) : pos(BallOfPoints(n, 1.0f)) {
    const size_t k = pos.size();
    rad.assign(k, 1.0f);
    fof.assign(k, 1.0f);
    iso.assign(k, 1.0f);
    opa.assign(k, 1.0f);
    typ.assign(k, 2);
    mod.assign(k, 2);
  }
  // Adds the optional arrays (velocities, colours, scales, rotations, user data).
  void AddOptional() {
    const size_t k = pos.size();
    vel.assign(k, GWKVec3(0.1f, 0, 0));
    col.assign(k, GWKVec4(1, 1, 1, 1));
    scl.assign(k, GWKVec3(1, 1, 1));
    rot.assign(k, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    usrCol.assign(k, GWKVec4(0.5f, 0.5f, 0.5f, 1));
    usrVec.assign(k, GWKVec3(0, 1, 0));
    usrFlt.assign(k, 2.0f);
  }
  void Fill(PointInput& in) {
    std::memset(static_cast<void*>(&in), 0, sizeof in);
    const int32_t n = (int32_t)pos.size();
    auto set = [n](auto& v, auto** array, int32_t* count) {
      if (v.empty()) return;
      *array = v.data();
      *count = n;
    };
    set(pos, &in.pos, &in.posCount);
    set(rad, &in.rad, &in.radCount);
    set(fof, &in.fof, &in.fofCount);
    set(typ, &in.typ, &in.typCount);
    set(mod, &in.mod, &in.modCount);
    set(iso, &in.iso, &in.isoCount);
    set(opa, &in.opa, &in.opaCount);
    set(vel, &in.vel, &in.velCount);
    set(col, &in.col, &in.colCount);
    set(scl, &in.scl, &in.sclCount);
    if (!rot.empty()) {
      in.rot = reinterpret_cast<float(*)[9]>(rot.data());
      in.rotCount = n;
    }
    set(usrCol, &in.usrCol, &in.usrColCount);
    set(usrVec, &in.usrVec[1], &in.usrVecCount[1]);
    set(usrFlt, &in.usrFlt[2], &in.usrFltCount[2]);
  }
};

struct Hostile : ::testing::Test {
  GWKMesher m;
  GWKGeometry out;

  void SetUp() override {
    gErrors.clear();
    gWarnings.clear();
    m.errorFunc = Error;
    m.warningFunc = Warning;
    m.threading = 1;
    PlatformSetCtrlKeysHeldAfter(-1);
  }
  void TearDown() override { PlatformSetCtrlKeysHeldAfter(-1); }

  int32_t Mesh(Ball& b) {
    b.Fill(m.pointInput);
    m.CheckAndFix(true, nullptr, nullptr, nullptr, nullptr);
    return m.BuildGeometry(out);
  }
  void Limit(int64_t bytes) {
    m.tracker.limitOn = bytes > 0 ? 1 : 0;
    m.tracker.limit = bytes;
  }
};

const char kNeed[] = "\"tiles\": the run would need about ";

}  // namespace

TEST_F(Hostile, AbsurdSizesAreRefusedWithTheSettingToLower) {
  struct Case {
    const char* name;
    std::function<void(MesherSettings&, Ball&)> set;
    int64_t limit;  // 0: the machine's memory is the budget
    const char* lower;
  };
  const Case cases[] = {
      {"lod", [](MesherSettings& s, Ball&) { s.levelOfDetail = 1e6f; }, 0, "levelOfDetail"},
      {"radius", [](MesherSettings&, Ball& b) { b.rad.assign(b.rad.size(), 1e6f); }, 0,
       "the radius and falloff of the points"},
      {"border", [](MesherSettings& s, Ball&) { s.tileBorder = 100000; }, 256 * kMB, "tileBorder"},
      {"tile", [](MesherSettings& s, Ball&) { s.tileSize = 10000; }, 256 * kMB, "tileSize"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gErrors.clear();
    m.settings.Reset();
    Ball b(20000);
    c.set(m.settings, b);
    Limit(c.limit);
    ResetPeakMemory();
    const int64_t before = CurrentMemory();
    EXPECT_EQ(Mesh(b), 10);
    EXPECT_LT(PeakMemory() - before, 300 * kMB);
    EXPECT_EQ(out.numVert, 0);
    ASSERT_EQ(gErrors.size(), 1u);
    EXPECT_EQ(gErrors[0].rfind(kNeed, 0), 0u) << gErrors[0];
    EXPECT_TRUE(EndsWith(gErrors[0], std::string(" bytes are available; lower ") + c.lower + "."))
        << gErrors[0];
    EXPECT_EQ(m.tracker.used, 0);
  }
}

TEST_F(Hostile, LongPcaListIsCappedWithAWarningAndMeshes) {
  Ball b(2000);
  m.settings.lsWeightGamma = 1.0;
  m.settings.lsMaxNeighbors = 1000000000;
  ResetPeakMemory();
  const int64_t before = CurrentMemory();
  EXPECT_EQ(Mesh(b), 0);
  EXPECT_LT(PeakMemory() - before, 300 * kMB);
  EXPECT_EQ(m.settings.lsMaxNeighbors, 16384);
  EXPECT_TRUE(Has(gWarnings, "error 7: illegal parameter value."));
  EXPECT_GT(out.numPoly, 0);
}

TEST_F(Hostile, CallersLimitBoundsTheRunAndARunJustInsideMeshes) {
  Ball b(2000);
  m.verboseFunc = Quiet;
  Limit(100 * 1024);
  EXPECT_EQ(Mesh(b), 10);
  EXPECT_EQ(out.numVert, 0);
  EXPECT_EQ(out.vertPos, nullptr);
  ASSERT_EQ(gErrors.size(), 1u);
  const std::string& line = gErrors[0];
  ASSERT_EQ(line.rfind(kNeed, 0), 0u) << line;
  // What is left under the limit once the run's thread records are charged.
  EXPECT_TRUE(EndsWith(line, " bytes are available; lower tileSize.")) << line;
  // The limit stays the caller's; the accounting is back at 0.
  EXPECT_EQ(m.tracker.limitOn, 1);
  EXPECT_EQ(m.tracker.limit, 100 * 1024);
  EXPECT_EQ(m.tracker.used, 0);

  // The figure the line gives, plus a little for the run's own records, is enough.
  std::string figure = line.substr(sizeof kNeed - 1);
  figure = figure.substr(0, figure.find(' '));
  int64_t need = 0;
  for (char ch : figure)
    if (ch >= '0' && ch <= '9') need = need * 10 + (ch - '0');
  ASSERT_GT(need, 100 * 1024);
  for (bool verbose : {true, false}) {
    m.verboseFunc = verbose ? Quiet : nullptr;
    gErrors.clear();
    Limit(need + 2 * kMB);
    EXPECT_EQ(Mesh(b), 0) << verbose;
    EXPECT_GT(out.numPoly, 0);
    EXPECT_TRUE(gErrors.empty());
    Limit(need / 2);
    EXPECT_EQ(Mesh(b), 10) << verbose;
    EXPECT_EQ(out.numVert, 0);
    EXPECT_EQ(gErrors.size(), 1u);
  }
}

TEST_F(Hostile, FewTilesGetNoMoreGridSetsThanTiles) {
  // One point in the middle of one tile of 300 cells: one grid of 308^3 floats
  // (about 117 MB), not one for each of 16 threads (1.9 GB).
  Ball b(1);
  b.pos[0] = GWKVec3(50, 50, 50);
  m.settings.allowSinglePoint = 1;
  m.settings.tileSize = 300;
  m.settings.calcNormals = 0;
  m.settings.biIterations = 0;
  const int threads = omp_get_max_threads();
  omp_set_num_threads(16);
  ResetPeakMemory();
  const int64_t before = CurrentMemory();
  EXPECT_EQ(Mesh(b), 0);
  EXPECT_LT(PeakMemory() - before, 400 * kMB);
  omp_set_num_threads(threads);
  EXPECT_GT(out.numPoly, 0);
}

TEST_F(Hostile, NonFiniteValuesFailTheCheckNamingArrayAndIndex) {
  struct Case {
    const char* array;
    std::function<void(Ball&, float)> poison;  // puts the value at index 7
    const char* codeLine;
  };
  const Case cases[] = {
      {"position", [](Ball& b, float v) { b.pos[7].y = v; },
       "error 236: GWKMesher: corrupt, illegal or missing position array."},
      {"radius", [](Ball& b, float v) { b.rad[7] = v; },
       "error 237: GWKMesher: corrupt, illegal or missing radius array."},
      {"falloff", [](Ball& b, float v) { b.fof[7] = v; },
       "error 238: GWKMesher: corrupt, illegal or missing falloff array."},
      {"iso value", [](Ball& b, float v) { b.iso[7] = v; },
       "error 241: GWKMesher: corrupt, illegal or missing iso value array."},
      {"opacity", [](Ball& b, float v) { b.opa[7] = v; },
       "error 242: GWKMesher: corrupt, illegal or missing opacity array."},
      {"velocity", [](Ball& b, float v) { b.vel[7].z = v; },
       "error 243: GWKMesher: corrupt, illegal or missing velocity array."},
      {"color", [](Ball& b, float v) { b.col[7].w = v; },
       "error 244: GWKMesher: corrupt, illegal or missing color array."},
      {"scale", [](Ball& b, float v) { b.scl[7].x = v; },
       "error 245: GWKMesher: corrupt, illegal or missing scale array."},
      {"rotation", [](Ball& b, float v) { b.rot[7][8] = v; },
       "error 246: GWKMesher: corrupt, illegal or missing rotation array."},
      {"user color", [](Ball& b, float v) { b.usrCol[7].x = v; },
       "error 250: GWKMesher: corrupt, illegal or missing user data array(s)."},
      {"user vector 1", [](Ball& b, float v) { b.usrVec[7].y = v; },
       "error 250: GWKMesher: corrupt, illegal or missing user data array(s)."},
      {"user value 2", [](Ball& b, float v) { b.usrFlt[7] = v; },
       "error 250: GWKMesher: corrupt, illegal or missing user data array(s)."},
  };
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                       -std::numeric_limits<float>::infinity()};
  for (const Case& c : cases)
    for (float v : bad) {
      SCOPED_TRACE(std::string(c.array) + (std::isnan(v) ? " NaN" : " -inf"));
      gErrors.clear();
      m.settings.Reset();
      m.settings.calcMotions = 1;
      m.settings.calcColors = 1;
      m.msgPrefix = "[qoM5] ";
      Ball b(500);
      b.AddOptional();
      c.poison(b, v);
      EXPECT_EQ(Mesh(b), 234);
      EXPECT_EQ(out.numVert, 0);
      ASSERT_EQ(gErrors.size(), 3u);
      EXPECT_EQ(gErrors[0], std::string("[qoM5] ") + c.codeLine);
      EXPECT_EQ(gErrors[1], std::string("[qoM5] GWKMesher: the ") + c.array +
                                " array holds a value that is not finite at index 7.");
      EXPECT_EQ(gErrors[2],
                "[qoM5] error 234: GWKMesher: the member function Check() was not called or did "
                "not return true!");
    }
  // The same input without the bad value meshes.
  gErrors.clear();
  Ball b(500);
  b.AddOptional();
  EXPECT_EQ(Mesh(b), 0);
  EXPECT_TRUE(gErrors.empty());
}

// Large arrays are searched in parts on the threads: the line names the first bad
// record however the bad ones fall among the parts (65536 records each), as it
// does without threading.
TEST_F(Hostile, NonFiniteIndexIsTheFirstOneOnAnyThreadCount) {
  struct Case {
    std::vector<int32_t> bad;  // the first named last: the parts run in any order
    int32_t first;
  };
  const Case cases[] = {{{0}, 0},           {{65535}, 65535},         {{65536}, 65536},
                        {{199999}, 199999}, {{150000, 65537}, 65537}, {{131072, 131071}, 131071},
                        {{199999, 3}, 3}};
  Ball b(200000);
  ASSERT_EQ(b.pos.size(), 200000u);
  const int kept = omp_get_max_threads();
  for (const Case& c : cases)
    for (int threads : {1, 4, 7}) {
      SCOPED_TRACE(c.first);
      SCOPED_TRACE(threads);
      omp_set_num_threads(threads);
      std::vector<GWKVec3> pos = b.pos;
      for (int32_t i : c.bad) pos[i].z = std::numeric_limits<float>::infinity();
      b.Fill(m.pointInput);
      m.pointInput.pos = pos.data();
      gErrors.clear();
      m.threading = threads > 1 ? 1 : 0;
      EXPECT_FALSE(m.CheckAndFix(true, nullptr, nullptr, nullptr, nullptr));
      EXPECT_TRUE(Has(gErrors,
                      "GWKMesher: the position array holds a value that is not finite "
                      "at index " +
                          std::to_string(c.first) + "."));
    }
  omp_set_num_threads(kept);
}

TEST_F(Hostile, CancelReachesTheLongSmoothingLoops) {
  // Serial runs poll in a fixed order: the keys read as held from the first poll
  // past what the same run makes with a short setting, which falls inside the
  // long loop. The run must then end at once (a few polls later), as a cancel does.
  struct Case {
    const char* name;
    std::function<void(MesherSettings&, bool)> set;
  };
  const Case cases[] = {
      {"mesh smoothing", [](MesherSettings& s, bool huge) { s.smIterations = huge ? 1e9 : 20; }},
      {"normal grid", [](MesherSettings& s, bool huge) { s.normalBlurIterations = huge ? 1000000 : 3; }},
      {"channel grids", [](MesherSettings& s, bool huge) { s.biIterations = huge ? 1000000 : 2; }},
      {"PCA normal passes", [](MesherSettings& s, bool huge) { s.pnMode = huge ? 1000000 : 2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ball b(300);
    m.threading = 0;
    m.userAbort = 1;
    m.settings.Reset();
    c.set(m.settings, false);
    PlatformSetCtrlKeysHeldAfter(-1);
    ASSERT_EQ(Mesh(b), 0);
    const int64_t polls = PlatformCtrlKeyPolls();

    gErrors.clear();
    m.settings.Reset();
    c.set(m.settings, true);
    PlatformSetCtrlKeysHeldAfter(polls);
    EXPECT_EQ(Mesh(b), 2);
    EXPECT_LE(PlatformCtrlKeyPolls() - polls, 4);
    EXPECT_EQ(out.numVert, 0);
    EXPECT_EQ(out.vertPos, nullptr);
    EXPECT_EQ(m.tracker.used, 0);
    EXPECT_TRUE(gErrors.empty());
  }
}

TEST_F(Hostile, EveryAllocationFailureEndsTheRunWith10AndItsLine) {
  // Colours make the run smooth a copy and transfer the data back; the points
  // reach into several small tiles, so the seams are welded.
  Ball b(4);
  b.rad.assign(b.pos.size(), 0.5f);
  b.fof.assign(b.pos.size(), 0.5f);
  b.col.assign(b.pos.size(), GWKVec4(1, 0.5f, 0.25f, 1));
  m.threading = 0;
  m.msgPrefix = "[qoM5] ";
  m.settings.calcColors = 1;
  m.settings.tileSize = 8;
  m.settings.smIterations = 2;
  m.settings.pnMaxNeighbors = 16;
  int64_t failures = 0;
  for (int64_t k = 0;; ++k) {
    gErrors.clear();
    PlatformSetAllocFailAfter(k);
    const int32_t code = Mesh(b);
    const bool fired = PlatformAllocFailAfter() < 0;
    PlatformSetAllocFailAfter(-1);
    if (!fired) {
      EXPECT_EQ(code, 0);
      break;
    }
    SCOPED_TRACE(k);
    ++failures;
    EXPECT_EQ(code, 10);
    EXPECT_FALSE(gErrors.empty());
    EXPECT_EQ(out.vertPos, nullptr);
  }
  EXPECT_GT(failures, 200);
}
