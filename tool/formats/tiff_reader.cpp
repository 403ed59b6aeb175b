// TIFF through libtiff a row at a time: grey (1 to 16 bits), palette (1 to 8
// bits), RGB and CMYK (8 or 16 bits), each with or without alpha, in strips
// or in tiles, on any page. It holds one scanline of a strip image, or one
// row of tiles of a tiled one. Associated (premultiplied) alpha is undone;
// CMYK's alpha is dropped, since a QDX export has no such layout. TIFF's
// directories may lie anywhere in the file, so it is read from files only.
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tool/formats/image_reader.h"
#include "tool/formats/tiff_library.h"

namespace {

// The one pointer libtiff hands back to the procs below. It is a member of TiffReader and libtiff
// keeps its address, so the reader must not move while the file is open.
struct Handle {
  ImageInput* input;
  TiffMessages messages;
};

// A short count, at the file's end or on an error, goes back as it is; libtiff compares it with
// the size it asked for.
tmsize_t readProc(thandle_t handle, void* buffer, tmsize_t size) {
  FILE* file = static_cast<Handle*>(handle)->input->file();
  return static_cast<tmsize_t>(std::fread(buffer, 1, static_cast<size_t>(size), file));
}

tmsize_t writeProc(thandle_t, void*, tmsize_t) { return 0; }

// toff_t is unsigned, so an offset above INT64_MAX would turn negative as an off_t; it is answered
// with libtiff's failure value instead.
toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
  FILE* file = static_cast<Handle*>(handle)->input->file();
  if (offset > static_cast<toff_t>(INT64_MAX) || fseeko(file, static_cast<off_t>(offset), whence) != 0) {
    return static_cast<toff_t>(-1);
  }
  return static_cast<toff_t>(ftello(file));
}

int closeProc(thandle_t) { return 0; }  // the input closes itself

toff_t sizeProc(thandle_t handle) { return static_cast<toff_t>(static_cast<Handle*>(handle)->input->size()); }

// Answering 0 says the file can't be mapped, so libtiff goes through readProc and seekProc. The
// "m" in the open mode asks for the same.
int mapProc(thandle_t, void**, toff_t*) { return 0; }

void unmapProc(thandle_t, void*, toff_t) {}

// Decoded bytes a codec can make of one stored byte, for the claim check; 0
// for codecs without a useful bound (fax, LZMA...), whose memory the row
// bound alone governs.
uint64_t mostDecodedPerByte(uint16_t compression, uint64_t pixelBytes) {
  switch (compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return 64;  // a 2-byte run makes 128
    case COMPRESSION_LZW: return 2048;     // a table's codes grow a byte each
    // Deflate's longest match makes 258 bytes and takes at least 2 bits, so one stored byte makes
    // at most 4 x 258 = 1032.
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return 1032;
    case COMPRESSION_JPEG: return 512 * pixelBytes;  // a bit per 8 x 8 block at least
    default: return 0;
  }
}

// How the stored samples of one pixel become the pixel of the layout.
struct SampleMap {
  uint16_t bits = 8;
  uint16_t samples = 1;       // stored per pixel
  bool inverted = false;      // min-is-white grey
  bool associated = false;    // alpha premultiplied
  bool palette = false;
  std::vector<uint8_t> map;   // palette: red, green, blue per index
};

// start() must succeed before the first readRow(). Rows then come strictly in order, counted by
// rowsRead_, and the caller must not ask for more than info_.height of them.
class TiffReader : public ImageReader {
 public:
  explicit TiffReader(std::unique_ptr<ImageInput> input) : input_(std::move(input)) { handle_.input = input_.get(); }

