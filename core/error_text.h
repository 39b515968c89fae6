#pragma once
// The library's one error catalogue: every operation that can fail returns one of
// these int32 codes, 0 for success. ErrorText turns a code into a printable line.
#include <cstddef>
#include <cstdint>

// The names of the codes the library, the plug-in and the tests use; every code
// has exactly one name, written here and nowhere else. The other codes of the
// catalogue are not returned by this code base.
constexpr int32_t ERR_UNKNOWN = -1;  // no catalogue entry: reads "unknown error."
constexpr int32_t ERR_NONE = 0;
constexpr int32_t ERR_CANCELED = 2;  // the user cancelled; reported as a warning
constexpr int32_t ERR_INVALID_STATE = 6;
constexpr int32_t ERR_ILLEGAL_PARAM = 7;
constexpr int32_t ERR_ILLEGAL_COMBINATION = 8;
constexpr int32_t ERR_MEMORY = 10;      // an allocation failed
constexpr int32_t ERR_NEW_FAILED = 12;  // a new of a class returned null
constexpr int32_t ERR_UNKNOWN_DATA_TYPE = 14;
constexpr int32_t ERR_NOT_IMPLEMENTED = 17;
constexpr int32_t ERR_NULL_POINTER = 20;

// Files.
constexpr int32_t ERR_FILE_NOT_FOUND = 45;
constexpr int32_t ERR_FILE_READ = 47;
constexpr int32_t ERR_UNKNOWN_FILE_FORMAT = 50;
constexpr int32_t ERR_UNKNOWN_FILE_EXTENSION = 51;

// Grids.
constexpr int32_t ERR_UNSUPPORTED_BIT_DEPTH = 55;
constexpr int32_t ERR_RES_MISMATCH = 76;

// Derived geometry data. A failing derived-data accessor returns ERR_DYN_GET_FIRST
// + its place in the accessor list (_DynGetNumVertUsed = 0 ... _DynGetVertCol = 36);
// the message names the accessor ("the dynamic geometry function ...() failed.").
constexpr int32_t ERR_DYN_GEO = 87;
constexpr int32_t ERR_DYN_GET_FIRST = 88;
constexpr int32_t ERR_DYN_NUM_VERT_USED = ERR_DYN_GET_FIRST + 0;  // 88
constexpr int32_t ERR_DYN_NUM_VERT_UNUSED = 89;
constexpr int32_t ERR_DYN_NUM_POLY_ILLEGAL = 90;
constexpr int32_t ERR_DYN_NUM_POLY_TRIS = 91;
constexpr int32_t ERR_DYN_NUM_POLY_QUADS = 92;
constexpr int32_t ERR_DYN_NUM_POLY_FIVE_PLUS = 93;
constexpr int32_t ERR_DYN_NUM_POLY_TWO_MINUS = 94;
constexpr int32_t ERR_DYN_OCTREE = 95;
constexpr int32_t ERR_DYN_NUM_EDGES = 96;
constexpr int32_t ERR_DYN_EDGES = 97;
constexpr int32_t ERR_DYN_VERT_ADJ_EDGE_NUM = 98;
constexpr int32_t ERR_DYN_VERT_ADJ_EDGE_ARR = 99;
constexpr int32_t ERR_DYN_EDGE_ADJ_POLY_NUM = 100;
constexpr int32_t ERR_DYN_EDGE_ADJ_POLY_ARR = 101;
constexpr int32_t ERR_DYN_VERT_ADJ_VERT_NUM = 102;
constexpr int32_t ERR_DYN_VERT_ADJ_VERT_ARR = 103;
constexpr int32_t ERR_DYN_VERT_ADJ_POLY_NUM = 104;
constexpr int32_t ERR_DYN_VERT_ADJ_POLY_ARR = 105;
constexpr int32_t ERR_DYN_VERT_AVRG_DIST = 106;
constexpr int32_t ERR_DYN_NUM_VERT_BL = 107;
constexpr int32_t ERR_DYN_VERT_BL_INT_IDX = 108;
constexpr int32_t ERR_DYN_VERT_BL_VERT_IDX = 109;
constexpr int32_t ERR_DYN_NUM_VERT_I = 110;
constexpr int32_t ERR_DYN_VERT_IID = 111;
constexpr int32_t ERR_DYN_VERT_I_CTR = 112;
constexpr int32_t ERR_DYN_VERT_I_AREA = 113;
constexpr int32_t ERR_DYN_VERT_I_OCTREE = 114;
constexpr int32_t ERR_DYN_POLY_NODE_FLAGS = 115;
constexpr int32_t ERR_DYN_POLY_VIND_OFFSET = 116;
constexpr int32_t ERR_DYN_POLY_EIND = 117;
constexpr int32_t ERR_DYN_POLY_FLAGS = 118;
constexpr int32_t ERR_DYN_POLY_AREAS = 119;
constexpr int32_t ERR_DYN_POLY_CENTERS = 120;
constexpr int32_t ERR_DYN_POLY_NRM = 121;
constexpr int32_t ERR_DYN_VERT_NRM = 122;
constexpr int32_t ERR_DYN_VERT_UVW = 123;
constexpr int32_t ERR_DYN_VERT_COL = 124;

