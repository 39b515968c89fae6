// The scene layer of the stand-in: the DAG (transforms, shapes, world matrices),
// the built-in node types with their per-node data, naming, and the helpers the
// geometry function sets and the script interpreter share.
#pragma once

#include "graph_internal.h"

#include <string>
#include <vector>

namespace standin {

// Per-particle data of a particle or nParticle shape: positions in world space
// (3 per particle), optional radius (1), velocity (3) and rgb (3); an empty
// optional array means the system has no such attribute.
struct ParticleExt : NodeExt {
  unsigned int count = 0;
  std::vector<double> pos, radius, vel, rgb;
};
// The members of a set node (initialShadingGroup), in the order added.
struct SetExt : NodeExt {
  std::vector<MObject> members;
};

// The node behind an object; null for a null object, an attribute or data.
NodeRec* NodeOf(const MObject& object);
// The data behind an object; null when it is not data.
DataObj* DataOf(const MObject& object);
// The plug attr (long or short name) of node, element index (-1: none); a
// plug with a null attr when the node has no such attribute.
PlugRef PlugByName(NodeRec* node, const char* attr, int index = -1);
// The evaluated value of that plug (null, with a failure status, when missing).
Value* EvalByName(NodeRec* node, const char* attr, int index, MStatus* status);

// DAG paths: "|a|b" from the world down; the partial path is the short name
// when unique, else the shortest unique suffix.
std::string FullPathOf(NodeRec* node);
std::string PartialPathOf(NodeRec* node);
// Every live DAG node whose path is matched by text (a name, a partial or full
// path, '*' patterns), then every matching non-DAG node, in creation order.
std::vector<NodeRec*> MatchNodes(const std::string& text);
// The world matrix of a DAG node (identity for other nodes).
MMatrix WorldMatrixOf(NodeRec* node);
// A transform's local matrix from translate, rotate (degrees, order xyz) and
// scale; the identity for other nodes.
MMatrix LocalMatrixOf(NodeRec* node);
bool IsShapeType(const TypeRec& type);

// Creates a node the way createNode does: a free name (name empty: after the
// type; taken: the next free number), a shape without parent gets a new
// transform, a DAG node with parent is placed under it.
NodeRec* CreateSceneNode(const std::string& typeName, const std::string& name, NodeRec* parent,
                         MStatus* status);
// Moves a DAG node under parent (null: the world) and rewires its parentMatrix.
MStatus Reparent(NodeRec* child, NodeRec* parent);

}  // namespace standin
