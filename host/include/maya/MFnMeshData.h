// Mesh data objects: the parent of MFnMesh::create, carried by mesh plugs.
#pragma once

#include <maya/MFnData.h>
#include <maya/MMatrix.h>

class MFnMeshData : public MFnData {
 public:
  MFnMeshData() {}
  MFnMeshData(const MObject& object, MStatus* ReturnStatus = nullptr);
  MFn::Type type() const override { return MFn::kMeshData; }
  MObject create(MStatus* ReturnStatus = nullptr);
  MMatrix matrix(MStatus* ReturnStatus = nullptr) const;
  MStatus setMatrix(const MMatrix& matrix);
};
