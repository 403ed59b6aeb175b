// Fuzz target: arbitrary bytes opened by vips' qdxload, each level's header
// read, and the corners of every level it takes asked for as regions, from one
// thread. A sanitizer report, or an image that is not the level it claims to
// be, aborts.
#include <sys/mman.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qdx/geometry.h"
#include "vips/qdx_types.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "qdxload fuzz: %s\n", what);
  std::abort();
}

// The loader reads files by name: each input becomes a file in memory.
int memoryFile(const uint8_t* data, size_t size) {
  int descriptor = memfd_create("qdxload-fuzz", MFD_CLOEXEC);
  if (descriptor < 0) fail("no memory file");
  size_t written = 0;
  while (written < size) {
    ssize_t n = write(descriptor, data + written, size - written);
    if (n <= 0) fail("cannot write the memory file");
    written += size_t(n);
  }
  return descriptor;
}

// The top-left and bottom-right corners, at most 200 x 200 each: bounded work
// whatever size the header claims.
void readCorners(VipsImage* image) {
  VipsRegion* region = vips_region_new(image);
  int width = std::min(image->Xsize, 200);
  int height = std::min(image->Ysize, 200);
  VipsRect corners[] = {{0, 0, width, height}, {image->Xsize - width, image->Ysize - height, width, height}};
  for (VipsRect& corner : corners) {
    if (vips_region_prepare(region, &corner) != 0) break;  // a damaged tile: vips' error
  }
  g_object_unref(region);
}

// vips with the loader registered as the module registers it; no operation cache.
bool startVips() {
  if (VIPS_INIT("qdxload_fuzz")) fail("vips did not start");
  qdxLoadType();
  vips_cache_set_max(0);
  vips_concurrency_set(1);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = startVips();
  (void)started;
  int descriptor = memoryFile(data, size);
  std::string path = "/proc/self/fd/" + std::to_string(descriptor);
  for (int level = 0; level < kLevelCount; ++level) {
    VipsImage* image = nullptr;
    if (vips_call("qdxload", path.c_str(), &image, "level", level, nullptr) != 0) {
      vips_error_clear();
      continue;
    }
    if (image->Xsize < 1 || image->Ysize < 1 || image->Bands < 1 || image->Bands > 5) fail("an image of no level");
    readCorners(image);
    vips_error_clear();
    g_object_unref(image);
  }
  close(descriptor);
  return 0;
}
