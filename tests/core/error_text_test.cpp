#include "core/error_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

// --- Catalogue texts -------------------------------------------------------

struct MessageCase {
    int32_t code;
    const char* text;
};

// Samples from every group, copied from the catalogue by hand.
const MessageCase kMessageCases[] = {
    {0, "no error."},
    {1, "operation has been aborted."},
    {2, "canceled by user."},
    {5, "no data."},
    {10, "unable to (re)allocate memory."},
    {11, "unable to (re)allocate  memory, reached memory limit."},
    {20, "a pointer is equal NULL."},
    {28, "path not found."},
    {29, "Binary Alchemy SDK is not available."},
    {35, "unable to get number of frames (or number of frames less than 2)."},
    {41, "non-critical error detected."},
    {42, "this function does not support \"in place\""},
    {43, "corrupt/unknown filepath or fileformat."},
    {45, "unable to find or open file."},
    {52, "file extension contains upper case characters. Please use only lower case."},
    {54, "file format not yet implemented."},
    {55, "unsupported bit depth."},
    {59, "error while saving .sgi file: preparing the image failed."},
    {70, "error while saving .pic file: write error (disk full?)."},
    {75, "error while saving .exr file: unknown error."},
    {76, "the resolutions don't match."},
    {82, "the obstacle's bit depth is not equal 16 bit half float."},
    {86, "the resolution in z is not okay."},
    {87, "a dynamic geometry function failed."},
    {88, "the dynamic geometry function _DynGetNumVertUsed() failed."},
    {106, "the dynamic geometry function _DynGetVertAvrgDistToAdjVert() failed."},
    {122, "the dynamic geometry function _DynGetVertNrm() failed."},
    {124, "the dynamic geometry function _DynGetVertCol() failed."},
    {125, "count mismatch in geometry."},
    {131, "error while loading geometry: amount of user data (vertex colors / motion vectors / "
          "normal vectors) doesn't match number of vertices."},
    {138, "corrupt polygon description (does not match with vertices)."},
    {142, "particle shape reference (instance): pointer at GWKGeometry is NULL."},
    {148, "too many triangles (more than 1073741824)."},
    {152, "curve has too few control points."},
    {153, "empty user data name."},
    {157, "user data name not found."},
    {158, "illegal parameter value: cell size <= 0."},
    {163, "grid-mismatch (different Bis values)."},
    {164, "_baFluidData::_blob is full."},
    {166, "_baFluidData::_blob_withData::loadFromFile() failed."},
    {176, "vdb file: failed to get value in metadata."},
    {177, "net is not initialized (GWKNet::GWKNet() failed)."},
    {183, "SendTo() is only allowed with UPD."},
    {189, "failed to make a socket non-blocking."},
    {190, "octree is invalid."},
    {191, "Clear() failed."},
    {192, "unable to evaluate items (invalid image class)."},
    {208, "unable to get operator."},
    {209, "illegal or unsupported compound version."},
    {211, "parameter does not support the type 'number'."},
    {216, "parameter array size mismatch."},
    {217, "the Softimage XSI SDK is not available."},
    {230, "some ICE Data has the wrong context. Only per object, per point and per polygon node "
          "are supported."},
    {233, "a Maya function failed (its return value was != MS::kSuccess)."},
    {234, "GWKMesher: the member function Check() was not called or did not return true!"},
    {251, "GWKMesher: corrupt or illegal hline array."},
    {265, "GWKMesher: one or more user data arrays are larger than the position array."},
    {267, "GWKMesher: scale and rotation arrays already present => disabling PCA."},
    {274, "GWKMesher: performance warning: very large tile border (relative to the tile size)."},
};

TEST(ErrorMessage, CatalogueTexts) {
    for (const MessageCase& c : kMessageCases) {
        EXPECT_STREQ(ErrorMessage(c.code), c.text) << "code " << c.code;
    }
}

