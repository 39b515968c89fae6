// Life cycle of the per-evaluation parameter block.
#include "plugin/eval_params.h"

#include <cstring>
#include <new>

#include "geometry/geometry.h"

// Manages the heap arrays of one evaluation: zeroing the block first makes each owned pointer
// null, so the destructor and both allocators can delete unconditionally, even if nothing was
// allocated.
EvalParams::EvalParams() {
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
  result = new (std::nothrow) GWKGeometry();
}

EvalParams::~EvalParams() {
  delete[] inputs;
  delete[] inputSettings;
  delete[] volumeMatrices;
  if (result) {
    result->Clear();
    delete result;
  }
}

bool EvalParams::AllocInputs(int32_t n) {
  delete[] inputs;
  delete[] inputSettings;
  inputs = nullptr;
  inputSettings = nullptr;
  inputCount = 0;
  inputCapacity = 0;
  if (n < 1) return true;
  inputs = new (std::nothrow) MObject[n];
  inputSettings = new (std::nothrow) InputSettings[n];
  // One of the two may have succeeded; both are freed and nulled so the destructor cannot free
  // them again.
  if (!inputs || !inputSettings) {
    delete[] inputs;
    delete[] inputSettings;
    inputs = nullptr;
    inputSettings = nullptr;
    return false;
  }
  inputCapacity = n;
  return true;
}

bool EvalParams::AllocVolumes(int32_t n) {
  delete[] volumeMatrices;
  volumeMatrices = nullptr;
  volumeCount = 0;
  volumeCapacity = 0;
  if (n < 1) return true;
  volumeMatrices = new (std::nothrow) GWKMatrix4[n];  // zeroed by its constructor
  // The old matrices are already gone here, so failure leaves null with count and capacity 0.
  if (!volumeMatrices) return false;
  volumeCapacity = n;
  return true;
}
