// Inputs that lie: headers claiming more than their files hold, files cut
// short or corrupt, resolutions too large for the header. Each is refused (or
// clamped) with a message, exit status 1, no file left behind, and without the
// memory its claim would cost.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include "image_fixtures.h"
#include "tool/formats/image_format.h"
#include "image_writing.h"
#include "tool_runner.h"

#if defined(QDX_TOOL_IMAGE_LIBRARIES)
#include <zlib.h>
#endif

namespace {

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

#if defined(QDX_TOOL_IMAGE_LIBRARIES)
void putBigEndian(std::vector<uint8_t>* out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(uint8_t(value >> shift));
}

void putLittle16(std::vector<uint8_t>* out, uint16_t value) { out->insert(out->end(), {uint8_t(value), uint8_t(value >> 8)}); }

void putLittle32(std::vector<uint8_t>* out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out->push_back(uint8_t(value >> shift));
}

// A PNG chunk: length, type, data, CRC of type and data.
void putChunk(std::vector<uint8_t>* png, const char* type, const std::vector<uint8_t>& data) {
  putBigEndian(png, uint32_t(data.size()));
  std::vector<uint8_t> typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  png->insert(png->end(), typed.begin(), typed.end());
  putBigEndian(png, uint32_t(crc32(0, typed.data(), uInt(typed.size()))));
}

// An RGB PNG of the size given, its IDAT one zlib stream of `rows`, with pHYs when perMetre > 0.
std::vector<uint8_t> pngFile(uint32_t width, uint32_t height, const std::vector<uint8_t>& rows, uint32_t perMetre) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  putBigEndian(&header, width);
  putBigEndian(&header, height);
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, adaptive filters, not interlaced
  putChunk(&png, "IHDR", header);
  if (perMetre > 0) {
    std::vector<uint8_t> physical;
    putBigEndian(&physical, perMetre);
    putBigEndian(&physical, perMetre);
    physical.push_back(1);  // per metre
    putChunk(&png, "pHYs", physical);
  }
  std::vector<uint8_t> deflated(compressBound(uLong(rows.size())));
  uLongf size = uLongf(deflated.size());
  compress(deflated.data(), &size, rows.data(), uLong(rows.size()));
  deflated.resize(size);
  putChunk(&png, "IDAT", deflated);
  putChunk(&png, "IEND", {});
  return png;
}

// A PNG header, then a text chunk claiming `length` bytes, with 10 of them there.
std::vector<uint8_t> pngWithLongText(uint32_t length) {
  std::vector<uint8_t> png = pngFile(20, 17, {0}, 0);
  png.resize(png.size() - 12 - 12 - 9);  // up to IHDR's end: IEND, IDAT and its 9 bytes gone
  putBigEndian(&png, length);
  png.insert(png.end(), {'t', 'E', 'X', 't', 'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'});
  return png;
}

// Rows of noise, each with filter byte 0, that deflate can't shrink.
std::vector<uint8_t> noiseRows(uint32_t width, uint32_t height) {
  std::vector<uint8_t> rows;
  uint32_t state = 12345;
  for (uint32_t y = 0; y < height; ++y) {
    rows.push_back(0);
    for (uint32_t i = 0; i < width * 3; ++i) rows.push_back(uint8_t((state = state * 1103515245 + 12345) >> 16));
  }
  return rows;
}

// An uncompressed grey TIFF that claims `width` x `height` over a 16-byte strip.
std::vector<uint8_t> tiffFile(uint32_t width, uint32_t height) {
  std::vector<uint8_t> tiff = {'I', 'I', 42, 0};
  putLittle32(&tiff, 8);  // the directory follows the header
  struct Entry {
    uint16_t tag, type;
    uint32_t value;
  } entries[] = {
      {256, 4, width},   // ImageWidth, LONG
      {257, 4, height},  // ImageLength, LONG
      {258, 3, 8},       // BitsPerSample, SHORT
      {259, 3, 1},       // Compression: none
      {262, 3, 1},       // Photometric: min-is-black
      {273, 4, 122},     // StripOffsets: after the directory
      {277, 3, 1},       // SamplesPerPixel
      {278, 4, height},  // RowsPerStrip: one strip
      {279, 4, 16},      // StripByteCounts
  };
  putLittle16(&tiff, 9);
  for (const Entry& entry : entries) {
    putLittle16(&tiff, entry.tag);
    putLittle16(&tiff, entry.type);
    putLittle32(&tiff, 1);  // count
    if (entry.type == 3) {
      putLittle16(&tiff, uint16_t(entry.value));
      putLittle16(&tiff, 0);
    } else {
      putLittle32(&tiff, entry.value);
    }
  }
  putLittle32(&tiff, 0);  // no next directory
  tiff.resize(tiff.size() + 16, 0x80);
  return tiff;
}