// Codes without a catalogue entry, including the unassigned 3 and 4 and the
// extremes that an unsigned-compare slip or a signed index would get wrong.
TEST(ErrorMessage, CodesOutsideTheCatalogueAreUnknown) {
    const int32_t codes[] = {3, 4, 275, 276, 1000, INT32_MAX, -1, -2, -274, INT32_MIN};
    for (int32_t code : codes) {
        EXPECT_STREQ(ErrorMessage(code), "unknown error.") << "code " << code;
    }
}

// Codes 88..124 name the accessor that failed, in the order of the accessor list.
TEST(ErrorMessage, DerivedDataAccessorsInListOrder) {
    const char* const accessors[] = {
        "_DynGetNumVertUsed",    "_DynGetNumVertUnused",   "_DynGetNumPolyIllegal",
        "_DynGetNumPolyTris",    "_DynGetNumPolyQuads",    "_DynGetNumPolyFivePlus",
        "_DynGetNumPolyTwoMinus", "_DynGetOctree",         "_DynGetNumEdges",
        "_DynGetEdges",          "_DynGetVertAdjEdgeNum",  "_DynGetVertAdjEdgeArr",
        "_DynGetEdgeAdjPolyNum", "_DynGetEdgeAdjPolyArr",  "_DynGetVertAdjVertNum",
        "_DynGetVertAdjVertArr", "_DynGetVertAdjPolyNum",  "_DynGetVertAdjPolyArr",
        "_DynGetVertAvrgDistToAdjVert", "_DynGetNumVertBL", "_DynGetVertBLIntIdx",
        "_DynGetVertBLVertIdx",  "_DynGetNumVertI",        "_DynGetVertIID",
        "_DynGetVertICtr",       "_DynGetVertIArea",       "_DynGetVertIOctree",
        "_DynGetPolyNodeFlags",  "_DynGetPolyVIndOffset",  "_DynGetPolyEInd",
        "_DynGetPolyFlags",      "_DynGetPolyAreas",       "_DynGetPolyCenters",
        "_DynGetPolyNrm",        "_DynGetVertNrm",         "_DynGetVertUvw",
        "_DynGetVertCol",
    };
    constexpr int32_t count = sizeof(accessors) / sizeof(accessors[0]);
    static_assert(count == 37, "codes 88..124");
    for (int32_t i = 0; i < count; ++i) {
        const std::string expected =
            std::string("the dynamic geometry function ") + accessors[i] + "() failed.";
        EXPECT_EQ(ErrorMessage(ERR_DYN_GET_FIRST + i), expected) << "place " << i;
    }
    // The accessor codes end where the geometry group begins.
    EXPECT_STREQ(ErrorMessage(ERR_DYN_GET_FIRST + count), "count mismatch in geometry.");
}

