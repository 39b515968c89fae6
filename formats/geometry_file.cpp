// Choosing a cache format by type or extension, and the steps around the
// format readers and writers.
#include "formats/geometry_file.h"

#include <cstring>

#include "core/file_utils.h"
#include "core/text_utils.h"
#include "modifiers/modify.h"

namespace {

constexpr int kMaxExtension = 16;  // an extension this long (dot included) is none

const char* ExtensionOf(const char* name) { return name ? std::strrchr(name, '.') : nullptr; }

// True when name and its zero fit a buffer of GWK_FILE_NAME_SIZE bytes with
// `extra` more characters.
bool NameFits(const char* name, size_t extra) {
  return std::strlen(name) + extra < (size_t)GWK_FILE_NAME_SIZE;
}

const char* ExtensionOfType(int32_t type) {
  switch (type) {
    case FT_QOM2_BIN:
    case FT_QOM2_ASC:
      return ".qom2";
    case FT_OBJ:
      return ".obj";
    case FT_REALFLOW_BIN:
      return ".bin";
    default:
      return ".gwk";
  }
}

// Save's choice by extension: the binary qoMesh2 body for ".qom2".
int32_t SaveTypeFromExtension(const char* name) {
  const char* ext = ExtensionOf(name);
  if (!ext) return FT_BY_EXTENSION;
  if (CompareNoCase(ext, ".qom2") == 0) return FT_QOM2_BIN;
  if (CompareNoCase(ext, ".obj") == 0) return FT_OBJ;
  if (CompareNoCase(ext, ".bin") == 0) return FT_REALFLOW_BIN;
  if (CompareNoCase(ext, ".gwk") == 0) return FT_GWK;
  return FT_BY_EXTENSION;
}

}  // namespace

int32_t GetFileTypeFromExtension(const char* name) {
  const char* ext = ExtensionOf(name);
  if (!ext || std::strlen(ext) >= (size_t)kMaxExtension) return FT_BY_EXTENSION;
  char low[kMaxExtension];
  std::strcpy(low, ext);
  ToLowerInPlace(low);
  if (std::strcmp(low, ".qom2") == 0) return FT_QOM2;
  if (std::strcmp(low, ".obj") == 0) return FT_OBJ;
  if (std::strcmp(low, ".bin") == 0) return FT_REALFLOW_BIN;
  if (std::strcmp(low, ".gwk") == 0) return FT_GWK;
  return FT_BY_EXTENSION;
}

int32_t FinishRead(GWKGeometry& g, int32_t code) {
  if (code == ERR_NONE) code = Modify_Clean(g, true, true, false);
  if (code != ERR_NONE) g.Clear();
  return code;
}

int32_t SetEmptyPositions(GWKGeometry& g, int32_t allocError) {
  if (GWKAlloc(&g.header, &g.vertPos, 0) != ERR_NONE) return allocError;
  g.numVert = 0;
  return ERR_NONE;
}

int32_t GWKGeometry::Load(const char* name, bool normals, bool motions, bool colours, bool uvws,
                          char* userColSel, char* userVecSel, char* userFltSel,
                          const char* objGroups, bool objGroupsExclude) {
  Clear();
  if (!name || !NameFits(name, 0)) return ERR_ILLEGAL_PARAM;
  std::strcpy(fileName, name);
  if (!FileExists(name)) return ERR_FILE_NOT_FOUND;

  int32_t code = ERR_UNKNOWN_FILE_EXTENSION;
  switch (GetFileTypeFromExtension(name)) {
    case FT_QOM2:
      code = ReadQom2(name, normals, motions, colours);
      break;
    case FT_OBJ:
      code = ReadObj(name, normals, uvws, objGroups, objGroupsExclude);
      break;
    case FT_REALFLOW_BIN:
      code = ReadRealFlowBin(name, motions, uvws);
      break;
    case FT_GWK:
      code = ReadGwk(name, normals, motions, colours, uvws, userColSel, userVecSel, userFltSel);
      break;
    default:
      break;
  }
  code = FinishRead(*this, code);
  // The readers start from a cleared geometry, which empties the name.
  std::strcpy(fileName, name);
  return code;
}

int32_t GWKGeometry::Save(const char* name, bool nameHasExtension, bool allowEmpty, int32_t type,
                          uint8_t normals, uint8_t motions, uint8_t colours, uint8_t uvws,
                          char* userColSel, char* userVecSel, char* userFltSel) {
  // Options whose data is missing are switched off.
  if (!polyNNrm) normals = 0;
  if (!vertMtn) motions = 0;
  if (!polyNCol) colours = 0;
  if (!polyNUvw) uvws = 0;

  if (!vertPos) {
    if (!allowEmpty) return ERR_SAVE_INVALID;
    // An empty file: positions present, no vertices, nothing else.
    GWKGeometry empty;
    int32_t code = SetEmptyPositions(empty, ERR_MEMORY);
    if (code == ERR_NONE)
      code = empty.Save(name, nameHasExtension, false, type, normals, motions, colours, uvws,
                        userColSel, userVecSel, userFltSel);
    empty.Clear();
    return code;
  }
  if (!name) return ERR_ILLEGAL_PARAM;

  if (type == FT_BY_EXTENSION && nameHasExtension) type = SaveTypeFromExtension(name);
  if (type == FT_QOM2) type = FT_QOM2_BIN;
  if (type < FT_QOM2_BIN || type > FT_GWK) return ERR_UNKNOWN_FILE_FORMAT;

  char path[GWK_FILE_NAME_SIZE];
  const char* ext = ExtensionOfType(type);
  if (!NameFits(name, nameHasExtension ? 0 : std::strlen(ext))) return ERR_ILLEGAL_PARAM;
  std::strcpy(path, name);
  if (!nameHasExtension) std::strcat(path, ext);

  switch (type) {
    case FT_QOM2_BIN:
    case FT_QOM2_ASC:
      return WriteQom2(path, type == FT_QOM2_BIN, normals != 0, motions != 0, colours != 0);
    case FT_OBJ:
      return WriteObj(path, normals, uvws);
    case FT_REALFLOW_BIN:
      return WriteRealFlowBin(path, motions != 0, uvws != 0);
    default:
      return WriteGwk(path, normals, motions, colours, uvws, userColSel, userVecSel, userFltSel);
  }
}