// Geometry: filling, loading and saving, polygons, generators, transfer, limits.
constexpr int32_t ERR_COUNT_MISMATCH = 125;       // a per-vertex array of the wrong length
constexpr int32_t ERR_NODE_COUNT_MISMATCH = 126;  // a per-node array of the wrong length
constexpr int32_t ERR_LOAD_OPEN = 127;
constexpr int32_t ERR_LOAD_MEMORY = 128;
constexpr int32_t ERR_LOAD_READ = 129;
constexpr int32_t ERR_LOAD_SEEK = 130;
constexpr int32_t ERR_LOAD_COUNT = 131;
constexpr int32_t ERR_SAVE_INVALID = 132;
constexpr int32_t ERR_SAVE_OPEN = 133;
constexpr int32_t ERR_SAVE_WRITE = 135;
constexpr int32_t ERR_ILLEGAL_POLYS = 137;
constexpr int32_t ERR_CORRUPT_POLY_DESC = 138;
constexpr int32_t ERR_SHAPE_UNSUPPORTED = 141;        // a type outside ParticleShapeType
constexpr int32_t ERR_SHAPE_REFERENCE_NULL = 142;     // Reference without a geometry
constexpr int32_t ERR_SHAPE_REFERENCE_INVALID = 143;  // referenced geometry without positions
constexpr int32_t ERR_ISLAND_COUNT_MISMATCH = 144;
constexpr int32_t ERR_VERTEX_COUNT_MISMATCH = 145;
constexpr int32_t ERR_TOO_MANY_POINTS = 146;        // a point total beyond int32
constexpr int32_t ERR_TOO_MANY_TRIANGLES = 148;     // more than 2^30 triangles
constexpr int32_t ERR_POLY_TOO_MANY_CORNERS = 149;  // a polygon would pass 255 corners

// Grids and their placement.
constexpr int32_t ERR_CELL_SIZE = 158;  // cell size not > 0
constexpr int32_t ERR_CELL_SIZES_DIFFER = 159;
constexpr int32_t ERR_GRID_RES_MISMATCH = 161;
constexpr int32_t ERR_GRID_BIT_DEPTH_MISMATCH = 162;
constexpr int32_t ERR_GRID_PLACEMENT_MISMATCH = 163;  // different bounds or cell sizes

// Octree, host calls, the meshing object.
constexpr int32_t ERR_OCTREE_INVALID = 190;
constexpr int32_t ERR_CLEAR_FAILED = 191;
constexpr int32_t ERR_HOST_CALL = 233;  // a call into the host application failed
constexpr int32_t ERR_MESHER_NOT_CHECKED = 234;

