// Host-wide services: the script editor log, script commands, selection and the
// application state.
#pragma once

#include <maya/MIntArray.h>
#include <maya/MSelectionList.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MStringArray.h>

class MGlobal {
 public:
  enum MMayaState { kInteractive, kBatch, kLibraryApp, kBaseUIMode };
  enum ListAdjustment { kReplaceList, kXORWithList, kAddToList, kRemoveFromList, kAddToHeadOfList };

  static MMayaState mayaState(MStatus* ReturnStatus = nullptr);

  // Log lines; thread-safe.
  static void displayInfo(const MString& theMessage);
  static void displayWarning(const MString& theWarning);
  static void displayError(const MString& theError);

  // Runs script text; fault-injectable matched on the command text.
  static MStatus executeCommand(const MString& command, bool displayEnabled = false, bool undoEnabled = false);
  static MStatus executeCommand(const MString& command, MString& result, bool displayEnabled = false,
                                bool undoEnabled = false);
  static MStatus executeCommand(const MString& command, MStringArray& result, bool displayEnabled = false,
                                bool undoEnabled = false);
  static MStatus executeCommand(const MString& command, int& result, bool displayEnabled = false,
                                bool undoEnabled = false);
  static MStatus executeCommand(const MString& command, double& result, bool displayEnabled = false,
                                bool undoEnabled = false);

  static MStatus getActiveSelectionList(MSelectionList& dest, bool orderedSelectionIfAvailable = false);
  static MStatus setActiveSelectionList(const MSelectionList& src, ListAdjustment listAdjustment = kReplaceList);
  static MStatus getSelectionListByName(const MString& name, MSelectionList& list);
  static MStatus selectByName(const MString& name, ListAdjustment listAdjustment = kAddToList);
  static MStatus clearSelectionList();
};
