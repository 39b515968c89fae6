// The stand-in's scene interface for tests and tools: filling shapes with
// geometry, placing transforms, and extending the script interpreter.
#pragma once

#include <maya/MObject.h>
#include <maya/MStatus.h>

#include <string>
#include <vector>

namespace standin {

// Each fill takes a shape or a transform (then its first shape of the kind).
// Particles: positions in world space, 3 doubles each; radius (1 each),
// velocity and rgb (3 each) are optional: an empty array leaves the system
// without that attribute, a wrong size is kInvalidParameter.
MStatus FillParticles(const MObject& shape, const std::vector<double>& positions,
                      const std::vector<double>& radius = {}, const std::vector<double>& velocity = {},
                      const std::vector<double>& rgb = {});
// A mesh from vertex positions (3 floats each), polygon corner counts and the
// vertex of every corner; checked as MFnMesh::create checks.
MStatus FillMesh(const MObject& shape, const std::vector<float>& points, const std::vector<int>& counts,
                 const std::vector<int>& connects);
// A NURBS curve: cvs 3 doubles each, knots in the host's convention
// (numCVs + degree - 1 values).
MStatus FillCurve(const MObject& shape, int degree, const std::vector<double>& cvs,
                  const std::vector<double>& knots);
// Sets a transform's translate, rotate (degrees, order xyz) and scale.
MStatus SetTransform(const MObject& transform, const double translate[3], const double rotate[3],
                     const double scale[3]);

// The reason the last failing script command gave ("" after a success).
std::string LastCommandError();
// Adds a command to the script interpreter (after the built-in ones, before
// the registered plug-in commands). args are the words after the name; result
// is the command's result text.
typedef MStatus (*ScriptCommandFn)(const std::vector<std::string>& args, std::string& result, void* user);
void AddScriptCommand(const char* name, ScriptCommandFn fn, void* user = nullptr);

}  // namespace standin
