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

// Load's and Save's options, handed on to the format's reader or writer.
struct LoadOptions {
  bool normals, motions, colours, uvws;
  char *userColSel, *userVecSel, *userFltSel;
  const char* objGroups;
  bool objGroupsExclude;
};
struct SaveOptions {
  int32_t type;
  uint8_t normals, motions, colours, uvws;
  char *userColSel, *userVecSel, *userFltSel;
};

// One row per cache format: the types it writes (first..last; the first is the
// one its extension names), its extension, its reader and its writer. A new
// format is its own format_*.cpp and one row here.
struct FileFormat {
  int32_t firstType, lastType;
  const char* extension;
  int32_t (*read)(GWKGeometry& g, const char* name, const LoadOptions& o);
  int32_t (*write)(GWKGeometry& g, const char* path, const SaveOptions& o);
};

const FileFormat kFormats[] = {
    // FT_QOM2 writes the binary body.
    {FT_QOM2, FT_QOM2_ASC, ".qom2",
     [](GWKGeometry& g, const char* name, const LoadOptions& o) {
       return g.ReadQom2(name, o.normals, o.motions, o.colours);
     },
     [](GWKGeometry& g, const char* path, const SaveOptions& o) {
       return g.WriteQom2(path, o.type != FT_QOM2_ASC, o.normals != 0, o.motions != 0,
                          o.colours != 0);
     }},
    {FT_OBJ, FT_OBJ, ".obj",
     [](GWKGeometry& g, const char* name, const LoadOptions& o) {
       return g.ReadObj(name, o.normals, o.uvws, o.objGroups, o.objGroupsExclude);
     },
     [](GWKGeometry& g, const char* path, const SaveOptions& o) {
       return g.WriteObj(path, o.normals, o.uvws);
     }},
    {FT_REALFLOW_BIN, FT_REALFLOW_BIN, ".bin",
     [](GWKGeometry& g, const char* name, const LoadOptions& o) {
       return g.ReadRealFlowBin(name, o.motions, o.uvws);
     },
     [](GWKGeometry& g, const char* path, const SaveOptions& o) {
       return g.WriteRealFlowBin(path, o.motions != 0, o.uvws != 0);
     }},
    {FT_GWK, FT_GWK, ".gwk",
     [](GWKGeometry& g, const char* name, const LoadOptions& o) {
       return g.ReadGwk(name, o.normals, o.motions, o.colours, o.uvws, o.userColSel, o.userVecSel,
                        o.userFltSel);
     },
     [](GWKGeometry& g, const char* path, const SaveOptions& o) {
       return g.WriteGwk(path, o.normals, o.motions, o.colours, o.uvws, o.userColSel, o.userVecSel,
                         o.userFltSel);
     }},
};

// The row that writes `type`; null for none.
const FileFormat* FormatOfType(int32_t type) {
  for (const FileFormat& f : kFormats)
    if (type >= f.firstType && type <= f.lastType) return &f;
  return nullptr;
}

// The row of the name's extension (compared after lower-casing); null for null,
// no '.', an extension of kMaxExtension characters or more or any other one.
const FileFormat* FormatOfName(const char* name) {
  const char* ext = ExtensionOf(name);
  if (!ext || std::strlen(ext) >= (size_t)kMaxExtension) return nullptr;
  char low[kMaxExtension];
  std::strcpy(low, ext);
  ToLowerInPlace(low);
  for (const FileFormat& f : kFormats)
    if (std::strcmp(low, f.extension) == 0) return &f;
  return nullptr;
}

}  // namespace

int32_t GetFileTypeFromExtension(const char* name) {
  const FileFormat* f = FormatOfName(name);
  return f ? f->firstType : FT_BY_EXTENSION;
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

  const FileFormat* format = FormatOfName(name);
  const LoadOptions options = {normals,    motions,   colours,         uvws, userColSel, userVecSel,
                               userFltSel, objGroups, objGroupsExclude};
  int32_t code = format ? format->read(*this, name, options) : ERR_UNKNOWN_FILE_EXTENSION;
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

  if (type == FT_BY_EXTENSION && nameHasExtension) type = GetFileTypeFromExtension(name);
  const FileFormat* format = FormatOfType(type);
  if (!format) return ERR_UNKNOWN_FILE_FORMAT;

  char path[GWK_FILE_NAME_SIZE];
  const char* ext = format->extension;
  if (!NameFits(name, nameHasExtension ? 0 : std::strlen(ext))) return ERR_ILLEGAL_PARAM;
  std::strcpy(path, name);
  if (!nameHasExtension) std::strcat(path, ext);

  const SaveOptions options = {type, normals,    motions,    colours,
                               uvws, userColSel, userVecSel, userFltSel};
  return format->write(*this, path, options);
}
