// Generic handle of a host object: a node, an attribute, a data object or the
// plug-in. Copies share the object; null by default.
#pragma once

#include <maya/MFn.h>

namespace standin {
struct Object;
}

class MObject {
 public:
  MObject() : obj_(nullptr) {}
  MObject(const MObject& other);
  MObject& operator=(const MObject& other);
  ~MObject();
  bool isNull() const { return obj_ == nullptr; }
  MFn::Type apiType() const;
  bool hasFn(MFn::Type type) const;
  const char* apiTypeStr() const;
  bool operator==(const MObject& other) const { return obj_ == other.obj_; }
  bool operator!=(const MObject& other) const { return obj_ != other.obj_; }

  static const MObject kNullObj;

  // Stand-in access: the object behind the handle (null for a null handle).
  explicit MObject(standin::Object* obj);
  standin::Object* standinObject() const { return obj_; }

 private:
  standin::Object* obj_;
};
