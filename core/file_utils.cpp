#include "core/file_utils.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>

namespace {
bool Exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}
}  // namespace

char* ToBackslashes(char* path) {
  if (!path) return nullptr;
  for (char* p = path; *p; ++p)
    if (*p == '/') *p = PATH_SEPARATOR;
  return path;
}

bool CreatePath(const char* path, bool cutFileName) {
  if (!path) return false;
  if (!*path) return true;
  size_t len = std::strlen(path);
  if (len > (size_t)PATH_MAX_CHARS) return false;
  char buf[PATH_MAX_CHARS + 1];
  std::memcpy(buf, path, len + 1);
  ToBackslashes(buf);
  if (cutFileName) {
    char* last = std::strrchr(buf, PATH_SEPARATOR);
    if (!last) return true;  // a bare file name: nothing to create
    *last = 0;
    if (!*buf) return true;  // a file in the root directory
  }
  if (Exists(buf)) return true;

  char* scan = buf;
  if (buf[0] == PATH_SEPARATOR && buf[1] == PATH_SEPARATOR) {
    // Network path: the server and share are never tested or created.
    char* server = std::strchr(buf + 2, PATH_SEPARATOR);
    if (!server) return true;
    char* share = std::strchr(server + 1, PATH_SEPARATOR);
    if (!share) return true;
    scan = share;
  } else {
    // The root of an absolute path is not a directory to create.
    while (*scan == PATH_SEPARATOR) ++scan;
  }
  for (;;) {
    char* sep = std::strchr(scan + (*scan == PATH_SEPARATOR ? 1 : 0), PATH_SEPARATOR);
    if (sep) *sep = 0;
    if (!Exists(buf) && mkdir(buf, 0777) != 0 && errno != EEXIST) return false;
    if (!sep) return true;
    *sep = PATH_SEPARATOR;
    scan = sep;
  }
}

bool FileExists(const char* name) {
  if (!name) return false;
  // A directory opens for reading here but holds no file.
  struct stat st;
  if (stat(name, &st) == 0 && S_ISDIR(st.st_mode)) return false;
  FILE* f = std::fopen(name, "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

FILE* FileOpen(const char* name, const char* mode) {
  if (!name || !mode) return nullptr;
  return std::fopen(name, mode);
}

int FileClose(FILE* f) { return f ? std::fclose(f) : -1; }

int FileSeek(FILE* f, int64_t offset, int origin) {
  if (!f) return -1;
  int whence = origin == GWK_SEEK_CUR ? SEEK_CUR : origin == GWK_SEEK_END ? SEEK_END : SEEK_SET;
  return fseeko(f, (off_t)offset, whence);
}

int64_t FileTell(FILE* f) {
  if (!f) return -1;
  return (int64_t)ftello(f);
}

int64_t FileRead(void* buf, int64_t size, int64_t count, FILE* f) {
  if (!buf || !f || size <= 0 || count <= 0) return 0;
  return (int64_t)std::fread(buf, (size_t)size, (size_t)count, f);
}

int64_t FileWrite(const void* buf, int64_t size, int64_t count, FILE* f) {
  if (!buf || !f || size <= 0 || count <= 0) return 0;
  return (int64_t)std::fwrite(buf, (size_t)size, (size_t)count, f);
}
