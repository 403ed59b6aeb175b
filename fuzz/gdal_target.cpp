// Fuzz target: arbitrary bytes opened by the GDAL driver as GDAL opens a file,
// from its memory file system, and a bounded number of blocks of every band of
// every level read. A damaged file must end in GDAL's errors, never a crash.
#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_vsi.h>
#include <gdal.h>

#include <algorithm>
#include <cstdint>

extern "C" void GDALRegister_QDX();

namespace {

constexpr int kBlocksPerLevel = 24;  // a header may claim billions of tiles

void readSomeBlocks(GDALRasterBandH band) {
  int across = 0, down = 0;
  GDALGetBlockSize(band, &across, &down);
  int columns = (GDALGetRasterBandXSize(band) + across - 1) / across;
  int rows = (GDALGetRasterBandYSize(band) + down - 1) / down;
  static uint8_t block[128 * 128];
  int read = 0;
  for (int row = 0; row < rows && read < kBlocksPerLevel; ++row) {
    for (int column = 0; column < columns && read < kBlocksPerLevel; ++column, ++read) {
      CPLErr ignored = GDALReadBlock(band, column, row, block);  // a failing block is the point, not an end
      (void)ignored;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    CPLSetErrorHandler(CPLQuietErrorHandler);
    GDALRegister_QDX();
    return true;
  }();
  (void)registered;
  const char* path = "/vsimem/fuzz.qdx";
  VSIFCloseL(VSIFileFromMemBuffer(path, const_cast<uint8_t*>(data), size, FALSE));
  const char* const drivers[] = {"QDX", nullptr};
  GDALDatasetH dataset = GDALOpenEx(path, GDAL_OF_RASTER | GDAL_OF_READONLY, drivers, nullptr, nullptr);
  if (dataset != nullptr) {
    for (int b = 1; b <= GDALGetRasterCount(dataset); ++b) {
      GDALRasterBandH band = GDALGetRasterBand(dataset, b);
      readSomeBlocks(band);
      for (int o = 0; o < GDALGetOverviewCount(band); ++o) readSomeBlocks(GDALGetOverview(band, o));
    }
    GDALClose(dataset);
  }
  VSIUnlink(path);
  return 0;
}
