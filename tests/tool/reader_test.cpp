// The row readers, through openImageReader: every layout and encoding comes
// out as 8-bit rows of the layout the reader reports.
#include <gtest/gtest.h>

#include <string>

#include "image_fixtures.h"

#include "tool_runner.h"

#if defined(QDX_TOOL_IMAGE_LIBRARIES)
#include <tiffio.h>
#endif

namespace {

// A header in text, then the samples.
std::vector<uint8_t> pnmFile(const std::string& header, const std::vector<uint8_t>& samples) {
  // The header's text is copied without a terminating zero, so it must itself end in the one
  // white-space byte that separates it from the samples.
  std::vector<uint8_t> file(header.begin(), header.end());
  file.insert(file.end(), samples.begin(), samples.end());
  return file;
}

TEST(PnmReaderTest, SamplesOfEveryMaxvalComeOutAsEightBits) {
  // Samples of two bytes have the high byte first. At maxval 65535, 0x12FF gives 0x12, where
  // rounding would give 0x13. At maxval 1023, 0x0200 is 512, and 512 * 255 / 1023 = 127.6 becomes
  // 128; 0xFFFF is cut to 1023 and gives 255. At maxval 15, 8 becomes 136.
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    Layout layout;
    std::vector<uint8_t> pixels;
  } cases[] = {
      // 16-bit samples keep their high byte, whatever the low one holds.
      {"P6 maxval 65535", pnmFile("P6\n2 1\n65535\n", {0x12, 0xFF, 0x00, 0x01, 0xFF, 0xFF,
                                                                                0x80, 0x00, 0x7F, 0xFF, 0x01, 0x00}),
       Layout::Rgb, {0x12, 0x00, 0xFF, 0x80, 0x7F, 0x01}},
      // Other maxvals scale to 255, rounded; a sample above maxval is taken as maxval.
      {"P5 maxval 1023", pnmFile("P5 4 1 1023 ", {0x03, 0xFF, 0x02, 0x00, 0x00, 0x00, 0xFF, 0xFF}),
       Layout::Grey, {255, 128, 0, 255}},
      {"P5 maxval 15", pnmFile("P5\n# comment\n3 1\n15\n", {15, 1, 8}), Layout::Grey, {255, 17, 136}},
      // A comment may stand wherever white space may: right after a number too, the maxval's included.
      {"P6 comments after numbers", pnmFile("P6\n1#wide\n 1# high\n255#max\n", {1, 2, 3}), Layout::Rgb, {1, 2, 3}},
      {"P7 grey-alpha", pnmFile("P7\nWIDTH 1\nHEIGHT 2\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n", {1, 2, 3, 4}),
       Layout::GreyAlpha, {1, 2, 3, 4}},
  };
  std::string folder = testFolder();
  for (const Case& c : cases) {
    std::string path = folder + "/in.pnm";
    writeBytes(path, c.file);
    Raster raster;
    std::string error;
    ASSERT_TRUE(readThroughReader(path, ReadOptions(), &raster, &error)) << c.name << ": " << error;
    EXPECT_EQ(c.layout, raster.layout) << c.name;
    EXPECT_EQ(c.pixels, raster.pixels) << c.name;
  }
}

#if defined(QDX_TOOL_IMAGE_LIBRARIES)

// A gradient in the stored form of `page`'s layout, 8 bits.
std::vector<uint8_t> storedGradient(uint32_t width, uint32_t height, uint16_t samples) {
  // Any count but 1 and 3 falls through to Rgba, so 2 would yield four bytes a pixel instead of
  // two.
  return sampleRaster(int32_t(width), int32_t(height),
                      samples == 1 ? Layout::Grey : samples == 3 ? Layout::Rgb : Layout::Rgba)
      .pixels;
}

