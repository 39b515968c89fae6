// Status of a host call: a code and its text.
#pragma once

class MString;

class MStatus {
 public:
  enum MStatusCode {
    kSuccess = 0,
    kFailure,
    kInsufficientMemory,
    kInvalidParameter,
    kLicenseFailure,
    kUnknownParameter,
    kNotImplemented,
    kNotFound,
    kEndOfFile
  };
  MStatus() : code_(kSuccess) {}
  MStatus(MStatusCode code) : code_(code) {}
  bool operator==(const MStatus& other) const { return code_ == other.code_; }
  bool operator==(MStatusCode code) const { return code_ == code; }
  bool operator!=(const MStatus& other) const { return code_ != other.code_; }
  bool operator!=(MStatusCode code) const { return code_ != code; }
  // True on success.
  operator bool() const { return code_ == kSuccess; }
  bool error() const { return code_ != kSuccess; }
  void clear() { code_ = kSuccess; }
  MStatusCode statusCode() const { return code_; }
  // The host's text of the code ("Success", "Failure", ...).
  MString errorString() const;
  // Writes the error line "<text>: <status text>" to the message log.
  void perror(const char* text) const;
  void perror(const MString& text) const;

 private:
  MStatusCode code_;
};

typedef MStatus MS;
