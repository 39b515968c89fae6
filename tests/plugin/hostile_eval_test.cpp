// The mesher fed by one input of each kind, evaluated with every attribute of
// every node set to values a user could type: NaN, infinities, zero, negative,
// huge, every enum field and values outside the enum, empty and overlong
// strings. Each evaluation must end without a crash or sanitizer report, show
// an error line whenever it fails, and leave a well-formed mesh.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "eval_scene.h"
#include "nodes/input_nodes.h"
#include "plugin/attribute_tables.h"

namespace {

using evaltest::EvalTest;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Values whose size the engine turns into grid cells or point counts: drawn
// from a bounded pool, so that a case stays small.
const char* const kSizing[] = {"m_mnLevelOfDetail", "m_mpLevelOfDetail", "m_mnMultiplierRadius",
                               "m_mnMultiplierFalloff", "m_mnRadius",    "m_mnFalloff",
                               "m_mnStepsPerUnit",     "m_mnPointsPerSqrUnit", "m_lfDetail",
                               "m_lfDistance",
                               // counts of passes, neighbours and cells
                               "m_smIterations", "m_smNumRecalcAngles", "m_adBiIterations",
                               "m_dtNormalBlurIterations", "m_dtNormalPnMode",
                               "m_dtNormalPnBlurWeightIterations", "m_dtNormalPnMinNeighbors",
                               "m_dtNormalPnMaxNeighbors", "m_dnMaxNeighbors", "m_lsMaxNeighbors",
                               "m_exTtTileSize", "m_exTtTileBorder", "m_exGcPass2OctreeDepth",
                               "m_lfNeighMax", "m_lfNeighMaxFade"};

bool IsSizing(const char* name) {
  for (const char* s : kSizing)
    if (std::strcmp(s, name) == 0) return true;
  return false;
}

class HostileEvalTest : public EvalTest {
 protected:
  void SetUp() override {
    EvalTest::SetUp();
    char dirTemplate[] = "/tmp/qom_hostile_XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    dir_ = dirTemplate;
    ASSERT_NE(getcwd(oldCwd_, sizeof(oldCwd_)), nullptr);
    // An empty cache path names a file in the working directory.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(chdir(oldCwd_), 0);
    std::string rm = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(rm.c_str()), 0);
    EvalTest::TearDown();
  }

