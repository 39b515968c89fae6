// Storage shared by the host array classes (MIntArray, MFloatPointArray, ...).
// setLength and append are fault-injectable under "<Class>::setLength" and
// "<Class>::append"; a failed allocation gives kInsufficientMemory.
#pragma once

#include <maya/MStatus.h>

#include <cstddef>
#include <cstddef>
#include <new>
#include <vector>

namespace standin {

// True when an injected fault makes this call fail (see qomhost/standin.h).
bool ShouldFail(const char* cls, const char* method, const char* nameArg = nullptr);

template <class T, const char* Name>
class ArrayStore {
 public:
  ArrayStore() {}
  ArrayStore(unsigned int count, const T& initial = T()) { Resize(count, initial); }
  ArrayStore(const T* src, unsigned int count) {
    if (src && count > 0) v_.assign(src, src + count);
  }
  unsigned int length() const { return (unsigned int)v_.size(); }
  MStatus setLength(unsigned int count) {
    if (ShouldFail(Name, "setLength")) return MS::kFailure;
    return Resize(count, T());
  }
  MStatus append(const T& value) {
    if (ShouldFail(Name, "append")) return MS::kFailure;
    try {
      v_.push_back(value);
    } catch (...) {
      return MS::kInsufficientMemory;
    }
    return MS::kSuccess;
  }
  MStatus insert(const T& value, unsigned int index) {
    if (index > v_.size()) return MS::kFailure;
    try {
      v_.insert(v_.begin() + index, value);
    } catch (...) {
      return MS::kInsufficientMemory;
    }
    return MS::kSuccess;
  }
  MStatus remove(unsigned int index) {
    if (index >= v_.size()) return MS::kFailure;
    v_.erase(v_.begin() + index);
    return MS::kSuccess;
  }
  MStatus set(const T& value, unsigned int index) {
    if (index >= v_.size()) return MS::kFailure;
    v_[index] = value;
    return MS::kSuccess;
  }
  MStatus clear() { v_.clear(); return MS::kSuccess; }
  MStatus get(T* dst) const {
    if (!dst) return MS::kFailure;
    for (std::size_t i = 0; i < v_.size(); ++i) dst[i] = v_[i];
    return MS::kSuccess;
  }
  void setSizeIncrement(unsigned int) {}
  // Unchecked, as the host's: the index must be below length().
  T& operator[](unsigned int index) { return v_[index]; }
  const T& operator[](unsigned int index) const { return v_[index]; }

  const std::vector<T>& items() const { return v_; }
  std::vector<T>& items() { return v_; }

 private:
  MStatus Resize(unsigned int count, const T& initial) {
    try {
      v_.resize(count, initial);
    } catch (...) {
      return MS::kInsufficientMemory;
    }
    return MS::kSuccess;
  }
  std::vector<T> v_;
};

}  // namespace standin