  bool start(const ReadOptions& options, std::string* error) {
    const std::string& name = input_->name();
    if (!input_->seekable()) {
      *error = "cannot read TIFF from '" + name + "': TIFF is read from files only, not from a stream";
      return false;
    }
    if (fseeko(input_->file(), 0, SEEK_SET) != 0) {
      *error = "cannot read TIFF '" + name + "': cannot seek to its start";
      return false;
    }
    // The options may go once the file is open, as libtiff copies what it needs from them;
    // handle_.messages, to which they point, has to stay as long as tiff_.
    TiffOpenOptions openOptions = tiffOpenOptions(&handle_.messages, options.memoryBound);
    if (openOptions) {
      tiff_.reset(TIFFClientOpenExt(name.c_str(), "rm", &handle_, readProc, writeProc, seekProc, closeProc, sizeProc,
                                    mapProc, unmapProc, openOptions.get()));
    }
    if (!tiff_) {
      *error = "cannot read TIFF '" + name + "': " + (openOptions ? handle_.messages.error : "out of memory");
      return false;
    }
    // Opening has already read directory 0, so only another page needs a move.
    if (options.page != 0 && !TIFFSetDirectory(tiff_.get(), static_cast<tdir_t>(options.page))) {
      *error = "'" + name + "' has no page " + std::to_string(options.page) + ": it has " +
               std::to_string(TIFFNumberOfDirectories(tiff_.get())) + " (counted from 0)";
      return false;
    }
    // describe() comes first: sizeBuffers() works from the info_, map_ and compression_ it fills,
    // and the JPEG colour mode it may set changes the row and tile sizes libtiff reports.
    return describe(error) && sizeBuffers(options, error);
  }

  bool readRow(uint8_t* row, std::string* error) override {
    const uint8_t* stored = nullptr;
    if (tileLength_ == 0) {
      if (TIFFReadScanline(tiff_.get(), line_.data(), static_cast<uint32_t>(rowsRead_), 0) < 0) {
        return failed(error);
      }
      stored = line_.data();
    } else {
      // With tiles 256 rows long, rows 0, 256 and 512 each decode a new band, and row 300 is found
      // at row 44 of the band already held.
      int32_t inBand = rowsRead_ % int32_t(tileLength_);
      if (inBand == 0 && !readTileRow(error)) return false;
      stored = band_.data() + size_t(inBand) * lineBytes_;
    }
    convert(stored, row);
    ++rowsRead_;
    return true;
  }

 private:
  // rowsRead_ moves on only after a row is converted, so here it is still the index of the row
  // that failed, or the first row of a band whose tiles failed.
  bool failed(std::string* error) {
    *error = "cannot read row " + std::to_string(rowsRead_) + " of TIFF '" + input_->name() + "': " +
             (handle_.messages.error.empty() ? "read error" : handle_.messages.error);
    return false;
  }

  bool refuse(const std::string& what, std::string* error) {
    *error = "'" + input_->name() + "' is a TIFF qdx does not read: " + what;
    return false;
  }