  // One input of each kind: a locator, a 4-CV cubic curve, a quad, three particles.
  void BuildScene() {
    Locator("loc", "inL", 0);
    MPointArray cvs;
    for (int i = 0; i < 4; ++i) cvs.append(MPoint(i * 0.5, 0.0, 0.0));
    Curve("crv", "inC", 1, cvs, 3);
    Square("sq", "inP", 2);
    Particles("pt", "inPc", 3, {0, 0, 0, 0.3, 0, 0, 0, 0.3, 0}, {0.5, 1.0, 2.0},
              {1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  }

  float DrawFloat(const AttrSpec& row, std::mt19937& rng) {
    if (IsSizing(row.longName)) {
      const float bounded[] = {kNaN, 0.0f, -1.0f, -kInf, (float)row.value, 0.25f};
      return bounded[rng() % 6];
    }
    const float pool[] = {kNaN, kInf, -kInf, 0.0f, -1.0f, 1e30f, -1e30f, (float)row.value,
                          (float)row.softMin, (float)row.softMax};
    return pool[rng() % 10];
  }

  std::string DrawText(const AttrSpec& row, std::mt19937& rng) {
    bool path = std::strcmp(row.longName, "m_fcPath") == 0;
    const std::string pool[] = {"",
                                std::string(2000, 'a'),
                                path ? dir_ + "/sub//" : "f%s%n%ld",
                                path ? dir_ : "cache_file",
                                path ? dir_ + "/%n%s" : std::string(300, 'b'),
                                path ? std::string("/") : "../up"};
    return pool[rng() % 6];
  }

  // Sets every settable attribute of `node` from the table: one in `odds` to a
  // hostile value, the others back to the default, so that most cases mesh.
  void Scramble(const char* node, const AttrTable& table, std::mt19937& rng, uint32_t odds) {
    for (int32_t i = 0; i < table.count; ++i) {
      const AttrSpec& row = table.rows[i];
      MPlug plug = Plug(node, row.longName);
      if (rng() % odds != 0) {
        SetDefault(node, row, plug);
        continue;
      }
      switch (row.kind) {
        case AttrKind::kBool:
          plug.setBool(rng() % 2 == 0);
          break;
        case AttrKind::kEnum: {
          int32_t k = (int32_t)(rng() % (uint32_t)(row.fieldCount + 4));
          const short outside[] = {-1, INT16_MIN, 99, INT16_MAX};
          if (IsSizing(row.longName) && k >= row.fieldCount + 2) k -= 2;
          plug.setShort(k < row.fieldCount ? row.fields[k].value : outside[k - row.fieldCount]);
          break;
        }
        case AttrKind::kInt: {
          const int pool[] = {0, -1, -INT32_MAX - 1, (int)row.value, (int)row.softMin,
                              (int)row.softMax, INT32_MAX};
          plug.setInt(pool[rng() % (IsSizing(row.longName) ? 6 : 7)]);
          break;
        }
        case AttrKind::kFloat:
          plug.setFloat(DrawFloat(row, rng));
          break;
        case AttrKind::kColor:
          for (const char* c : {"R", "G", "B"})
            Plug(node, (std::string(row.longName) + c).c_str()).setFloat(DrawFloat(row, rng));
          break;
        case AttrKind::kString:
          if (!row.array) plug.setString(MString(DrawText(row, rng).c_str()));
          break;
        default:  // connections and outputs stay as wired
          break;
      }
    }
  }

  static void SetDefault(const char* node, const AttrSpec& row, MPlug& plug) {
    switch (row.kind) {
      case AttrKind::kBool:
        plug.setBool(row.value != 0.0);
        break;
      case AttrKind::kEnum:
        plug.setShort((short)row.value);
        break;
      case AttrKind::kInt:
        plug.setInt((int)row.value);
        break;
      case AttrKind::kFloat:
        plug.setFloat((float)row.value);
        break;
      case AttrKind::kColor:
        for (int k = 0; k < 3; ++k)
          Plug(node, (std::string(row.longName) + "RGB"[k]).c_str()).setFloat(row.color[k]);
        break;
      case AttrKind::kString:
        if (!row.array) plug.setString(MString(row.text));
        break;
      default:
        break;
    }
  }

  // The mesh compute left on outMesh is well formed: every corner names a vertex.
  static void ExpectValidOutput(const std::string& label) {
    qoM5* node = Mesher();
    MDataBlock data(node->standinNode());
    MObject mesh = data.outputValue(qoM5::outMesh).asMesh();
    if (mesh.isNull()) return;
    MFnMesh fn(mesh);
    MIntArray counts, connects;
    fn.getVertices(counts, connects);
    int nv = fn.numVertices();
    for (unsigned i = 0; i < connects.length(); ++i)
      ASSERT_TRUE(connects[i] >= 0 && connects[i] < nv) << label;
  }

  // compute, then: a failure shows at least one error line.
  static void EvaluateCase(const std::string& label) {
    standin::ClearLog();
    MStatus st = Compute();
    if (st != MS::kSuccess) {
      EXPECT_FALSE(standin::LogLines(standin::LogKind::kError).empty()) << label;
    }
    ExpectValidOutput(label);
  }

  std::string dir_;
  char oldCwd_[4096] = {0};
};

// Random draws over all attributes of the mesher and its four inputs.
TEST_F(HostileEvalTest, RandomHostileSettingsNeverCrashOrFailSilently) {
  BuildScene();
  std::mt19937 rng(20240607u);
  for (int c = 0; c < 80; ++c) {
    uint32_t odds = 1 + (uint32_t)(c % 4) * 8;  // all hostile .. one in 25
    Scramble("m", kQoM5Attrs, rng, odds * 4);
    Scramble("inL", kQoM5NullAttrs, rng, odds);
    Scramble("inC", kQoM5CurveAttrs, rng, odds);
    Scramble("inP", kQoM5PolymeshAttrs, rng, odds);
    Scramble("inPc", kQoM5PointcloudAttrs, rng, odds);
    // Small enough to mesh in milliseconds when the draw is sane.
    Plug("m", "m_mnLevelOfDetail").setFloat(1.0f);
    EvaluateCase("case " + std::to_string(c));
  }
}

// Degenerate geometry on an input beside a locator: the input adds only what
// it holds, and the evaluation succeeds without an error line.
TEST_F(HostileEvalTest, DegenerateInputsAddOnlyWhatTheyHold) {
  struct Case {
    const char* name;
    short use;
    int32_t points;  // gathered, the locator's one included
  };
  const Case cases[] = {
      {"empty mesh", 1, 1},          {"empty mesh", 2, 1},         {"mesh without polygons", 1, 4},
      {"mesh without polygons", 2, 1}, {"linear curve of 2 CVs", 0, 2}, {"linear curve of 2 CVs", 1, 3},
      {"linear curve of 2 CVs", 2, 3}, {"particles, none", 1, 1}};
  for (const Case& c : cases) {
    standin::ResetAll();
    Script("createNode qoM5 -n m");
    Locator("loc", "inL", 0);
    std::string name = c.name;
    if (name == "empty mesh" || name == "mesh without polygons") {
      MFloatPointArray pts;
      if (name != "empty mesh")
        for (int i = 0; i < 3; ++i) pts.append(MFloatPoint((float)i, 0, 0));
      Mesh("sq", "in", 1, pts, MIntArray(), MIntArray());
    } else if (name == "particles, none") {
      Particles("pt", "in", 1, {}, {}, {}, {});
    } else {
      MPointArray cvs;
      cvs.append(MPoint(0, 0, 0));
      cvs.append(MPoint(1, 0, 0));
      Curve("crv", "in", 1, cvs, 1);
    }
    Plug("in", "m_mnUse").setShort(c.use);
    EXPECT_EQ(GatherAll(), 0) << c.name << " " << c.use;
    EXPECT_EQ(points.posCount, c.points) << c.name << " " << c.use;
    standin::ClearLog();
    EXPECT_TRUE(Compute()) << c.name << " " << c.use;
    EXPECT_EQ(standin::LogLines(standin::LogKind::kError), std::vector<std::string>{})
        << c.name << " " << c.use;
  }
}

}  // namespace
