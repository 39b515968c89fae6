// Evaluation context; the stand-in evaluates at the current time only.
#pragma once

class MDGContext {
 public:
  MDGContext() {}
  bool isNormal() const { return true; }
  static MDGContext fsNormal;
};
