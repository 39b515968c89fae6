// Function set of a DAG node (transform or shape).
#pragma once

#include <maya/MFnDependencyNode.h>
#include <maya/MMatrix.h>

class MFnDagNode : public MFnDependencyNode {
 public:
  MFnDagNode() {}
  MFnDagNode(const MObject& object, MStatus* ReturnStatus = nullptr);
  MFn::Type type() const override { return MFn::kDagNode; }
  MStatus setObject(const MObject& object) override;

  unsigned int childCount(MStatus* ReturnStatus = nullptr) const;
  MObject child(unsigned int index, MStatus* ReturnStatus = nullptr) const;
  unsigned int parentCount(MStatus* ReturnStatus = nullptr) const;
  MObject parent(unsigned int index, MStatus* ReturnStatus = nullptr) const;
  MStatus addChild(MObject& child, unsigned int index = 0xFFFFFFFF, bool keepExistingParents = false);
  // Short name when unique, else the shortest unique "|a|b".
  MString partialPathName(MStatus* ReturnStatus = nullptr) const;
  MString fullPathName(MStatus* ReturnStatus = nullptr) const;
  // A transform's local matrix; the identity for a shape.
  MMatrix transformationMatrix(MStatus* ReturnStatus = nullptr) const;
};
