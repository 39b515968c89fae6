// Message log, progress record, perror lines and MString formatting.
#include <gtest/gtest.h>
#include <maya/MGlobal.h>
#include <maya/MProgressWindow.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <qomhost/standin.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(MessagesTest, LogKeepsKindAndOrderAndPerrorWritesTheStatusText) {
  standin::ResetAll();
  MGlobal::displayInfo("one");
  MGlobal::displayWarning("two");
  MGlobal::displayError("three");
  MGlobal::displayInfo("");
  MStatus(MS::kFailure).perror("registerNode qoM5Curve");
  MStatus(MS::kInsufficientMemory).perror(MString("x"));
  std::vector<standin::LogEntry> log = standin::LogEntries();
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0].kind, standin::LogKind::kInfo);
  EXPECT_EQ(log[1].kind, standin::LogKind::kWarning);
  EXPECT_EQ(log[2].kind, standin::LogKind::kError);
  EXPECT_EQ(log[3].text, "");
  EXPECT_EQ(log[4].kind, standin::LogKind::kError);
  EXPECT_EQ(log[4].text, "registerNode qoM5Curve: Failure");
  EXPECT_EQ(log[5].text, "x: Insufficient Memory");
  EXPECT_EQ(standin::LogLines(standin::LogKind::kInfo), (std::vector<std::string>{"one", ""}));
  EXPECT_EQ(standin::LogCount("two"), 1);
  standin::ClearLog();
  EXPECT_TRUE(standin::LogEntries().empty());
}

TEST(MessagesTest, StringNumbersUsePercentG) {
  // The expected texts are those of printf's %g: six significant digits without trailing zeros, so
  // 7.0 becomes "7" and 1234567.0 becomes "1.23457e+06".
  const struct {
    double value;
    const char* text;
  } cases[] = {{7.0, "7"}, {40.0, "40"}, {0.5, "0.5"}, {-3.25, "-3.25"}, {1234567.0, "1.23457e+06"}, {5.25, "5.25"}};
  for (const auto& c : cases) EXPECT_EQ(MString("Tile ") + c.value, MString("Tile ") + c.text) << c.text;
  MString s("a");
  s += MString("b");
  s += "c";
  EXPECT_EQ(s, "abc");
  EXPECT_EQ(s.length(), 3u);
  EXPECT_EQ(("[" + s + "]").asChar(), std::string("[abc]"));
  // A null pointer must give an empty string, not a crash.
  EXPECT_EQ(MString(nullptr).length(), 0u);
}

TEST(MessagesTest, ProgressWindowRecordsCallsAndHoldsOneReservation) {
  standin::ResetAll();
  EXPECT_TRUE(MProgressWindow::reserve());
  // The window is still held by the line above, so a second reservation is refused; endProgress
  // below gives it back.
  EXPECT_FALSE(MProgressWindow::reserve());
  MProgressWindow::setTitle("qoMesher4 (frame 1)");
  MProgressWindow::setInterruptable(false);
  MProgressWindow::setProgressRange(0, 100);
  EXPECT_TRUE(MProgressWindow::startProgress());
  // 150 lies above the range 0 to 100: progress() answers with the clamped 100, while the call
  // record keeps the 150 that was passed.
  MProgressWindow::setProgress(150);
  EXPECT_EQ(MProgressWindow::progress(), 100);
  MProgressWindow::setProgressStatus("Octree");
  EXPECT_TRUE(MProgressWindow::endProgress());
  std::vector<std::string> calls;
  for (const standin::ProgressCall& c : standin::ProgressCalls()) calls.push_back(c.call);
  EXPECT_EQ(calls, (std::vector<std::string>{"reserve", "reserve", "setTitle", "setInterruptable", "setProgressRange",
                                             "startProgress", "setProgress", "setProgressStatus", "endProgress"}));
  std::vector<standin::ProgressCall> rec = standin::ProgressCalls();
  // A refused call is recorded too: entry 1 is the second reserve, with ok false.
  EXPECT_FALSE(rec[1].ok);
  EXPECT_EQ(rec[2].text, "qoMesher4 (frame 1)");
  EXPECT_EQ(rec[6].value, 150);
  EXPECT_FALSE(standin::ProgressState().reserved);
  // The window is free at this point, so the refusal below can come only from the injected
  // failure.
  standin::FailNext("reserve");
  EXPECT_FALSE(MProgressWindow::reserve());
}

TEST(MessagesTest, LogAndProgressTakeParallelWriters) {
  standin::ResetAll();
  const int kThreads = 8, kEach = 300;
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([t]() {
      for (int i = 0; i < kEach; ++i) {
        // The text "thread:pass" is unique over the run, so a lost or garbled message shows as a
        // wrong size of the set below.
        std::string text = std::to_string(t) + ":" + std::to_string(i);
        MGlobal::displayInfo(text.c_str());
        MProgressWindow::setProgressStatus(text.c_str());
        MProgressWindow::setProgress(i % 101);
      }
    });
  for (std::thread& w : workers) w.join();
  std::set<std::string> seen;
  for (const standin::LogEntry& e : standin::LogEntries()) seen.insert(e.text);
  EXPECT_EQ(seen.size(), (size_t)(kThreads * kEach));
  std::vector<standin::ProgressCall> calls = standin::ProgressCalls();
  // Two recorded progress calls per pass: 2 x 8 x 300 = 4800.
  EXPECT_EQ(calls.size(), (size_t)(2 * kThreads * kEach));
  // Each writer's calls stay in its own order.
  std::vector<int> last(kThreads, -1);
  for (const standin::ProgressCall& c : calls) {
    if (c.call != "setProgressStatus") continue;
    int t = std::stoi(c.text.substr(0, c.text.find(':')));
    int i = std::stoi(c.text.substr(c.text.find(':') + 1));
    // last starts at -1 so that pass 0 counts as progress; the strict comparison also catches a
    // call recorded twice.
    EXPECT_GT(i, last[t]);
    last[t] = i;
  }
}

TEST(MessagesTest, LoaderRefusesWhatItCannotOpen) {
  std::string error;
  MStatus st;
  EXPECT_EQ(standin::LoadModule("/nonexistent/module.so", &st, &error), -1);
  EXPECT_EQ(st, MS::kFailure);
  EXPECT_FALSE(error.empty());
  // A null path ends in the same -1 as a file that cannot be opened.
  EXPECT_EQ(standin::LoadModule(nullptr, &st, &error), -1);
  EXPECT_EQ(standin::UnloadModule(12345), MS::kFailure);
  EXPECT_EQ(standin::ModuleApiVersion(12345), "");
}

}  // namespace
