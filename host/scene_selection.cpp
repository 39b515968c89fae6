// MSelectionList and the active selection of MGlobal.
#include <maya/MGlobal.h>
#include <maya/MSelectionList.h>

#include "scene_internal.h"

#include <algorithm>

using namespace standin;

// Matches the text first, then hands each matching node to the MObject overload, so a pattern can
// add several items at once: "a*" with nodes a1 and a2 adds both. Text that matches nothing is
// kInvalidParameter.
MStatus MSelectionList::add(const MString& matchString, bool) {
  if (ShouldFail("MSelectionList", "add", matchString.asChar())) return MS::kFailure;
  std::vector<NodeRec*> hits = MatchNodes(matchString.str());
  if (hits.empty()) return MS::kInvalidParameter;
  for (NodeRec* n : hits) add(ObjectOf(n));
  return MS::kSuccess;
}

MStatus MSelectionList::add(const MObject& object, bool) {
  if (!NodeOf(object)) return MS::kInvalidParameter;
  // An object already in the list keeps its place and still counts as success, so items stay
  // unique.
  if (std::find(items_.begin(), items_.end(), object) == items_.end()) items_.push_back(object);
  return MS::kSuccess;
}

MStatus MSelectionList::remove(unsigned int index) {
  if (index >= items_.size()) return MS::kInvalidParameter;
  // Later items move down by one, so a caller removing several indices has to go from the highest
  // to the lowest.
  items_.erase(items_.begin() + index);
  return MS::kSuccess;
}

MStatus MSelectionList::clear() {
  items_.clear();
  return MS::kSuccess;
}

bool MSelectionList::isEmpty(MStatus* ReturnStatus) const {
  if (ReturnStatus) *ReturnStatus = MS::kSuccess;
  return items_.empty();
}

unsigned int MSelectionList::length(MStatus* ReturnStatus) const {
  if (ReturnStatus) *ReturnStatus = MS::kSuccess;
  return (unsigned int)items_.size();
}

MStatus MSelectionList::getDependNode(unsigned int index, MObject& depNode) const {
  // depNode is written only on success; a failing call leaves the caller's object as it was.
  if (index >= items_.size()) return MS::kInvalidParameter;
  if (ShouldFail("MSelectionList", "getDependNode")) return MS::kFailure;
  // A node deleted since it was added is no longer there.
  if (!NodeOf(items_[index])) return MS::kFailure;
  depNode = items_[index];
  return MS::kSuccess;
}

MStatus MSelectionList::getSelectionStrings(unsigned int index, MStringArray& array) const {
  array.clear();
  if (index >= items_.size()) return MS::kInvalidParameter;
  NodeRec* n = NodeOf(items_[index]);
  if (!n || ShouldFail("MSelectionList", "getSelectionStrings")) return MS::kFailure;
  return array.append(MString(PartialPathOf(n).c_str()));
}

// Skips items whose node is gone, so the array can be shorter than length() and its indices need
// not line up with the list's.
MStatus MSelectionList::getSelectionStrings(MStringArray& array) const {
  array.clear();
  for (const MObject& o : items_)
    if (NodeRec* n = NodeOf(o)) array.append(MString(PartialPathOf(n).c_str()));
  return MS::kSuccess;
}

bool MSelectionList::hasItem(const MObject& object, MStatus* ReturnStatus) const {
  if (ReturnStatus) *ReturnStatus = MS::kSuccess;
  return std::find(items_.begin(), items_.end(), object) != items_.end();
}

// ---- The active selection

MStatus MGlobal::getActiveSelectionList(MSelectionList& dest, bool) {
  // Cleared before the failure check, so a failing call leaves dest empty.
  dest.clear();
  if (ShouldFail("MGlobal", "getActiveSelectionList")) return MS::kFailure;
  for (const MObject& o : ActiveSelection()) dest.add(o);
  return MS::kSuccess;
}

MStatus MGlobal::setActiveSelectionList(const MSelectionList& src, ListAdjustment adjust) {
  std::vector<MObject>& sel = ActiveSelection();
  if (adjust == kReplaceList) sel.clear();
  for (unsigned int i = 0; i < src.length(); ++i) {
    MObject o;
    // An item without a live node is skipped and the rest are still applied.
    if (!src.getDependNode(i, o)) continue;
    // Searched anew for each item, because the insert or erase of the previous pass invalidates
    // iterators into sel.
    auto at = std::find(sel.begin(), sel.end(), o);
    bool present = at != sel.end();
    // With a, b selected and b, c in src, kXORWithList leaves a, c: b is present and goes, c is
    // absent and is appended.
    if (adjust == kRemoveFromList || (adjust == kXORWithList && present)) {
      if (present) sel.erase(at);
    } else if (!present) {
      // Each new item goes in front of the one before, so x, y added to a gives y, x, a.
      if (adjust == kAddToHeadOfList)
        sel.insert(sel.begin(), o);
      else
        sel.push_back(o);
    }
  }
  return MS::kSuccess;
}

MStatus MGlobal::getSelectionListByName(const MString& name, MSelectionList& list) {
  list.clear();
  return list.add(name);
}

MStatus MGlobal::selectByName(const MString& name, ListAdjustment adjust) {
  // A separate list is filled first, so a name that matches nothing leaves the active selection
  // unchanged.
  MSelectionList list;
  MStatus st = list.add(name);
  if (!st) return st;
  return setActiveSelectionList(list, adjust);
}

MStatus MGlobal::clearSelectionList() {
  ActiveSelection().clear();
  return MS::kSuccess;
}