  // Turns the directory's tags into info_ and map_, and refuses each combination convert() has no
  // way to handle. The checks on planes, extra samples and bit depth come before the layout is
  // chosen, since the choice relies on them.
  bool describe(std::string* error) {
    TIFF* tiff = tiff_.get();
    uint32_t width = 0, height = 0;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
    uint16_t extra = 0, inkset = INKSET_CMYK;
    uint16_t* extraTypes = nullptr;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    // The Defaulted calls fill in TIFF's own default for an absent tag: a file without
    // BitsPerSample is read as 1 bit, one without SamplesPerPixel as one sample.
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &map_.bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &map_.samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression_);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inkset);
    // Photometric has no default in libtiff, so a file without it is taken as grey with black at
    // 0.
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISBLACK;
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) return refuse("its size is out of range", error);
    info_.width = static_cast<int32_t>(width);
    info_.height = static_cast<int32_t>(height);
    if (!TIFFIsCODECConfigured(compression_)) return refuse("its compression is not available", error);
    if (format != SAMPLEFORMAT_UINT) return refuse("its samples are not unsigned integers", error);
    // With one sample per pixel, separate planes and contiguous ones are stored alike, so only
    // several samples are refused; the reads below ask for plane 0 alone.
    if (planar != PLANARCONFIG_CONTIG && map_.samples > 1) return refuse("its samples lie in separate planes", error);
    if (photometric == PHOTOMETRIC_YCBCR && compression_ == COMPRESSION_JPEG) {
      // libtiff's JPEG codec converts such images to RGB itself.
      TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      // The samples now arrive as RGB, so the layout choice below has to see RGB too.
      photometric = PHOTOMETRIC_RGB;
    }
    // Keeps the subtraction below from wrapping: 1 sample less 2 extra ones would come out as
    // 65535 colours.
    if (extra > map_.samples) return refuse("it has more extra samples than samples", error);
    uint16_t colour = static_cast<uint16_t>(map_.samples - extra);
    // The first extra sample becomes the alpha whatever its type, and only ASSOCALPHA marks it as
    // premultiplied. RGB with two extra samples has colour 3 and becomes Rgba; convert() steps
    // over the fifth sample.
    bool alpha = extra > 0;
    map_.associated = alpha && extraTypes && extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
    // Samples under 8 bits are taken only when a pixel has just one, so 4-bit grey passes and
    // 4-bit RGB is refused.
    bool small = map_.bits == 1 || map_.bits == 2 || map_.bits == 4;
    if (map_.bits != 8 && map_.bits != 16 && !(small && map_.samples == 1)) {
      return refuse(std::to_string(map_.bits) + "-bit samples", error);
    }
    if ((photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) && colour == 1) {
      info_.layout = alpha ? Layout::GreyAlpha : Layout::Grey;
      map_.inverted = photometric == PHOTOMETRIC_MINISWHITE;
    } else if (photometric == PHOTOMETRIC_PALETTE && colour == 1 && !alpha && map_.bits <= 8) {
      info_.layout = Layout::Rgb;
      if (!loadPalette(error)) return false;
    } else if (photometric == PHOTOMETRIC_RGB && colour == 3) {
      info_.layout = alpha ? Layout::Rgba : Layout::Rgb;
    } else if (photometric == PHOTOMETRIC_SEPARATED && colour == 4 && inkset == INKSET_CMYK) {
      info_.layout = Layout::Cmyk;
      // Cmyk has no alpha byte in its output pixel, so unpremultiply() would take pixel[4], which
      // lies beyond it. Dropping the alpha means its colours stay as stored.
      map_.associated = false;
    } else {
      return refuse("photometric " + std::to_string(photometric) + " with " + std::to_string(map_.samples) +
                        " samples per pixel",
                    error);
    }
    info_.resolution = resolutionOf(tiff);
    if (map_.bits == 16) info_.reduction = SampleReduction::HighByte;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    // The rows are delivered in stored order; the orientation is only recorded, and a value
    // outside 1 to 8 leaves info_ as it was.
    if (TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 && orientation <= 8) {
      info_.orientation = orientation;
    }
    uint32_t profileBytes = 0;
    const uint8_t* profile = nullptr;
    // The profile's bytes belong to libtiff, so they are copied while the file is open.
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &profileBytes, &profile) && profile) {
      info_.iccProfile.assign(profile, profile + profileBytes);
    }
    return true;
  }

  // The colour map holds 2^bits 16-bit entries per channel, of which the high bytes are kept. 4
  // bits give 16 entries and 48 bytes, so no index that sample() can return falls outside the map.
  bool loadPalette(std::string* error) {
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(tiff_.get(), TIFFTAG_COLORMAP, &red, &green, &blue)) return refuse("its palette is missing", error);
    size_t entries = size_t(1) << map_.bits;
    map_.palette = true;
    map_.map.resize(entries * 3);
    for (size_t i = 0; i < entries; ++i) {
      map_.map[3 * i] = static_cast<uint8_t>(red[i] >> 8);
      map_.map[3 * i + 1] = static_cast<uint8_t>(green[i] >> 8);
      map_.map[3 * i + 2] = static_cast<uint8_t>(blue[i] >> 8);
    }
    return true;
  }

  // Pixels per inch, or 0 when the file gives no resolution or no absolute unit. 118.11 per
  // centimetre x 2.54 comes to about 300.
  static int32_t resolutionOf(TIFF* tiff) {
    float x = 0;
    uint16_t unit = RESUNIT_INCH;
    if (!TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x)) return 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (unit == RESUNIT_CENTIMETER) return wholeResolution(double(x) * 2.54);
    if (unit == RESUNIT_INCH) return wholeResolution(x);
    return 0;
  }

  // Checks the claim against the file and sizes the one buffer the reader holds.
  bool sizeBuffers(const ReadOptions& options, std::string* error) {
    const std::string& name = input_->name();
    uint64_t pixelBits = uint64_t(map_.samples) * map_.bits;
    // Rows are padded to whole bytes: 10 pixels of 1 bit make (10 + 7) / 8 = 2 bytes.
    uint64_t lineBytes = (uint64_t(info_.width) * pixelBits + 7) / 8;
    uint64_t ratio = mostDecodedPerByte(compression_, (pixelBits + 7) / 8);
    if (ratio != 0 && !fileCanHold(name, info_, lineBytes * uint64_t(info_.height), input_->size(), ratio, error)) {
      return false;
    }
    uint64_t rowBytes = uint64_t(info_.width) * uint64_t(layoutBytes(info_.layout));
    // The larger of the stored and the delivered row counts: 1000 pixels of 1-bit palette are 125
    // bytes stored but 3000 as RGB.
    if (!rowFits(name, info_, std::max(lineBytes, rowBytes), options, error)) return false;
    lineBytes_ = static_cast<size_t>(lineBytes);
    if (!TIFFIsTiled(tiff_.get())) {
      // TIFFReadScanline fills as many bytes as libtiff reckons for a row, so the buffer takes
      // that size. A smaller one than lineBytes_ would let convert() read past its end.
      uint64_t scanline = static_cast<uint64_t>(TIFFScanlineSize64(tiff_.get()));
      if (scanline < lineBytes_) return refuse("its rows are shorter than its width", error);
      if (!rowFits(name, info_, scanline, options, error)) return false;
      line_.resize(static_cast<size_t>(scanline));
      return true;
    }
    TIFFGetField(tiff_.get(), TIFFTAG_TILEWIDTH, &tileWidth_);
    TIFFGetField(tiff_.get(), TIFFTAG_TILELENGTH, &tileLength_);
    uint64_t tileBytes = static_cast<uint64_t>(TIFFTileSize64(tiff_.get()));
    uint64_t tileRowBytes = (uint64_t(tileWidth_) * pixelBits + 7) / 8;
    // Guarantees that tile_ holds tileLength_ full rows, which readTileRow() relies on when it
    // copies from it. The zero checks also protect the division by tileLength_ and the step by
    // tileWidth_.
    if (tileWidth_ == 0 || tileLength_ == 0 || tileBytes < tileRowBytes * tileLength_) {
      return refuse("its tiles have no size", error);
    }
    uint64_t bandBytes = uint64_t(lineBytes_) * tileLength_;
    // A small image may declare a huge tile, which the check of the image's own size doesn't see,
    // so one tile is held against the file as well.
    if (ratio != 0 && !fileCanHold(name, info_, tileBytes, input_->size(), ratio, error)) return false;
    // Both buffers are held at once: 1000 RGB pixels across in 256 x 256 tiles need 768000 bytes
    // of band and 196608 of tile.
    if (!rowFits(name, info_, bandBytes + tileBytes, options, error)) return false;
    tile_.resize(static_cast<size_t>(tileBytes));
    band_.resize(static_cast<size_t>(bandBytes));
    return true;
  }

  // Reads the tiles across the band of rows from rowsRead_ into band_.
  bool readTileRow(std::string* error) {
    uint64_t pixelBits = uint64_t(map_.samples) * map_.bits;
    size_t tileRowBytes = static_cast<size_t>((uint64_t(tileWidth_) * pixelBits + 7) / 8);
    // The last band may be shorter than its tiles: at height 600 with 256-row tiles, the one from
    // row 512 has 88 rows to copy.
    uint32_t rows = std::min<uint32_t>(tileLength_, uint32_t(info_.height - rowsRead_));
    for (uint32_t x = 0; x < uint32_t(info_.width); x += tileWidth_) {
      if (TIFFReadTile(tiff_.get(), tile_.data(), x, uint32_t(rowsRead_), 0, 0) < 0) return failed(error);
      // Exact when tiles begin on whole bytes, as they do at TIFF's widths in multiples of 16: at
      // 1 bit, x = 16 starts at byte 2.
      size_t at = static_cast<size_t>(uint64_t(x) * pixelBits / 8);
      // The rightmost tile may reach past the image. For 1000 RGB pixels and 256-pixel tiles, the
      // fourth starts at byte 2304 and gives 696 of its 768 bytes a row.
      size_t count = std::min(tileRowBytes, lineBytes_ - at);
      for (uint32_t r = 0; r < rows; ++r) {
        std::memcpy(band_.data() + size_t(r) * lineBytes_ + at, tile_.data() + size_t(r) * tileRowBytes, count);
      }
    }
    return true;
  }

  // Sample i of a stored row, as 8 bits.
  uint8_t sample(const uint8_t* stored, size_t i) const {
    if (map_.bits == 8) return stored[i];
    if (map_.bits == 16) {
      uint16_t value;
      std::memcpy(&value, stored + 2 * i, 2);  // libtiff gives native order
      return static_cast<uint8_t>(value >> 8);
    }
    // Small samples are packed from the high bit down. At 2 bits, sample 5 starts at bit 10: byte
    // 1, shifted right by 8 - 2 - 2 = 4.
    size_t bit = i * map_.bits;
    unsigned mask = (1u << map_.bits) - 1;
    unsigned value = (stored[bit / 8] >> (8 - map_.bits - bit % 8)) & mask;
    // A palette index must stay as it is, while grey is spread over the whole range: 2 of 3
    // becomes 2 * 255 / 3 = 170.
    return map_.palette ? static_cast<uint8_t>(value) : static_cast<uint8_t>(value * 255 / mask);
  }

  void convert(const uint8_t* stored, uint8_t* row) const {
    int32_t bytes = layoutBytes(info_.layout);
    // Equal sample counts also rule out pixels with samples to drop, such as CMYK with alpha, so
    // the row can be copied whole.
    if (map_.bits == 8 && map_.samples == bytes && !map_.palette && !map_.inverted && !map_.associated) {
      std::memcpy(row, stored, size_t(info_.width) * size_t(bytes));  // stored as delivered
      return;
    }
    bool alpha = info_.layout == Layout::Rgba || info_.layout == Layout::GreyAlpha;
    // The number of colour bytes is also the alpha's index within the pixel, and unpremultiply()
    // uses it as both.
    int32_t colour = alpha ? bytes - 1 : bytes;
    for (size_t x = 0; x < size_t(info_.width); ++x) {
      uint8_t* out = row + x * size_t(bytes);
      size_t first = x * map_.samples;
      if (map_.palette) {
        const uint8_t* entry = map_.map.data() + 3 * size_t(sample(stored, first));
        out[0] = entry[0], out[1] = entry[1], out[2] = entry[2];
        continue;
      }
      for (int32_t s = 0; s < bytes; ++s) out[s] = sample(stored, first + size_t(s));
      // Only the grey is turned round; an alpha after it keeps its value.
      if (map_.inverted) out[0] = static_cast<uint8_t>(255 - out[0]);
      if (map_.associated) unpremultiply(out, colour);
    }
  }

  // Divides each colour by alpha, rounding to nearest: 64 under alpha 128 gives (16320 + 64) / 128
  // = 128. Alpha 0 gives black rather than a division by zero, and a colour above its alpha is
  // held at 255.
  static void unpremultiply(uint8_t* pixel, int32_t colour) {
    unsigned alpha = pixel[colour];
    for (int32_t c = 0; c < colour; ++c) {
      unsigned value = alpha == 0 ? 0 : (pixel[c] * 255u + alpha / 2) / alpha;
      pixel[c] = static_cast<uint8_t>(value > 255 ? 255 : value);
    }
  }

  std::unique_ptr<ImageInput> input_;
  Handle handle_;
  // Declared after input_ and handle_ so that it is destroyed before them: TIFFClose may still
  // call the procs, which go through both.
  TiffFile tiff_;
  SampleMap map_;
  uint16_t compression_ = COMPRESSION_NONE;
  size_t lineBytes_ = 0;        // a row's stored samples
  uint32_t tileWidth_ = 0, tileLength_ = 0;  // 0 for an image in strips
  std::vector<uint8_t> line_;  // strips: one scanline
  std::vector<uint8_t> tile_;  // tiles: one tile, and
  std::vector<uint8_t> band_;  // the rows of one row of tiles
  int32_t rowsRead_ = 0;
};

}  // namespace

// The reader owns the input from here on, so a failed start() releases the input along with it.
// Building it on the heap keeps handle_ at the address libtiff was given.
std::unique_ptr<ImageReader> openTiffReader(std::unique_ptr<ImageInput> input, const ReadOptions& options,
                                            std::string* error) {
  auto reader = std::make_unique<TiffReader>(std::move(input));
  if (!reader->start(options, error)) return nullptr;
  return reader;
}