std::vector<uint8_t> jpegFile(const std::string& folder, int32_t side) {
  Raster noise = sampleRaster(side, side, Layout::Rgb);
  for (size_t i = 0; i < noise.pixels.size(); ++i) noise.pixels[i] = uint8_t(noise.pixels[i] ^ (i * 2654435761u >> 13));
  writeJpegImage(folder + "/made.jpg", noise, false, 95);
  std::vector<uint8_t> bytes = fileBytes(folder + "/made.jpg");
  std::remove((folder + "/made.jpg").c_str());
  return bytes;
}

// The same JPEG with its frame header claiming another size.
std::vector<uint8_t> claimingJpeg(std::vector<uint8_t> jpeg, uint16_t width, uint16_t height) {
  for (size_t i = 2; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {  // SOF0: length, precision, height, width
      jpeg[i + 5] = uint8_t(height >> 8), jpeg[i + 6] = uint8_t(height);
      jpeg[i + 7] = uint8_t(width >> 8), jpeg[i + 8] = uint8_t(width);
      break;
    }
  }
  return jpeg;
}

std::vector<uint8_t> firstPart(std::vector<uint8_t> bytes, double share) {
  bytes.resize(size_t(double(bytes.size()) * share));
  return bytes;
}

// Restart markers in the middle of a scan that declared none.
std::vector<uint8_t> corruptJpeg(std::vector<uint8_t> jpeg) {
  for (size_t i = jpeg.size() / 2; i < jpeg.size() / 2 + 40; i += 4) jpeg[i] = 0xFF, jpeg[i + 1] = 0xD3;
  return jpeg;
}
#endif

#if !defined(_WIN32)
// The launcher that has /usr/bin/time note the tool's peak RSS in `file`.
std::string timed(const std::string& file) { return "/usr/bin/time -o " + file + " -f %M "; }

int64_t peakMegabytes(const std::string& file) {
  std::vector<uint8_t> bytes = fileBytes(file);
  std::string text(bytes.begin(), bytes.end());
  size_t line = text.find_last_of('\n', text.size() >= 2 ? text.size() - 2 : 0);  // after "Command exited ..."
  return std::stoll(text.substr(line == std::string::npos ? 0 : line + 1)) / 1024;
}
#endif

struct Hostile {
  const char* name;
  const char* file;
  bool needsLibraries;
  std::function<std::vector<uint8_t>(const std::string& folder)> make;
  const char* message;
};

// Ten gigapixels claimed, in headers of a few dozen bytes; and files cut short or spoilt.
const Hostile kHostile[] = {
    {"PpmClaimsTenGigapixelsIn19Bytes", "in.ppm", false, [](const std::string&) { return bytesOf("P6\n99999 99999\n255\n"); },
     "claims 99999 x 99999 rgb pixels, which need at least 29999400003 bytes of file, but the file has 19 bytes"},
    {"PamCutShortAfterItsHeader", "in.pam", false,
     [](const std::string&) { return bytesOf("P7\nWIDTH 4\nHEIGHT 4\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n0123456789"); },
     "in.pam' ends after 0 of 4 rows"},
#if defined(QDX_TOOL_IMAGE_LIBRARIES)
    {"PngClaimsTenGigapixels", "in.png", true, [](const std::string&) { return pngFile(100000, 100000, {0, 1, 2, 3}, 0); },
     "claims 100000 x 100000 rgb pixels, which need at least 29069865 bytes of file, but the file has 69 bytes"},
    {"PngCutShortMidImage", "in.png", true, [](const std::string&) { return firstPart(pngFile(300, 300, noiseRows(300, 300), 0), 0.6); },
     "cannot read row 172 of PNG"},
    {"PngTextChunkClaimsAGigabyte", "in.png", true, [](const std::string&) { return pngWithLongText(0x3D000000); },
     "the file ends before the image does"},
    {"TiffClaimsTenGigapixels", "in.tif", true, [](const std::string&) { return tiffFile(100000, 100000); },
     "claims 100000 x 100000 grey pixels, which need at least 10000000000 bytes of file, but the file has 138 bytes"},
    {"JpegClaims60000Square", "in.jpg", true, [](const std::string& folder) { return claimingJpeg(jpegFile(folder, 16), 60000, 60000); },
     "claims 60000 x 60000 rgb pixels, which need at least 7031250 bytes of file"},
    {"JpegCutShort", "in.jpg", true, [](const std::string& folder) { return firstPart(jpegFile(folder, 300), 0.6); },
     "Premature end of JPEG file"},
    {"JpegCorruptScan", "in.jpg", true, [](const std::string& folder) { return corruptJpeg(jpegFile(folder, 300)); },
     "Corrupt JPEG data"},
#endif
};

void PrintTo(const Hostile& c, std::ostream* out) { *out << c.name; }

class HostileInputTest : public testing::TestWithParam<Hostile> {};