TEST(TiffReaderTest, StripsTilesSixteenBitsPaletteAndMinIsWhite) {
  struct Case {
    const char* name;
    TiffPage page;
    Layout layout;
    std::vector<uint8_t> pixels;  // expected
  };
  std::vector<Case> cases;
  {
    // By the case's name a strip holds 3 rows: 11 rows then make three full strips and a last one
    // of 2.
    TiffPage page{37, 11, 8, 3, PHOTOMETRIC_RGB, 0, 0, COMPRESSION_LZW, {}, storedGradient(37, 11, 3)};
    cases.push_back({"strips of 3 rows, LZW", page, Layout::Rgb, page.stored});
  }
  {
    // 40 x 35 in 16 x 16 tiles: the last column and row of tiles overhang.
    TiffPage page{40, 35, 8, 4, PHOTOMETRIC_RGB, EXTRASAMPLE_UNASSALPHA, 16, COMPRESSION_NONE, {}, storedGradient(40, 35, 4)};
    // Three by three tiles cover 48 x 48 pixels, so 8 columns and 13 rows of padding must stay out
    // of the rows.
    cases.push_back({"tiles overhanging both edges", page, Layout::Rgba, page.stored});
  }
  {
    std::vector<uint8_t> expected = storedGradient(20, 18, 1);
    TiffPage page{20, 18, 16, 1, PHOTOMETRIC_MINISBLACK, 0, 16, COMPRESSION_ADOBE_DEFLATE, {}, {}};
    for (size_t i = 0; i < expected.size(); ++i) {
      // With 37 odd, the low byte runs through all 256 values over these 360 samples. At i = 2 it
      // is 74, or 0x4A: an expected 0x40 is stored as 0x404A, bytes 4A 40.
      uint16_t sample = uint16_t(expected[i] << 8 | (i * 37 & 0xFF));  // the low byte must not count
      page.stored.push_back(uint8_t(sample)), page.stored.push_back(uint8_t(sample >> 8));  // native order
    }
    cases.push_back({"16-bit grey in tiles, deflate", page, Layout::Grey, expected});
  }
  {
    std::vector<uint8_t> expected = storedGradient(9, 5, 3);
    TiffPage page{9, 5, 16, 3, PHOTOMETRIC_RGB, 0, 0, COMPRESSION_NONE, {}, {}};
    // 0xA5 is the low byte here. A value of 0 becomes the sample 165, which scaling with rounding
    // would turn into 1; keeping the high byte gives 0.
    for (uint8_t value : expected) page.stored.push_back(0xA5), page.stored.push_back(value);
    cases.push_back({"16-bit RGB", page, Layout::Rgb, expected});
  }
  {
    // A TIFF colormap holds all the reds, then all the greens, then all the blues, as 16-bit
    // entries; hence the offsets 256 and 512 below. Index 254 has the entries 0xFEFF, 0x0100 and
    // 0x7F80, which come out as 254, 1 and 127.
    TiffPage page{6, 2, 8, 1, PHOTOMETRIC_PALETTE, 0, 0, COMPRESSION_PACKBITS, std::vector<uint16_t>(3 * 256), {}};
    for (int i = 0; i < 256; ++i) {
      page.colormap[size_t(i)] = uint16_t(i << 8 | 0xFF);
      page.colormap[256 + size_t(i)] = uint16_t((255 - i) << 8);
      page.colormap[512 + size_t(i)] = uint16_t((i / 2) << 8 | 0x80);
    }
    // The first row has no repeats and the second is one run of six, so PackBits meets both a
    // literal stretch and a run.
    page.stored = {0, 1, 2, 3, 254, 255, 10, 10, 10, 10, 10, 10};
    std::vector<uint8_t> expected;
    for (uint8_t index : page.stored) expected.insert(expected.end(), {index, uint8_t(255 - index), uint8_t(index / 2)});
    cases.push_back({"8-bit palette", page, Layout::Rgb, expected});
  }
  {
    // Two indices to a byte, high half first: 0, 1, 2, 15, 3. The sixth half byte is padding and
    // must not become a pixel.
    TiffPage page{5, 1, 4, 1, PHOTOMETRIC_PALETTE, 0, 0, COMPRESSION_NONE, std::vector<uint16_t>(3 * 16), {0x01, 0x2F, 0x30}};
    // Multiplying by 0x1111 repeats the digit: entry 2 is 0x2222 in all three planes and comes out
    // as the grey 0x22.
    for (int i = 0; i < 16; ++i) page.colormap[size_t(i)] = page.colormap[16 + size_t(i)] = page.colormap[32 + size_t(i)] = uint16_t(i * 0x1111);
    cases.push_back({"4-bit palette, packed", page, Layout::Rgb,
                     {0x00, 0x00, 0x00, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0xFF, 0xFF, 0xFF, 0x33, 0x33, 0x33}});
  }
  {
    // Bits are taken from the high end: 0xA0 gives 1,0,1,0,0,0,0,0 and 0x40 gives 0,1 before six
    // bits of padding. Since 0 means white, each 0 becomes 255 and each 1 becomes 0.
    TiffPage page{10, 1, 1, 1, PHOTOMETRIC_MINISWHITE, 0, 0, COMPRESSION_NONE, {}, {0xA0, 0x40}};
    cases.push_back({"1-bit min-is-white", page, Layout::Grey, {0, 255, 0, 255, 255, 255, 255, 255, 255, 0}});
  }
  std::string folder = testFolder();
  for (const Case& c : cases) {
    std::string path = folder + "/in.tif";
    writeTiffPages(path, {c.page});
    Raster raster;
    std::string error;
    ASSERT_TRUE(readThroughReader(path, ReadOptions(), &raster, &error)) << c.name << ": " << error;
    EXPECT_EQ(c.layout, raster.layout) << c.name;
    // The pixels are one flat run of bytes that would compare equal at another width, so the width
    // has its own check.
    EXPECT_EQ(int32_t(c.page.width), raster.width) << c.name;
    EXPECT_EQ(c.pixels, raster.pixels) << c.name;
  }
}

