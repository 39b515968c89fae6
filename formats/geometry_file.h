#pragma once
// Cache file types and the helpers shared by the format readers and writers.
// Each format is one format_*.cpp (its GWKGeometry::Read* and Write*) and one row
// of the format table in geometry_file.cpp (types, extension, reader, writer).
//
// Load(name, normals, motions, colours, uvws, userColSel, userVecSel, userFltSel,
//      objGroups, objGroupsExclude): replaces the geometry by the file's content,
//   reader chosen by the extension; 0, 7 (null name or one of 2048 bytes or
//   more), 45 (no such file), 51 (unknown extension) or the reader's / clean's
//   code. fileName holds the name afterwards, also after a failure.
// Save(name, nameHasExtension, allowEmpty, type, normals, motions, colours, uvws,
//      selections): type is a GWKFileType; options 0 off, 1 per vertex, 2 per
//   node (GWK; OBJ takes any value above 1 as per node). Options whose data is
//   missing are switched off. 0, 7 (null or too long name), 50 (no type),
//   132 (no positions and allowEmpty off) or the writer's code.
// Selections: one byte per user array (1, 2 and 4 entries); 1 takes the array,
//   0 leaves it out, null none of that kind. Only GWK carries user data.
//
// Writers return 132 without positions, 133 when the file cannot be created and
// 135 when any write, the flush or the close fails (the partial file stays).
// Readers return 127 when the file cannot be opened; see each format's file.
#include <cstdint>

#include "geometry/geometry.h"

enum GWKFileType : int32_t {
  FT_BY_EXTENSION = -1,  // Save only: from the name's extension
  FT_QOM2 = 0,           // ".qom2"; Save writes the binary body
  FT_QOM2_BIN = 1,
  FT_QOM2_ASC = 2,
  FT_OBJ = 3,           // ".obj"
  FT_REALFLOW_BIN = 4,  // ".bin"
  FT_GWK = 5,           // ".gwk"
};

// GWKFileType of the text from the name's last '.' to its end, compared after
// lower-casing: 0, 3, 4 or 5; -1 for null, no '.', an extension of 16 characters
// or more (the dot included) or any other extension.
int32_t GetFileTypeFromExtension(const char* name);

// The library version written into the GWK and qoMesh2 headers (4.06 in OBJ).
constexpr int32_t GWK_FORMAT_VERSION = 4060;

// --- shared by the readers -------------------------------------------------

// Ends a read: on success the clean every reader runs (unused vertices and
// illegal polygons removed, zero-area ones kept) and its code; on failure, or
// when the clean fails, the geometry is cleared. Returns the final code.
int32_t FinishRead(GWKGeometry& g, int32_t code);

// A present but empty position array and zero vertices; 0 or allocError.
int32_t SetEmptyPositions(GWKGeometry& g, int32_t allocError);

// Every node gets the value of its vertex; a node whose vertex index is out of
// range gets T() (the final clean removes its polygon).
template <class T>
void SpreadToNodes(const GWKGeometry& g, int32_t numValues, const T* perVertex, T* perNode) {
  int64_t at = 0;
  for (int32_t p = 0; p < g.numPoly; ++p)
    for (int32_t k = 0; k < g.polyVNum[p]; ++k, ++at) {
      int32_t v = g.polyVInd[at];
      perNode[at] = (v >= 0 && v < numValues) ? perVertex[v] : T();
    }
}
