// libFuzzer target of one cache file reader: the input becomes a scratch file
// with the extension QOM_FUZZ_EXT and is loaded with every option on. A reader
// must end with a code or a clean geometry and give back all it allocated.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "geometry/geometry.h"
#include "formats/geometry_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string name = "/tmp/qom_fuzz_" + std::to_string((long)getpid()) + QOM_FUZZ_EXT;
  FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) return 0;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  char col[1] = {1}, vec[2] = {1, 1}, flt[4] = {1, 1, 1, 1};
  GWKGeometry g;
  int32_t code = g.Load(name.c_str(), true, true, true, true, col, vec, flt, "a;b", false);
  if (code != 0 && g.vertPos) std::abort();
  g.Clear();
  if (g.header.used != 0) std::abort();
  return 0;
}
