// Handle on the elements of an array attribute in a data block.
#pragma once

#include <maya/MDataHandle.h>
#include <maya/MStatus.h>

// Steps through an array attribute's elements: the handle keeps a position, and the value calls
// take no index.
class MArrayDataBuilder;

class MArrayDataHandle {
 public:
  MArrayDataHandle() : attr_(nullptr), node_(nullptr), pos_(0) {}
  unsigned int elementCount(MStatus* ReturnStatus = nullptr) const;
  unsigned int elementIndex(MStatus* ReturnStatus = nullptr) const;
  MStatus jumpToElement(unsigned int logicalIndex);
  // Counts existing elements, not logical indices: with elements 2 and 5, physical 1 is logical 5.
  MStatus jumpToArrayElement(unsigned int physicalIndex);
  MStatus next();
  MDataHandle inputValue(MStatus* ReturnStatus = nullptr);
  MDataHandle outputValue(MStatus* ReturnStatus = nullptr);
  MStatus setAllClean();
  MStatus setClean() { return setAllClean(); }

  MArrayDataHandle(standin::AttrRec* attr, standin::NodeRec* node) : attr_(attr), node_(node), pos_(0) {}

 private:
  // Plain pointers hold no reference, so the handle does not keep its node alive.
  standin::AttrRec* attr_;
  standin::NodeRec* node_;
  unsigned int pos_;
};