// The named constants must carry the catalogue's codes; the message pins each one.
TEST(ErrorMessage, SymbolicNames) {
    const MessageCase named[] = {
        {ERR_NONE, "no error."},
        {ERR_CANCELED, "canceled by user."},
        {ERR_INVALID_STATE, "class is in an invalid state."},
        {ERR_ILLEGAL_PARAM, "illegal parameter value."},
        {ERR_ILLEGAL_COMBINATION, "illegal combination of parameters."},
        {ERR_MEMORY, "unable to (re)allocate memory."},
        {ERR_UNKNOWN_DATA_TYPE, "unknown data type."},
        {ERR_NULL_POINTER, "a pointer is equal NULL."},
        {ERR_FILE_NOT_FOUND, "unable to find or open file."},
        {ERR_UNKNOWN_FILE_FORMAT, "unknown file format."},
        {ERR_UNKNOWN_FILE_EXTENSION, "unknown file extension."},
        {ERR_DYN_GEO, "a dynamic geometry function failed."},
        {ERR_DYN_GET_FIRST, "the dynamic geometry function _DynGetNumVertUsed() failed."},
        {ERR_ILLEGAL_POLYS, "geometry has illegal polygons."},
        {ERR_CORRUPT_POLY_DESC, "corrupt polygon description (does not match with vertices)."},
        {ERR_OCTREE_INVALID, "octree is invalid."},
        {ERR_CLEAR_FAILED, "Clear() failed."},
        {ERR_UNKNOWN, "unknown error."},
        {ERR_NEW_FAILED, "creating a class via new failed."},
        {ERR_NOT_IMPLEMENTED, "not yet implemented."},
        {ERR_FILE_READ, "read error."},
        {ERR_UNSUPPORTED_BIT_DEPTH, "unsupported bit depth."},
        {ERR_RES_MISMATCH, "the resolutions don't match."},
        {ERR_DYN_OCTREE, "the dynamic geometry function _DynGetOctree() failed."},
        {ERR_DYN_VERT_COL, "the dynamic geometry function _DynGetVertCol() failed."},
        {ERR_COUNT_MISMATCH, "count mismatch in geometry."},
        {ERR_NODE_COUNT_MISMATCH, "node count mismatch in geometry."},
        {ERR_LOAD_OPEN, "error while loading geometry: cannot open file."},
        {ERR_LOAD_MEMORY, "error while loading geometry: memory problem."},
        {ERR_LOAD_READ, "error while loading geometry: read error."},
        {ERR_LOAD_SEEK, "error while loading geometry: seek error."},
        {ERR_SAVE_INVALID, "geometry is not valid and therefore cannot be saved."},
        {ERR_SAVE_OPEN, "error while saving geometry: cannot open file."},
        {ERR_SAVE_WRITE, "error while saving geometry: write error (disk full?)."},
        {ERR_SHAPE_UNSUPPORTED, "unsupported particle shape."},
        {ERR_SHAPE_REFERENCE_INVALID, "particle shape reference (instance): GWKGeometry is invalid."},
        {ERR_ISLAND_COUNT_MISMATCH, "vertex islands count mismatch."},
        {ERR_VERTEX_COUNT_MISMATCH, "vertex count mismatch."},
        {ERR_TOO_MANY_POINTS, "too many points."},
        {ERR_TOO_MANY_TRIANGLES, "too many triangles (more than 1073741824)."},
        {ERR_POLY_TOO_MANY_CORNERS, "a polygon has more than 255 vertices."},
        {ERR_CELL_SIZE, "illegal parameter value: cell size <= 0."},
        {ERR_CELL_SIZES_DIFFER, "cell sizes don't match."},
        {ERR_GRID_RES_MISMATCH, "grid-mismatch (different resolutions)."},
        {ERR_GRID_BIT_DEPTH_MISMATCH, "grid-mismatch (different bit depths)."},
        {ERR_GRID_PLACEMENT_MISMATCH, "grid-mismatch (different Bis values)."},
        {ERR_MESHER_NOT_CHECKED,
         "GWKMesher: the member function Check() was not called or did not return true!"},
        {ERR_MESHER_NO_LOG_FUNC, "GWKMesher: one or more pointers at log functions are NULL."},
        {ERR_MESHER_BAD_POS, "GWKMesher: corrupt, illegal or missing position array."},
        {ERR_MESHER_BAD_HLINE, "GWKMesher: corrupt or illegal hline array."},
        {ERR_MESHER_LONG_RAD, "GWKMesher: the radius array is larger than the position array."},
        {ERR_MESHER_LONG_USR,
         "GWKMesher: one or more user data arrays are larger than the position array."},
        {ERR_MESHER_BAD_LF_DEFAULT,
         "GWKMesher: the default liquid filament property has one or more illegal values."},
        {ERR_MESHER_TILE_BORDER_SMALL, "GWKMesher: the tile border is too small."},
    };
    for (const MessageCase& c : named) {
        EXPECT_STREQ(ErrorMessage(c.code), c.text) << "code " << c.code;
    }
    EXPECT_EQ(ERR_NONE, 0);
    EXPECT_EQ(ERR_CANCELED, 2);
    EXPECT_EQ(ERROR_CODE_MAX, 274);
}