TEST(TiffReaderTest, AssociatedAlphaIsUndone) {
  // Premultiplied: opaque, half, clear, and a colour as bright as its alpha.
  TiffPage page{4, 1, 8, 2, PHOTOMETRIC_MINISBLACK, EXTRASAMPLE_ASSOCALPHA, 0, COMPRESSION_NONE, {}, {200, 255, 64, 128, 0, 0, 51, 51}};
  std::string path = testFolder() + "/premultiplied.tif";
  writeTiffPages(path, {page});
  Raster raster;
  std::string error;
  ASSERT_TRUE(readThroughReader(path, ReadOptions(), &raster, &error)) << error;
  EXPECT_EQ(Layout::GreyAlpha, raster.layout);
  // Grey is divided by its alpha: 64 * 255 / 128 = 127.5 rounds to 128, and 51 over 51 gives 255.
  // Where alpha is 0 there is nothing to divide by, and the grey stays 0. Alpha itself is
  // unchanged.
  EXPECT_EQ((std::vector<uint8_t>{200, 255, 128, 128, 0, 0, 255, 51}), raster.pixels);
}

// The two pages differ in size, channels and tiling, so reading the wrong one fails the checks of
// layout, width and pixels.
TEST(TiffReaderTest, PageChoosesTheDirectory) {
  TiffPage first{10, 4, 8, 3, PHOTOMETRIC_RGB, 0, 0, COMPRESSION_NONE, {}, storedGradient(10, 4, 3)};
  TiffPage second{7, 5, 8, 1, PHOTOMETRIC_MINISBLACK, 0, 16, COMPRESSION_NONE, {}, storedGradient(7, 5, 1)};
  std::string path = testFolder() + "/pages.tif";
  writeTiffPages(path, {first, second});
  ReadOptions options;
  // Pages count from 0: 1 is the second directory, and 2 is the first number past the end of a
  // file of two.
  options.page = 1;
  Raster raster;
  std::string error;
  ASSERT_TRUE(readThroughReader(path, options, &raster, &error)) << error;
  EXPECT_EQ(Layout::Grey, raster.layout);
  EXPECT_EQ(7, raster.width);
  EXPECT_EQ(second.stored, raster.pixels);
  options.page = 2;
  EXPECT_FALSE(readThroughReader(path, options, &raster, &error));
  EXPECT_NE(std::string::npos, error.find("has no page 2: it has 2")) << error;
}

