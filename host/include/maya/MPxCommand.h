// Base class of plug-in commands. Not undoable unless a command says so.
#pragma once

#include <maya/MArgList.h>
#include <maya/MStatus.h>
#include <maya/MString.h>

class MPxCommand {
 public:
  MPxCommand() {}
  virtual ~MPxCommand() {}
  virtual MStatus doIt(const MArgList&) { return MS::kFailure; }
  virtual MStatus undoIt() { return MS::kFailure; }
  virtual MStatus redoIt() { return MS::kFailure; }
  virtual bool isUndoable() const { return false; }
  virtual bool hasSyntax() const { return true; }

  // The result of the running command, read by MGlobal::executeCommand.
  static void clearResult();
  static void setResult(const MString& result);
  static void setResult(int result);
  static void setResult(double result);
  static void setResult(bool result);
  static void appendToResult(const MString& result);
  static void displayInfo(const MString& text);
  static void displayWarning(const MString& text);
  static void displayError(const MString& text);

 private:
  MPxCommand(const MPxCommand&) = delete;
  MPxCommand& operator=(const MPxCommand&) = delete;
};