// Shape of every entry: one line of plain text ending in a full stop, apart
// from 42 (closing quote) and 234 (exclamation mark); no placeholders.
TEST(ErrorMessage, EveryEntryIsOneTerminatedLine) {
    size_t longest = 0;
    int32_t longestCode = -1;
    for (int32_t code = 0; code <= ERROR_CODE_MAX; ++code) {
        const char* m = ErrorMessage(code);
        ASSERT_NE(m, nullptr) << "code " << code;
        const size_t len = std::strlen(m);
        ASSERT_GT(len, 0u) << "code " << code;
        char expectedLast = '.';
        if (code == 42) expectedLast = '"';
        if (code == 234) expectedLast = '!';
        EXPECT_EQ(m[len - 1], expectedLast) << "code " << code << ": " << m;
        EXPECT_NE(m[0], ' ') << "code " << code;
        EXPECT_EQ(std::strchr(m, '%'), nullptr) << "code " << code;
        for (size_t i = 0; i < len; ++i) {
            EXPECT_TRUE(m[i] >= 0x20 && m[i] < 0x7f) << "code " << code << " byte " << i;
        }
        if (len > longest) {
            longest = len;
            longestCode = code;
        }
    }
    EXPECT_EQ(longestCode, 131);
    EXPECT_EQ(longest, 133u);
    EXPECT_EQ(std::strlen(ErrorMessage(131)), 133u);
}

// --- ErrorText: header forms ------------------------------------------------

struct TextCase {
    int32_t code;
    bool withHeader;
    const char* prefix;
    const char* expected;
};

const TextCase kTextCases[] = {
    // prefix and header, as the host plug-in prints
    {45, true, "[qoM5] ", "[qoM5] error 45: unable to find or open file."},
    {2, true, "[qoM5] ", "[qoM5] error 2: canceled by user."},
    {275, true, "[qoM5] ", "[qoM5] error 275: unknown error."},
    // header only
    {0, true, nullptr, "error 0: no error."},
    {-1, true, nullptr, "error -1: unknown error."},
    {122, true, nullptr, "error 122: the dynamic geometry function _DynGetVertNrm() failed."},
    {275, true, nullptr, "error 275: unknown error."},
    {INT32_MIN, true, nullptr, "error -2147483648: unknown error."},
    {INT32_MAX, true, nullptr, "error 2147483647: unknown error."},
    {11, true, nullptr, "error 11: unable to (re)allocate  memory, reached memory limit."},
    {42, true, nullptr, "error 42: this function does not support \"in place\""},
    {274, true, nullptr,
     "error 274: GWKMesher: performance warning: very large tile border (relative to the tile "
     "size)."},
    // prefix only: copied in front with nothing between
    {45, false, "[qoM5] ", "[qoM5] unable to find or open file."},
    {7, false, "x", "xillegal parameter value."},
    // an empty prefix is a prefix all the same
    {7, true, "", "error 7: illegal parameter value."},
    {7, false, "", "illegal parameter value."},
    // neither
    {2, false, nullptr, "canceled by user."},
    {0, false, nullptr, "no error."},
    {-1, false, nullptr, "unknown error."},
    // a '%' in the prefix is text, not a format
    {5, true, "%s%d ", "%s%d error 5: no data."},
    {5, false, "50%% ", "50%% no data."},
};

TEST(ErrorText, HeaderForms) {
    for (const TextCase& c : kTextCases) {
        char buf[ERROR_TEXT_MAX];
        std::memset(buf, 'X', sizeof(buf));
        EXPECT_EQ(ErrorText(c.code, buf, c.withHeader, c.prefix), buf);
        EXPECT_STREQ(buf, c.expected)
            << "code " << c.code << " header " << c.withHeader << " prefix "
            << (c.prefix ? c.prefix : "(null)");
    }
}

TEST(ErrorText, BoundedFormMatchesWhenItFits) {
    for (const TextCase& c : kTextCases) {
        const size_t need = std::strlen(c.expected) + 1;
        char buf[ERROR_TEXT_MAX];
        EXPECT_EQ(ErrorTextN(c.code, buf, need, c.withHeader, c.prefix), buf);
        EXPECT_STREQ(buf, c.expected) << "code " << c.code;
    }
}