TEST(PngReaderTest, InterlacedIsHeldWithinTheBoundAndRefusedBeyondIt) {
  Raster source = sampleRaster(50, 41, Layout::Rgba);
  std::string path = testFolder() + "/interlaced.png";
  writePngImage(path, source, true);
  Raster raster;
  std::string error;
  ASSERT_TRUE(readThroughReader(path, ReadOptions(), &raster, &error)) << error;
  EXPECT_TRUE(source.pixels == raster.pixels);
  ReadOptions tight;
  // One byte less than the whole image, 50 * 41 * 4 = 8200, which pins the limit exactly.
  tight.memoryBound = 50 * 41 * 4 - 1;
  EXPECT_FALSE(readThroughReader(path, tight, &raster, &error));
  EXPECT_NE(std::string::npos, error.find("is an interlaced PNG")) << error;
  EXPECT_NE(std::string::npos, error.find("8200 bytes, above qdx's bound of 8199 bytes")) << error;
}

TEST(JpegReaderTest, ProgressiveDecodesAsBaselineDoes) {
  Raster source = sampleRaster(130, 70, Layout::Rgb);
  std::string folder = testFolder();
  writeJpegImage(folder + "/baseline.jpg", source, false);
  writeJpegImage(folder + "/progressive.jpg", source, true);
  Raster baseline, progressive;
  std::string error;
  ASSERT_TRUE(readThroughReader(folder + "/baseline.jpg", ReadOptions(), &baseline, &error)) << error;
  ASSERT_TRUE(readThroughReader(folder + "/progressive.jpg", ReadOptions(), &progressive, &error)) << error;
  EXPECT_EQ(150, progressive.resolution);
  // The same coefficients in another order: the same pixels, near the source.
  EXPECT_TRUE(baseline.pixels == progressive.pixels);
  // JPEG loses detail, so the source is compared by mean absolute difference. The division is a
  // whole-number one, so passing means a mean below 8 levels a sample.
  int64_t difference = 0;
  for (size_t i = 0; i < source.pixels.size(); ++i) difference += std::abs(int(source.pixels[i]) - int(baseline.pixels[i]));
  EXPECT_LT(difference / int64_t(source.pixels.size()), 8);
  // Its coefficients are gathered whole, and only within the bound.
  ReadOptions tight;
  // The 34560 bytes in the message fit 9 x 5 blocks of 16 x 16 pixels, with six sets of 64
  // two-byte coefficients in each: 45 * 6 * 128. That is above this bound but below 1 MiB, hence
  // the advice of --max-memory 1.
  tight.memoryBound = 20000;
  EXPECT_FALSE(readThroughReader(folder + "/progressive.jpg", tight, &progressive, &error));
  EXPECT_NE(std::string::npos, error.find("is a JPEG in several scans (progressive)")) << error;
  EXPECT_NE(std::string::npos, error.find("would need 34560 bytes, above qdx's bound of 20000 bytes (--max-memory 1 would do)")) << error;
  // The decoded image takes 130 * 70 * 3 = 27300 bytes, more than the bound, so this passes
  // because a baseline file need not be held whole.
  EXPECT_TRUE(readThroughReader(folder + "/baseline.jpg", tight, &baseline, &error)) << "baseline streams: " << error;
}

#endif

}  // namespace
