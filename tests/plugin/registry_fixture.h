#pragma once
// A fixture that starts and ends with a clean host: empty scene, log and
// faults, and nothing registered (whatever a test left behind).
#include <gtest/gtest.h>
#include <maya/MFnPlugin.h>
#include <maya/MObject.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

#include <string>
#include <vector>

#include "qomhost/standin.h"

inline void DeregisterAll() {
  standin::ResetAll();
  MObject obj;
  MFnPlugin plugin(obj);
  for (const standin::TypeInfo& t : standin::RegisteredTypes())
    plugin.deregisterNode(MTypeId(t.id));
  for (const std::string& c : standin::RegisteredCommands())
    plugin.deregisterCommand(MString(c.c_str()));
  standin::ClearLog();
}

inline std::vector<std::string> RegisteredTypeNames() {
  std::vector<std::string> names;
  for (const standin::TypeInfo& t : standin::RegisteredTypes()) names.push_back(t.name);
  return names;
}

class CleanRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { DeregisterAll(); }
  void TearDown() override { DeregisterAll(); }
};
