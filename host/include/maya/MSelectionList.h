// An ordered list of objects, without repeats.
#pragma once

#include <maya/MObject.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MStringArray.h>

#include <vector>

class MSelectionList {
 public:
  enum MergeStrategy { kMergeNormal = 0, kXORWithList, kRemoveFromList };
  MSelectionList() {}
  // Adds every node matched by a name, a partial path "|a|b" or a pattern with '*';
  // nothing matched is kInvalidParameter.
  MStatus add(const MString& matchString, bool searchChildNamespacesToo = false);
  MStatus add(const MObject& object, bool mergeWithExisting = false);
  MStatus remove(unsigned int index);
  MStatus clear();
  bool isEmpty(MStatus* ReturnStatus = nullptr) const;
  unsigned int length(MStatus* ReturnStatus = nullptr) const;
  MStatus getDependNode(unsigned int index, MObject& depNode) const;
  // Partial path names of item index (one name per item).
  MStatus getSelectionStrings(unsigned int index, MStringArray& array) const;
  MStatus getSelectionStrings(MStringArray& array) const;
  bool hasItem(const MObject& object, MStatus* ReturnStatus = nullptr) const;

 private:
  std::vector<MObject> items_;
};