// Findings of GWKMesher::CheckAndFix, named after the PointInput array they concern:
// BAD = missing, too short or not finite (an error), LONG = longer than the
// positions (a warning).
constexpr int32_t ERR_MESHER_NO_LOG_FUNC = 235;
constexpr int32_t ERR_MESHER_BAD_POS = 236;
constexpr int32_t ERR_MESHER_BAD_RAD = 237;
constexpr int32_t ERR_MESHER_BAD_FOF = 238;
constexpr int32_t ERR_MESHER_BAD_TYP = 239;
constexpr int32_t ERR_MESHER_BAD_MOD = 240;
constexpr int32_t ERR_MESHER_BAD_ISO = 241;
constexpr int32_t ERR_MESHER_BAD_OPA = 242;
constexpr int32_t ERR_MESHER_BAD_VEL = 243;
constexpr int32_t ERR_MESHER_BAD_COL = 244;
constexpr int32_t ERR_MESHER_BAD_SCL = 245;
constexpr int32_t ERR_MESHER_BAD_ROT = 246;
constexpr int32_t ERR_MESHER_BAD_LFP = 247;
constexpr int32_t ERR_MESHER_BAD_MPP = 248;
constexpr int32_t ERR_MESHER_BAD_GID = 249;
constexpr int32_t ERR_MESHER_BAD_USR = 250;
constexpr int32_t ERR_MESHER_BAD_HLINE = 251;
constexpr int32_t ERR_MESHER_LONG_RAD = 252;
constexpr int32_t ERR_MESHER_LONG_FOF = 253;
constexpr int32_t ERR_MESHER_LONG_TYP = 254;
constexpr int32_t ERR_MESHER_LONG_MOD = 255;
constexpr int32_t ERR_MESHER_LONG_ISO = 256;
constexpr int32_t ERR_MESHER_LONG_OPA = 257;
constexpr int32_t ERR_MESHER_LONG_VEL = 258;
constexpr int32_t ERR_MESHER_LONG_COL = 259;
constexpr int32_t ERR_MESHER_LONG_SCL = 260;
constexpr int32_t ERR_MESHER_LONG_ROT = 261;
constexpr int32_t ERR_MESHER_LONG_LFP = 262;
constexpr int32_t ERR_MESHER_LONG_MPP = 263;
constexpr int32_t ERR_MESHER_LONG_GID = 264;
constexpr int32_t ERR_MESHER_LONG_USR = 265;
constexpr int32_t ERR_MESHER_SCL_ROT_SIZES = 266;     // scale and rotation counts differ
constexpr int32_t ERR_MESHER_PCA_DISABLED = 267;      // scales and rotations given
constexpr int32_t ERR_MESHER_BAD_LFP_VALUES = 268;    // illegal filament properties
constexpr int32_t ERR_MESHER_BAD_LF_DEFAULT = 269;    // illegal default filament property
constexpr int32_t ERR_MESHER_TILE_BORDER_SMALL = 273;
constexpr int32_t ERR_MESHER_TILE_BORDER_LARGE = 274;  // a performance warning

// Highest code of the catalogue; codes 0..ERROR_CODE_MAX have a message.
constexpr int32_t ERROR_CODE_MAX = 274;

// Buffer size that holds any ErrorText result with a prefix of up to 256
// characters: prefix + header (at most 19 characters for an int32) + longest
// message (133 characters) + NUL = 409.
constexpr size_t ERROR_TEXT_MAX = 512;

// The bare message of a code; "unknown error." for any code outside
// 0..ERROR_CODE_MAX, negative ones included. Never null; the text is static.
const char* ErrorMessage(int32_t code);

// Writes the header, then the message of `code`, into `buf` and returns `buf`.
// Header: prefix and withHeader -> "<prefix>error <code>: "; prefix only -> the
// prefix; withHeader only -> "error <code>: "; neither -> nothing. A null prefix
// counts as no prefix. The caller's buffer must hold ERROR_TEXT_MAX bytes (or the
// exact result); at most ERROR_TEXT_MAX bytes are written. Null buf -> null.
char* ErrorText(int32_t code, char* buf, bool withHeader, const char* prefix);

// As ErrorText, but writes at most `size` bytes including the NUL: the result is
// cut to fit and always NUL-terminated. Null buf or size 0 -> null, buf untouched.
char* ErrorTextN(int32_t code, char* buf, size_t size, bool withHeader, const char* prefix);