// Whatever stood in the buffer before is overwritten, not appended to.
TEST(ErrorText, OverwritesPreviousContents) {
    char buf[ERROR_TEXT_MAX];
    ErrorText(131, buf, true, "[qoM5] ");
    ErrorText(0, buf, false, nullptr);
    EXPECT_STREQ(buf, "no error.");
}

TEST(ErrorText, NullBufferOrZeroSize) {
    EXPECT_EQ(ErrorText(45, nullptr, true, "[qoM5] "), nullptr);
    EXPECT_EQ(ErrorText(0, nullptr, false, nullptr), nullptr);
    EXPECT_EQ(ErrorTextN(45, nullptr, 64, true, "[qoM5] "), nullptr);

    char buf[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(ErrorTextN(45, buf, 0, true, "[qoM5] "), nullptr);
    EXPECT_EQ(std::memcmp(buf, "abcd", 4), 0);
}

// ERROR_TEXT_MAX holds the worst case it promises: a 256-character prefix, the
// widest header (19 characters) and the longest message, plus the NUL.
TEST(ErrorText, MaxBufferHoldsWorstCase) {
    ASSERT_EQ(std::strlen("error -2147483648: "), 19u);
    EXPECT_LE(256u + 19u + std::strlen(ErrorMessage(131)) + 1u, ERROR_TEXT_MAX);

    const std::string prefix(256, 'p');
    char buf[ERROR_TEXT_MAX];
    EXPECT_EQ(ErrorText(131, buf, true, prefix.c_str()), buf);
    EXPECT_EQ(std::string(buf), prefix + "error 131: " + ErrorMessage(131));
    EXPECT_EQ(ErrorText(INT32_MIN, buf, true, prefix.c_str()), buf);
    EXPECT_EQ(std::string(buf), prefix + "error -2147483648: unknown error.");
}

// The unbounded form still stops at ERROR_TEXT_MAX bytes for an oversized prefix.
TEST(ErrorText, UnboundedFormStopsAtMax) {
    const std::string prefix(ERROR_TEXT_MAX + 100, 'p');
    const size_t canary = 32;
    char buf[ERROR_TEXT_MAX + canary];
    std::memset(buf, '#', sizeof(buf));
    ErrorText(45, buf, true, prefix.c_str());
    EXPECT_EQ(std::strlen(buf), ERROR_TEXT_MAX - 1);
    for (size_t i = ERROR_TEXT_MAX; i < sizeof(buf); ++i) EXPECT_EQ(buf[i], '#') << "byte " << i;
}

// --- ErrorTextN: truncation ----------------------------------------------

// Every size from 1 to past the full length: the result is the leading size-1
// bytes of the full text, NUL-terminated, and nothing past `size` is touched.
TEST(ErrorTextN, TruncatesAtEverySize) {
    const TextCase cases[] = {
        {45, true, "[qoM5] ", "[qoM5] error 45: unable to find or open file."},
        {-1, true, nullptr, "error -1: unknown error."},
        {45, false, "[qoM5] ", "[qoM5] unable to find or open file."},
        {2, false, nullptr, "canceled by user."},
        {11, true, nullptr, "error 11: unable to (re)allocate  memory, reached memory limit."},
    };
    const size_t canary = 16;
    for (const TextCase& c : cases) {
        const std::string full = c.expected;
        for (size_t size = 1; size <= full.size() + 3; ++size) {
            char buf[256];
            ASSERT_LE(size + canary, sizeof(buf));
            std::memset(buf, '#', sizeof(buf));
            EXPECT_EQ(ErrorTextN(c.code, buf, size, c.withHeader, c.prefix), buf);

            const size_t keep = size - 1 < full.size() ? size - 1 : full.size();
            EXPECT_EQ(std::string(buf), full.substr(0, keep))
                << "code " << c.code << " size " << size;
            for (size_t i = size; i < size + canary; ++i) {
                EXPECT_EQ(buf[i], '#') << "code " << c.code << " size " << size << " byte " << i;
            }
        }
    }
}

}  // namespace
