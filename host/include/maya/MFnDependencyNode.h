// Function set of a graph node.
#pragma once

#include <maya/MFnBase.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

class MPxNode;

class MFnDependencyNode : public MFnBase {
 public:
  MFnDependencyNode() {}
  MFnDependencyNode(const MObject& object, MStatus* ReturnStatus = nullptr);
  MFn::Type type() const override { return MFn::kDependencyNode; }
  MStatus setObject(const MObject& object) override;

  // Creates a node of a registered or built-in type (named after the type).
  MObject create(const MString& type, MStatus* ReturnStatus = nullptr);
  MObject create(const MString& type, const MString& name, MStatus* ReturnStatus = nullptr);

  MString name(MStatus* ReturnStatus = nullptr) const;
  MString setName(const MString& name, bool createNamespace = false, MStatus* ReturnStatus = nullptr);
  MString typeName(MStatus* ReturnStatus = nullptr) const;
  MTypeId typeId(MStatus* ReturnStatus = nullptr) const;
  MPxNode* userNode(MStatus* ReturnStatus = nullptr) const;
  bool isFromReferencedFile(MStatus* ReturnStatus = nullptr) const { if (ReturnStatus) *ReturnStatus = MS::kSuccess; return false; }

  unsigned int attributeCount(MStatus* ReturnStatus = nullptr) const;
  MObject attribute(unsigned int index, MStatus* ReturnStatus = nullptr) const;
  MObject attribute(const MString& attrName, MStatus* ReturnStatus = nullptr) const;
  bool hasAttribute(const MString& name, MStatus* ReturnStatus = nullptr) const;

  // Plugs by long or short attribute name ("attr", not element paths).
  MPlug findPlug(const MString& attrName, MStatus* ReturnStatus = nullptr) const;
  MPlug findPlug(const MString& attrName, bool wantNetworkedPlug, MStatus* ReturnStatus = nullptr) const;
  MPlug findPlug(const MObject& attr, bool wantNetworkedPlug, MStatus* ReturnStatus = nullptr) const;
  MPlug findPlug(const MObject& attr, MStatus* ReturnStatus = nullptr) const;
};
