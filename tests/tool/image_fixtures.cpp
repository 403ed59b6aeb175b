/*
 * Turns rasters and ready-packed TIFF pages into files by direct calls to libtiff, libpng and
 * libjpeg, and turns a file back into a raster by pulling rows from the tool's reader. Each writer
 * opens the path, sets the header fields, adds the extras that aren't empty, then sends the pixels
 * and closes the file. The writers return nothing: a failed ASSERT in them records a fatal failure
 * but leaves only the helper, so the calling test runs on.
 */
#include "image_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#if defined(QDX_TOOL_IMAGE_LIBRARIES)
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#endif

// The raster is sized from info() before any row is asked for, then filled from the top. When a
// row fails, the raster keeps its full size and the rows read before it.
bool readThroughReader(const std::string& path, const ReadOptions& options, Raster* raster, std::string* error) {
  std::unique_ptr<ImageReader> reader = openImageReader(path, options, error);
  if (!reader) return false;
  const ImageInfo& info = reader->info();
  if (!allocateRaster(raster, info.width, info.height, info.layout)) return false;
  raster->resolution = info.resolution;
  for (int32_t y = 0; y < info.height; ++y) {
    if (!reader->readRow(raster->row(y), error)) return false;
  }
  return true;
}

#if defined(QDX_TOOL_IMAGE_LIBRARIES)

namespace {

void writeTiffPage(TIFF* tiff, const TiffPage& page, const ImageExtras& extras) {
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, page.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, page.height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, page.bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, page.samples);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, page.photometric);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, page.compression);
  // libtiff takes a count and a pointer for this tag; the count of 1 describes a single extra
  // sample.
  if (page.extraType != 0) TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &page.extraType);
  if (extras.tiffOrientation != 0) TIFFSetField(tiff, TIFFTAG_ORIENTATION, extras.tiffOrientation);
  if (!extras.iccProfile.empty()) {
    TIFFSetField(tiff, TIFFTAG_ICCPROFILE, uint32_t(extras.iccProfile.size()), extras.iccProfile.data());
  }
  if (!page.colormap.empty()) {
    // Three runs of equal length lie end to end: with 768 values, green starts at 256 and blue at
    // 512.
    size_t entries = page.colormap.size() / 3;
    TIFFSetField(tiff, TIFFTAG_COLORMAP, page.colormap.data(), page.colormap.data() + entries,
                 page.colormap.data() + 2 * entries);
  }
  // Rows are rounded up to whole bytes: 9 pixels of one 1-bit sample take (9 + 7) / 8 = 2 bytes.
  size_t line = (size_t(page.width) * page.samples * page.bits + 7) / 8;
  if (page.tileSide == 0) {
    // With three rows a strip, a page of 7 rows has three strips, the last holding one row.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 3u);
    std::vector<uint8_t> row(line);
    for (uint32_t y = 0; y < page.height; ++y) {
      // The row is copied because libtiff takes a buffer it may change, and the page is const.
      std::copy(page.stored.begin() + y * line, page.stored.begin() + (y + 1) * line, row.begin());
      ASSERT_GE(TIFFWriteScanline(tiff, row.data(), y, 0), 0);
    }
  } else {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, page.tileSide);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, page.tileSide);
    size_t tileLine = (size_t(page.tileSide) * page.samples * page.bits + 7) / 8;
    std::vector<uint8_t> tile(tileLine * page.tileSide);
    for (uint32_t ty = 0; ty < page.height; ty += page.tileSide) {
      for (uint32_t tx = 0; tx < page.width; tx += page.tileSide) {
        std::fill(tile.begin(), tile.end(), 0xEE);  // what lies past the edges must not show
        // TIFF tile sides are multiples of 16, so a tile starts on a whole byte even at 1 bit a
        // pixel: tx = 16 gives byte 2.
        size_t at = size_t(tx) * page.samples * page.bits / 8;
        // The last column may be narrower than the tile. For 100 RGB pixels in tiles of 64, the
        // second tile starts at byte 192 and takes min(192, 300 - 192) = 108 bytes; the rest keeps
        // the filler.
        size_t count = std::min(tileLine, line - at);
        for (uint32_t r = 0; r < page.tileSide && ty + r < page.height; ++r) {
          std::copy_n(page.stored.begin() + (ty + r) * line + at, count, tile.begin() + r * tileLine);
        }
        ASSERT_GE(TIFFWriteTile(tiff, tile.data(), tx, ty, 0, 0), 0);
      }
    }
  }
  // Ends this page's directory, so the next call starts a new one and has to set its tags afresh.
  ASSERT_TRUE(TIFFWriteDirectory(tiff));
}

}  // namespace

