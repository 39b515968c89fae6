// Function set of a polygon mesh (a mesh shape or mesh data). A mesh keeps
// normals per vertex, one colour set and one UV set with an id per corner.
#pragma once

#include <maya/MColor.h>
#include <maya/MColorArray.h>
#include <maya/MFloatArray.h>
#include <maya/MFloatPointArray.h>
#include <maya/MFnDagNode.h>
#include <maya/MIntArray.h>
#include <maya/MPointArray.h>
#include <maya/MSpace.h>
#include <maya/MVector.h>
#include <maya/MVectorArray.h>

class MDGModifier;

class MFnMesh : public MFnDagNode {
 public:
  enum MColorRepresentation { kAlpha = 1, kRGB = 3, kRGBA = 4 };
  MFnMesh() {}
  MFnMesh(const MObject& object, MStatus* ReturnStatus = nullptr);
  MFn::Type type() const override { return MFn::kMesh; }
  MStatus setObject(const MObject& object) override;

  // Checks that the counts sum to the connects and every index is in range.
  MObject create(int numVertices, int numPolygons, const MFloatPointArray& vertexArray,
                 const MIntArray& polygonCounts, const MIntArray& polygonConnects,
                 MObject parentOrOwner = MObject::kNullObj, MStatus* ReturnStatus = nullptr);
  int numVertices(MStatus* ReturnStatus = nullptr) const;
  int numPolygons(MStatus* ReturnStatus = nullptr) const;
  int numFaceVertices(MStatus* ReturnStatus = nullptr) const;
  int numNormals(MStatus* ReturnStatus = nullptr) const;
  int numUVs(MStatus* ReturnStatus = nullptr) const;
  int numColors(MStatus* ReturnStatus = nullptr) const;
  MStatus getPoints(MFloatPointArray& vertexArray, MSpace::Space space = MSpace::kObject) const;
  MStatus getPoints(MPointArray& vertexArray, MSpace::Space space = MSpace::kObject) const;
  MStatus getVertices(MIntArray& vertexCount, MIntArray& vertexList) const;
  // Fan triangles of every polygon: per polygon count, three vertices each.
  MStatus getTriangles(MIntArray& triangleCounts, MIntArray& triangleVertices) const;
  MStatus setVertexNormals(MVectorArray& normals, MIntArray& vertexList, MSpace::Space space = MSpace::kTransform);
  MStatus getVertexNormal(int vertexId, bool angleWeighted, MVector& normal,
                          MSpace::Space space = MSpace::kObject) const;
  MStatus getVertexNormal(int vertexId, MVector& normal, MSpace::Space space = MSpace::kObject) const;
  MStatus setVertexColors(MColorArray& colors, MIntArray& vertexList, MDGModifier* modifier = nullptr,
                          MColorRepresentation rep = kRGBA);
  MStatus getVertexColors(MColorArray& colors, const MString* colorSetName = nullptr,
                          const MColor* defaultUnsetColor = nullptr) const;
  MStatus setUVs(const MFloatArray& uArray, const MFloatArray& vArray, const MString* uvSet = nullptr);
  MStatus assignUVs(const MIntArray& uvCounts, const MIntArray& uvIds, const MString* uvSet = nullptr);
  MStatus getUVs(MFloatArray& uArray, MFloatArray& vArray, const MString* uvSet = nullptr) const;
  MStatus getAssignedUVs(MIntArray& uvCounts, MIntArray& uvIds, const MString* uvSet = nullptr) const;
};
