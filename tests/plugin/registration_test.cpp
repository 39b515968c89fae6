// Registration order and its failures, and the host-message callbacks.
#include <gtest/gtest.h>
#include <maya/MObject.h>
#include <maya/MStatus.h>

#include <cmath>
#include <string>
#include <vector>

#include "plugin/host_messages.h"
#include "plugin/plugin_main.h"
#include "qomhost/standin.h"
#include "tests/plugin/registry_fixture.h"

namespace {

using standin::LogKind;

using RegistrationTest = CleanRegistryTest;

TEST_F(RegistrationTest, RegistersNodeTypesThenCommandsInOrder) {
  ASSERT_EQ(initializePlugin(MObject()), MS::kSuccess);
  std::vector<standin::TypeInfo> types = standin::RegisteredTypes();
  // Order counts as well as content. Maya binary scenes identify a node by its type id, so a
  // changed id would keep saved scenes from finding their nodes.
  const std::vector<std::pair<std::string, unsigned>> want = {{"qoM5", 0x11FF30},
                                                              {"qoM5Null", 0x11FF31},
                                                              {"qoM5Curve", 0x11FF32},
                                                              {"qoM5Polymesh", 0x11FF33},
                                                              {"qoM5Pointcloud", 0x11FF34}};
  ASSERT_EQ(types.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(types[i].name, want[i].first);
    EXPECT_EQ(types[i].id, want[i].second);
  }
  EXPECT_EQ(standin::RegisteredCommands(), (std::vector<std::string>{"qoM5Connect", "qoM5Create"}));
  EXPECT_EQ(standin::LogLines(LogKind::kInfo),
            std::vector<std::string>{"[Garnwick] initializing plugin qoMesher5 v.5.25."});

  EXPECT_EQ(uninitializePlugin(MObject()), MS::kSuccess);
  EXPECT_TRUE(standin::RegisteredTypes().empty());
  EXPECT_TRUE(standin::RegisteredCommands().empty());
  EXPECT_TRUE(standin::LogLines(LogKind::kError).empty());
}

// Loading stops at the first refusal and rolls nothing back: the two types before qoM5Curve stay,
// and neither the later types nor the commands are tried.
TEST_F(RegistrationTest, FailedNodeRegistrationKeepsEarlierAndAttemptsNothingLater) {
  standin::FailNext("registerNode", "qoM5Curve");
  EXPECT_EQ(initializePlugin(MObject()), MS::kFailure);
  EXPECT_EQ(RegisteredTypeNames(), (std::vector<std::string>{"qoM5", "qoM5Null"}));
  EXPECT_TRUE(standin::RegisteredCommands().empty());
  EXPECT_EQ(standin::LogLines(LogKind::kError),
            std::vector<std::string>{"registerNode qoM5Curve: Failure"});

  // Unloading deregisters what is there and stops at the first refusal.
  standin::ClearLog();
  // No fault is armed here. Types are deregistered in registration order, so qoM5 and qoM5Null go
  // first, and then qoM5Curve is refused because it was never registered.
  EXPECT_NE(uninitializePlugin(MObject()), MS::kSuccess);
  EXPECT_TRUE(standin::RegisteredTypes().empty());
  EXPECT_EQ(standin::LogLines(LogKind::kError),
            std::vector<std::string>{"deregisterNode qoM5Curve: Failure"});
}

// Commands come after all node types, so a refused qoM5Create leaves five types and the one
// command before it.
TEST_F(RegistrationTest, FailedCommandRegistrationAndDeregistrationAreReported) {
  standin::FailNext("registerCommand", "qoM5Create");
  EXPECT_EQ(initializePlugin(MObject()), MS::kFailure);
  EXPECT_EQ(RegisteredTypeNames().size(), 5u);
  EXPECT_EQ(standin::RegisteredCommands(), std::vector<std::string>{"qoM5Connect"});
  EXPECT_EQ(standin::LogLines(LogKind::kError),
            std::vector<std::string>{"registerCommand qoM5Create: Failure"});

  standin::ClearLog();
  standin::FailNext("deregisterNode", "qoM5Polymesh");
  EXPECT_EQ(uninitializePlugin(MObject()), MS::kFailure);
  // Unloading takes the types before the commands and stops at the refusal: the three types ahead
  // of qoM5Polymesh are gone, while it, the type after it and the command remain.
  EXPECT_EQ(RegisteredTypeNames(), (std::vector<std::string>{"qoM5Polymesh", "qoM5Pointcloud"}));
  EXPECT_EQ(standin::RegisteredCommands(), std::vector<std::string>{"qoM5Connect"});
  EXPECT_EQ(standin::LogLines(LogKind::kError),
            std::vector<std::string>{"deregisterNode qoM5Polymesh: Failure"});
}

// The last setProgressStatus / setProgress pair the callback made.
void LastProgress(std::string* status, int* value) {
  *status = "";
  *value = -1;
  // Later calls overwrite earlier ones, so the last pair wins; an empty status or -1 means that
  // the callback made no such call.
  for (const standin::ProgressCall& c : standin::ProgressCalls()) {
    if (c.call == "setProgressStatus") *status = c.text;
    if (c.call == "setProgress") *value = c.value;
  }
}

// The host's bar takes whole numbers, so every percentage has to end as an integer from 0 to 100.
TEST(HostMessagesTest, ProgressIsClampedAndRoundedHalfAwayFromZero) {
  struct Case {
    double percent;
    int shown;
  };
  // Truncation would show 49.5 as 49 and 99.5 as 99. NaN needs a case of its own, since it
  // compares false with both limits and converting it to int is undefined; it shows as 0.
  const Case cases[] = {{150, 100}, {-3, 0},   {99.5, 100}, {49.5, 50},      {49.49, 49},
                        {0.4, 0},   {-0.4, 0}, {NAN, 0},    {INFINITY, 100}, {-INFINITY, 0}};
  for (const Case& c : cases) {
    standin::ClearProgress();
    ProgressOctreeCallback(nullptr, c.percent);
    std::string status;
    int value;
    LastProgress(&status, &value);
    EXPECT_EQ(status, "Octree");
    EXPECT_EQ(value, c.shown) << "percent " << c.percent;
  }
}

TEST(HostMessagesTest, EachProgressCallbackSetsItsStatus) {
  struct Case {
    void (*call)();
    const char* status;
  };
  // The callbacks take different parameters, so captureless lambdas bring them to one function
  // pointer type. Of the tile callback's numbers, 7 and 40 appear in the text and 17.5 moves the
  // bar.
  const Case cases[] = {
      {[] { ProgressTileCallback(nullptr, 7, 40, 1, 17.5); }, "Mesher (Tile 7 / 40)"},
      {[] { ProgressDenoiseCallback(nullptr, 17.5); }, "Denoise Positions"},
      {[] { ProgressLiquidShaperCallback(nullptr, 17.5); }, "Rodazi Deduvo"},
  };
  for (const Case& c : cases) {
    standin::ClearProgress();
    c.call();
    std::string status;
    int value;
    LastProgress(&status, &value);
    EXPECT_EQ(status, c.status);
    // 17.5 rounds up to 18 in each callback, the same rounding as for the octree.
    EXPECT_EQ(value, 18);
  }
}

// Nothing is added, trimmed or dropped: the double space in the warning survives, and an empty
// text still makes an entry of its own.
TEST(HostMessagesTest, LinesPassUnchangedToTheirKind) {
  standin::ClearLog();
  LogInfoCallback("[qoM5] 12 points");
  LogWarningCallback("warn  line");
  LogErrorCallback("err");
  DisplayInfo("");
  DisplayErrorStr(MString("e2"));
  std::vector<standin::LogEntry> log = standin::LogEntries();
  // Five calls must give five entries in call order; the test stops here otherwise, as the checks
  // below index them.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_TRUE(log[0].kind == LogKind::kInfo && log[0].text == "[qoM5] 12 points");
  EXPECT_TRUE(log[1].kind == LogKind::kWarning && log[1].text == "warn  line");
  EXPECT_TRUE(log[2].kind == LogKind::kError && log[2].text == "err");
  EXPECT_TRUE(log[3].kind == LogKind::kInfo && log[3].text.empty());
  EXPECT_TRUE(log[4].kind == LogKind::kError && log[4].text == "e2");
}

}  // namespace
