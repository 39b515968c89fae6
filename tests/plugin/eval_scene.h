// Scene set-up of the evaluation and gathering tests: the plug-in registered
// once, a fresh scene per test, a mesher node "m", input nodes wired to it and
// direct access to the mesher's data block.
#pragma once

#include <gtest/gtest.h>
#include <maya/MDataBlock.h>
#include <maya/MDoubleArray.h>
#include <maya/MFloatPointArray.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MFnNurbsCurve.h>
#include <maya/MFnNurbsCurveData.h>
#include <maya/MGlobal.h>
#include <maya/MIntArray.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MPointArray.h>
#include <qomhost/standin.h>
#include <qomhost/standin_scene.h>

#include <string>
#include <vector>

#include "mesher/mesher.h"
#include "plugin/eval_params.h"
#include "plugin/gather.h"
#include "plugin/qom5_node.h"

MStatus initializePlugin(MObject obj);

namespace evaltest {

class EvalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::ResetAll();
    bool registered = false;
    for (const standin::TypeInfo& t : standin::RegisteredTypes())
      if (t.name == "qoM5") registered = true;
    if (!registered) {
      MObject plugin;
      ASSERT_TRUE(initializePlugin(plugin));
    }
    Script("createNode qoM5 -n m");
    standin::ClearLog();
  }
  void TearDown() override {
    standin::ClearFaults();
    PointInput::Free(&points, &tracker);
  }

  static void Script(const std::string& text) {
    ASSERT_TRUE(MGlobal::executeCommand(text.c_str(), false, false)) << text;
  }
  static MPlug Plug(const char* node, const char* attr) {
    MFnDependencyNode fn(standin::FindNode(node));
    return fn.findPlug(attr, true);
  }
  static qoM5* Mesher() {
    MFnDependencyNode fn(standin::FindNode("m"));
    return static_cast<qoM5*>(fn.userNode());
  }
  // compute's reading of "m" for its outMesh.
  static MStatus Read(EvalParams& p) {
    qoM5* node = Mesher();
    MDataBlock data(node->standinNode());
    return ReadEvalParams(*node, Plug("m", "outMesh"), data, p);
  }
  // compute of "m" for outMesh, called as the host would.
  static MStatus Compute() {
    qoM5* node = Mesher();
    MDataBlock data(node->standinNode());
    return node->compute(Plug("m", "outMesh"), data);
  }
  // Reads "m" and gathers its inputs into `points`.
  int32_t GatherAll() {
    EvalParams p;
    EXPECT_TRUE(Read(p));
    PointInput::Free(&points, &tracker);
    return Gather(p, &tracker, &points);
  }

  // Input node `input` of type `type` wired to m.inObject[element].
  static void Input(const char* type, const char* input, int element) {
    Script(std::string("createNode ") + type + " -n " + input);
    Script(std::string("connectAttr ") + input + ".outObject m.inObject[" +
           std::to_string(element) + "]");
  }
  // A transform `t` with a locator shape, feeding a qoM5Null `input`.
  static void Locator(const char* t, const char* input, int element) {
    Script(std::string("createNode transform -n ") + t);
    Script(std::string("createNode locator -n ") + t + "Shape -p " + t);
    Input("qoM5Null", input, element);
    Script(std::string("connectAttr ") + t + "Shape.worldMatrix[0] " + input + ".inWorldMatrix");
  }
  // A transform `t` with a NURBS curve shape (given CVs, degree, host knots
  // 0..0, 1.., n..n), feeding a qoM5Curve `input`.
  static void Curve(const char* t, const char* input, int element, const MPointArray& cvs,
                    unsigned degree) {
    Script(std::string("createNode transform -n ") + t);
    Script(std::string("createNode nurbsCurve -n ") + t + "Shape -p " + t);
    MDoubleArray knots;
    int spans = (int)cvs.length() - (int)degree;
    for (unsigned i = 0; i < degree; ++i) knots.append(0.0);
    for (int i = 1; i < spans; ++i) knots.append((double)i);
    for (unsigned i = 0; i < degree; ++i) knots.append((double)spans);
    MFnNurbsCurveData dataFn;
    MObject data = dataFn.create();
    MFnNurbsCurve curveFn;
    MStatus st;
    curveFn.create(cvs, knots, degree, MFnNurbsCurve::kOpen, false, false, data, &st);
    ASSERT_TRUE(st);
    std::string shape = std::string(t) + "Shape";
    ASSERT_TRUE(Plug(shape.c_str(), "create").setMObject(data));
    Input("qoM5Curve", input, element);
    Script("connectAttr " + shape + ".worldSpace[0] " + input + ".inWorldSpace");
  }
  // A transform `t` with a mesh shape of the given polygons, feeding a
  // qoM5Polymesh `input`.
  static void Mesh(const char* t, const char* input, int element, const MFloatPointArray& pts,
                   const MIntArray& counts, const MIntArray& connects) {
    Script(std::string("createNode transform -n ") + t);
    Script(std::string("createNode mesh -n ") + t + "Shape -p " + t);
    MFnMeshData dataFn;
    MObject data = dataFn.create();
    MFnMesh meshFn;
    MStatus st;
    meshFn.create((int)pts.length(), (int)counts.length(), pts, counts, connects, data, &st);
    ASSERT_TRUE(st);
    std::string shape = std::string(t) + "Shape";
    ASSERT_TRUE(Plug(shape.c_str(), "inMesh").setMObject(data));
    Input("qoM5Polymesh", input, element);
    Script("connectAttr " + shape + ".worldMesh[0] " + input + ".inWorldMesh");
  }
  // A transform `t` with a particle shape (arrays as standin::FillParticles
  // takes them), feeding a qoM5Pointcloud `input`.
  static void Particles(const char* t, const char* input, int element,
                        const std::vector<double>& pos, const std::vector<double>& radius,
                        const std::vector<double>& vel, const std::vector<double>& rgb) {
    Script(std::string("createNode transform -n ") + t);
    Script(std::string("createNode particle -n ") + t + "Shape -p " + t);
    ASSERT_TRUE(standin::FillParticles(standin::FindNode(t), pos, radius, vel, rgb));
    Input("qoM5Pointcloud", input, element);
    Script(std::string("connectAttr ") + t + "Shape.count " + input + ".inCount");
  }
  // A unit square in the xz plane (two triangles' worth as one quad).
  static void Square(const char* t, const char* input, int element) {
    MFloatPointArray pts;
    pts.append(MFloatPoint(0, 0, 0));
    pts.append(MFloatPoint(1, 0, 0));
    pts.append(MFloatPoint(1, 0, 1));
    pts.append(MFloatPoint(0, 0, 1));
    MIntArray counts, connects;
    counts.append(4);
    for (int i : {0, 1, 2, 3}) connects.append(i);
    Mesh(t, input, element, pts, counts, connects);
  }

  GWKMemTracker tracker = GWKMemTrackerOn();
  PointInput points{};
};

}  // namespace evaltest
