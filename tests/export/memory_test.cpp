// The export's live host memory stays within one band, whatever the height.
#include <gtest/gtest.h>

#include "export_fixture.h"

namespace {

using ExportMemory = ExportFixture;

int64_t directoryBytes(int32_t width, int32_t height) {
  int64_t tiles = 0;
  for (int32_t l = 0; l < 7; ++l) tiles += int64_t(((width >> l) + 127) / 128) * (((height >> l) + 127) / 128);
  return 4 * tiles;
}

bool grey(int32_t y, int32_t width, uint8_t* out) {
  for (int32_t i = 0; i < 3 * width; ++i) out[i] = static_cast<uint8_t>(y + i);
  return true;
}

// The band is held with its kind bytes, as it goes to the file; the reduced
// levels add one group of up to four raw records.
TEST_F(ExportMemory, PeakIsOneBandTheDirectoryFourPlanesAndOneRow) {
  setBitsPerPixel(32);  // RGB rows widened: the largest case
  const int32_t width = 300;
  for (int32_t height : {300, 20000}) {
    HostImageSource* source = host.newGeneratedSource(width, height, kPixelRgb, grey);
    ASSERT_EQ(agent->table->setSource(agent, source), kOk);
    release(source);
    host.resetPeak();
    std::vector<uint8_t> file;
    ASSERT_EQ(exportStored(&file), kOk);
    int64_t band = 4 * int64_t((width + 127) / 128) * 16385;
    int64_t bound = band + directoryBytes(width, height) + 4 * 16385 + 4 * width;
    EXPECT_LE(host.accounts().peakMemoryBytes, bound) << height;
    EXPECT_GE(host.accounts().peakMemoryBytes, band) << height;
  }
}

}  // namespace