void writeTiffPages(const std::string& path, const std::vector<TiffPage>& pages, const ImageExtras& extras) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(nullptr, tiff);
  for (const TiffPage& page : pages) writeTiffPage(tiff, page, extras);
  TIFFClose(tiff);
}

void writePngImage(const std::string& path, const Raster& raster, bool interlaced, const ImageExtras& extras) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, file);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  // Layouts other than Rgba and Grey are written as RGB, so a raster passed here needs three bytes
  // a pixel unless it is one of those two.
  int colorType = raster.layout == Layout::Rgba ? PNG_COLOR_TYPE_RGB_ALPHA
                  : raster.layout == Layout::Grey ? PNG_COLOR_TYPE_GRAY
                                                  : PNG_COLOR_TYPE_RGB;
  png_set_IHDR(png, info, raster.width, raster.height, 8, colorType,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!extras.exif.empty()) {
    png_set_eXIf_1(png, info, png_uint_32(extras.exif.size()), const_cast<png_bytep>(extras.exif.data()));
  }
  if (!extras.iccProfile.empty()) {
    png_set_iCCP(png, info, "profile", PNG_COMPRESSION_TYPE_BASE, extras.iccProfile.data(),
                 png_uint_32(extras.iccProfile.size()));
  }
  // Writes the chunks set so far, so the EXIF and the profile have to be set above. No pHYs is
  // set: raster.resolution doesn't reach the file.
  png_write_info(png, info);
  std::vector<png_bytep> rows(size_t(raster.height));
  // Adam7 goes over the image several times, so libpng gets pointers to all rows at once and makes
  // the passes itself.
  for (int32_t y = 0; y < raster.height; ++y) rows[size_t(y)] = const_cast<png_bytep>(raster.row(y));
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

void writeJpegImage(const std::string& path, const Raster& raster, bool progressive, int quality,
                    const ImageExtras& extras) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, file);
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(raster.width);
  info.image_height = static_cast<JDIMENSION>(raster.height);
  bool grey = raster.layout == Layout::Grey;
  info.input_components = grey ? 1 : 3;
  info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  // Reads in_color_space, so that is set first; it also resets the density, so that is set
  // afterwards.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  if (progressive) jpeg_simple_progression(&info);
  info.density_unit = 1;
  info.X_density = info.Y_density = static_cast<UINT16>(raster.resolution);
  jpeg_start_compress(&info, TRUE);
  if (!extras.exif.empty()) {
    // Markers go between jpeg_start_compress and the first scanline. The six bytes "Exif\0\0" tell
    // this APP1 from other uses of the marker.
    std::vector<uint8_t> marker = {'E', 'x', 'i', 'f', 0, 0};
    marker.insert(marker.end(), extras.exif.begin(), extras.exif.end());
    jpeg_write_marker(&info, JPEG_APP0 + 1, marker.data(), unsigned(marker.size()));
  }
  if (!extras.iccProfile.empty()) {
    // Splits a profile too long for one marker over several APP2 markers.
    jpeg_write_icc_profile(&info, extras.iccProfile.data(), unsigned(extras.iccProfile.size()));
  }
  for (int32_t y = 0; y < raster.height; ++y) {
    JSAMPROW row = const_cast<JSAMPROW>(raster.row(y));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(file);
}

#endif
