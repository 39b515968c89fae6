// Shared set-up of the command tests: the plug-in registered once, a fresh
// scene and records per test, and read-back of the script commands run.
#pragma once

#include <gtest/gtest.h>
#include <maya/MGlobal.h>
#include <maya/MObject.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <qomhost/standin.h>

#include <algorithm>
#include <string>
#include <vector>

MStatus initializePlugin(MObject obj);

namespace cmdtest {

inline bool Has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::ResetAll();
    if (!Has(standin::RegisteredCommands(), "qoM5Create")) {
      MObject plugin;
      ASSERT_TRUE(initializePlugin(plugin));
    }
    standin::ClearLog();
  }
  void TearDown() override { standin::ClearFaults(); }

  // Runs script text that must succeed (scene set-up).
  static void Script(const char* text) {
    ASSERT_TRUE(MGlobal::executeCommand(text, false, false)) << text;
  }
  // Runs one command and returns its status; the record then holds only what
  // that command ran itself.
  static MStatus Run(const std::string& text) {
    standin::ClearCommandCalls();
    standin::ClearLog();
    return MGlobal::executeCommand(text.c_str(), false, false);
  }
  // Texts of the script commands run by the last Run, without its own text.
  static std::vector<std::string> Ran(const std::string& outer) {
    std::vector<std::string> out;
    for (const standin::CommandCall& c : standin::CommandCalls())
      if (c.text != outer) out.push_back(c.text);
    return out;
  }
  static std::vector<std::string> Lines(standin::LogKind kind) { return standin::LogLines(kind); }
  // A transform with one shape of the given type under it.
  static void Shape(const char* type, const char* transform, const char* shape) {
    Script(("createNode transform -n " + std::string(transform)).c_str());
    Script(("createNode " + std::string(type) + " -n " + shape + " -p " + transform).c_str());
  }
};

}  // namespace cmdtest