TEST_P(HostileInputTest, IsRefusedWithBothSizesOrTheCauseAndLeavesNothing) {
  const Hostile& c = GetParam();
  if (c.needsLibraries && !formatAvailable(ImageFormat::Png)) GTEST_SKIP() << "this build reads PPM/PAM only";
  std::string folder = testFolder();
  writeBytes(folder + "/" + c.file, c.make(folder));
  std::string arguments = "export " + folder + "/" + c.file + " " + folder + "/out.qdx";
#if defined(_WIN32)
  ToolRun run = runTool(arguments);
#else
  std::string peakFile = folder + ".peak";
  ToolRun run = runTool(arguments, timed(peakFile));
#endif
  EXPECT_EQ(1, run.status) << run.err;
  EXPECT_NE(std::string::npos, run.err.find(c.message)) << run.err;
  EXPECT_EQ(std::vector<std::string>{c.file}, folderEntries(folder)) << "nothing is left behind";
#if !defined(_WIN32)
  // Every claim here would cost gigabytes; the tool under the sanitizers needs far less.
  EXPECT_LT(peakMegabytes(peakFile), 200);
#endif
}

INSTANTIATE_TEST_SUITE_P(Readers, HostileInputTest, testing::ValuesIn(kHostile),
                         [](const testing::TestParamInfo<Hostile>& info) { return std::string(info.param.name); });

TEST(HostileInputTest, DirectoryIsRefusedAsNoImage) {
  std::string folder = testFolder();
  ToolRun run = runTool("export " + folder + " " + folder + "/out.qdx");
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos, run.err.find("is a directory, not an image")) << run.err;
  EXPECT_TRUE(folderEntries(folder).empty());
}

#if defined(QDX_TOOL_IMAGE_LIBRARIES)
// The header holds thousandths of a pixel per inch in 32 bits: 2147483 ppi at most.
TEST(ResolutionTest, TooLargeForTheHeaderIsClampedAndSaid) {
  std::string folder = testFolder();
  std::vector<uint8_t> rows;
  for (int y = 0; y < 2; ++y) rows.insert(rows.end(), {0, 1, 2, 3, 4, 5, 6});
  writeBytes(folder + "/in.png", pngFile(2, 2, rows, 0x7FFFFFFF));
  ToolRun run = runTool("export " + folder + "/in.png " + folder + "/out.qdx");
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_NE(std::string::npos, run.err.find("gives 54546085 pixels per inch, more than a QDX header holds; the file "
                                            "records 2147483"))
      << run.err;
  std::vector<uint8_t> qdx = fileBytes(folder + "/out.qdx");
  ASSERT_GE(qdx.size(), 38u);
  uint32_t resolution = qdx[34] | qdx[35] << 8 | qdx[36] << 16 | uint32_t(qdx[37]) << 24;  // thousandths
  EXPECT_EQ(2147483000u, resolution);
}

TEST(InterlacedPngTest, IsHeldWithinMaxMemoryOnly) {
  std::string folder = testFolder();
  writePngImage(folder + "/in.png", sampleRaster(600, 600, Layout::Rgba), true);
  ToolRun run = runTool("export " + folder + "/in.png " + folder + "/out.qdx --max-memory 1");
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos, run.err.find("would need 1440000 bytes, above qdx's bound of 1048576 bytes (--max-memory 2 would do)")) << run.err;
  ASSERT_EQ(0, runTool("export " + folder + "/in.png " + folder + "/out.qdx --max-memory 2").status);
}
#endif

// "-" is standard input, read once; TIFF, which needs to seek, is refused there.
TEST(StandardInputTest, ExportsWhatTheFileWouldAndRefusesTiff) {
  std::string folder = testFolder();
  std::string error;
  ASSERT_TRUE(writeThroughWriter(folder + "/in.ppm", sampleRaster(130, 140, Layout::Rgb), &error)) << error;
  ASSERT_EQ(0, runTool("export " + folder + "/in.ppm " + folder + "/file.qdx").status);
  ToolRun run = runTool("export - " + folder + "/redirected.qdx <" + folder + "/in.ppm");
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_TRUE(fileBytes(folder + "/file.qdx") == fileBytes(folder + "/redirected.qdx"));
#if !defined(_WIN32)
  run = runTool("export /dev/stdin " + folder + "/piped.qdx", "cat " + folder + "/in.ppm | ");
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_TRUE(fileBytes(folder + "/file.qdx") == fileBytes(folder + "/piped.qdx"));
  run = runTool("export - " + folder + "/short.qdx", "head -c 30000 " + folder + "/in.ppm | ");
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos, run.err.find("'standard input' ends after 76 of 140 rows")) << run.err;
  EXPECT_FALSE(fileExists(folder + "/short.qdx"));
#endif
#if defined(QDX_TOOL_IMAGE_LIBRARIES)
  ASSERT_TRUE(writeThroughWriter(folder + "/in.tif", sampleRaster(20, 20, Layout::Rgb), &error)) << error;
  run = runTool("export - " + folder + "/tiff.qdx", "cat " + folder + "/in.tif | ");
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos, run.err.find("TIFF is read from files only")) << run.err;
#endif
}

}  // namespace
