#pragma once
// Paths and null-safe wrappers around the buffered file streams with 64-bit offsets.
#include <cstdint>
#include <cstdio>

// Separator of the cache paths on this platform.
constexpr char PATH_SEPARATOR = '/';
// Longest path CreatePath accepts, NUL excluded; a longer one is refused.
constexpr int PATH_MAX_CHARS = 2047;

// Converts '/' to the platform's separator in place; on POSIX the separator is '/'
// and the text is returned unchanged. Null for null.
char* ToBackslashes(char* path);

// Creates every missing directory of path (with cutFileName, of the part before the
// last separator; a bare file name then needs nothing). True when the directory
// exists afterwards; false for null, a path longer than PATH_MAX_CHARS or a
// directory that cannot be created.
bool CreatePath(const char* path, bool cutFileName);

// True for a file that can be opened for reading; false for a directory.
bool FileExists(const char* name);

enum GWKSeekOrigin { GWK_SEEK_SET = 0, GWK_SEEK_CUR = 1, GWK_SEEK_END = 2 };

FILE* FileOpen(const char* name, const char* mode);
int FileClose(FILE* f);                                    // -1 for null
int FileSeek(FILE* f, int64_t offset, int origin);        // 0 on success; -1 for null
int64_t FileTell(FILE* f);                                 // -1 for null or failure
int64_t FileRead(void* buf, int64_t size, int64_t count, FILE* f);
int64_t FileWrite(const void* buf, int64_t size, int64_t count, FILE* f);
