// QdxReader: opening, closing, the header and what it offers.
#include "import/qdx_reader.h"

#include <algorithm>
#include <cstring>

#include "abi/stream.h"
#include "qdx/geometry.h"
#include "qdx/read_exactly.h"
#include "qdx/tile_record.h"

namespace {

// The components of each colour model; one channel more is alpha.
struct ColorModel {
  int32_t colorMode;
  int32_t components;
  int16_t withoutAlphaCount;
  int32_t withoutAlpha[4];
  int16_t withAlphaCount;
  int32_t withAlpha[4];
};

const ColorModel kColorModels[] = {
    {kColorRgb, 3, 1, {kPixelRgb}, 2, {kPixelRgba, kPixelRgb}},
    {kColorCmyk, 4, 2, {kPixelCmyk, kPixelRgb}, 3, {kPixelCmyk, kPixelRgba, kPixelRgb}},
    {kColorGrey, 1, 2, {kPixelIndex, kPixelRgb}, 4, {kPixelIndexAlpha, kPixelIndex, kPixelRgb, kPixelRgba}},
};

const ColorModel* colorModelOf(int32_t colorMode) {
  for (const ColorModel& model : kColorModels) {
    if (model.colorMode == colorMode) return &model;
  }
  return nullptr;
}

// The records of each group a pixel type needs, by colour mode.
struct PlaneCountRule {
  int32_t colorMode;
  int32_t pixelType;
  int32_t planeCount;
};

const PlaneCountRule kPlaneCounts[] = {
    {kColorRgb, kPixelRgb, 3},   {kColorRgb, kPixelRgba, 4},         {kColorCmyk, kPixelRgb, 4},
    {kColorCmyk, kPixelCmyk, 4}, {kColorCmyk, kPixelRgba, 5},        {kColorGrey, kPixelRgb, 1},
    {kColorGrey, kPixelIndex, 1}, {kColorGrey, kPixelRgba, 2},       {kColorGrey, kPixelIndexAlpha, 2},
};

// A header is hostile until checked: every block the import will size from it
// must be addressable with int32 counts. The band buffer of level 0, 128 rows
// of at least 3 bytes a pixel, bounds every row (of at most 32 bytes a pixel) too.
bool geometryFits(const QdxHeader& header, const ColorModel& model) {
  if (header.width <= 0 || header.height <= 0) return false;
  if (header.channelCount < model.components || header.channelCount > kMaxChannels) return false;
  int64_t directoryEnd = kDirectoryOffset + 4 * totalTiles(header);
  int64_t planes = std::min(header.channelCount, model.components + 1);
  int64_t bandBytes = planes * tileCounts(header, 0).tilesAcross * kPlaneBytes;
  return directoryEnd <= kMaxFileBytes && bandBytes <= kMaxFileBytes;
}

// Whole pixels per inch; the thousandths go before the unit is converted.
Result wholePixelsPerInch(const QdxHeader& header, int32_t* ppi) {
  int32_t perUnit = header.resolution / 1000;
  switch (header.resolutionUnit) {
    case kResolutionPerInch: *ppi = perUnit; return kOk;
    case kResolutionPerCentimetre: *ppi = perUnit * 254 / 100; return kOk;
    default: return kErrBadFormat;
  }
}

void writeOffer(const QdxHeader& header, const ColorModel& model, int16_t* count, int32_t* types) {
  bool alpha = header.channelCount > model.components;
  *count = alpha ? model.withAlphaCount : model.withoutAlphaCount;
  std::copy_n(alpha ? model.withAlpha : model.withoutAlpha, *count, types);
}

void writeGreyRamp(ImageDescription* description) {
  description->paletteCount = kPaletteCapacity;
  for (int32_t i = 0; i < kPaletteCapacity; ++i) {
    auto level = static_cast<uint16_t>(i * 257);
    description->palette[i] = {0, level, level, level};
  }
}

void writeLevels(const QdxHeader& header, LevelTable* levels) {
  std::memset(levels, 0, sizeof *levels);
  levels->levelCount = kLevelCount;
  for (int32_t level = 0; level < kLevelCount; ++level) {
    LevelSize size = levelSize(header, level);
    levels->levelSizes[level] = {size.height, size.width};
  }
}

}  // namespace

void QdxReader::open(HostStream* stream, HostMemory* memory) {
  this->stream = stream;
  this->memory = memory;
  if (stream) addReference(stream);
  if (memory) addReference(memory);
  cachedLevel = -1;
  cachedBand = -1;
  bandBuffer = nullptr;
  std::memset(&header, 0, sizeof header);
}

void QdxReader::close() {
  dropReference(stream);
  if (memory) {
    if (bandBuffer) memory->table->free(memory, bandBuffer);
    dropReference(memory);
  }
  bandBuffer = nullptr;
}

Result QdxReader::readHeader(ImageDescription* description, int16_t* pixelTypeCount, int32_t* pixelTypes,
                             LevelTable* levels) {
  Result result = stream->table->setPosition(stream, 0);
  if (result != kOk) return result;
  uint8_t bytes[kHeaderBytes];
  result = readExactly(stream, bytes, kHeaderBytes);
  if (result != kOk) return result;
  decodeHeader(bytes, &header);
  if (header.version != kQdxVersion) return kErrBadFormat;

  const ColorModel* model = colorModelOf(header.colorMode);
  if (!model || !geometryFits(header, *model)) return kErrBadFormat;
  int32_t ppi = 0;
  result = wholePixelsPerInch(header, &ppi);
  if (result != kOk) return result;

  std::memset(description, 0, sizeof *description);
  description->paletteCapacity = kPaletteCapacity;
  writeOffer(header, *model, pixelTypeCount, pixelTypes);
  if (header.colorMode == kColorGrey) writeGreyRamp(description);
  description->channelsPerPixel = static_cast<int16_t>(header.channelCount);
  description->bitsPerChannel = 8;
  description->pixelType = pixelTypes[0];
  description->width = header.width;
  description->height = header.height;
  description->firstResolution = ppi;
  description->secondResolution = ppi;
  description->rowBytes = header.width * header.channelCount;
  writeLevels(header, levels);
  return kOk;
}

Result QdxReader::findLevel(const ImageDescription& description, int32_t* level) const {
  for (int32_t l = 0; l < kLevelCount; ++l) {
    LevelSize size = levelSize(header, l);
    if (size.width == description.width && size.height == description.height) {
      *level = l;
      return kOk;
    }
  }
  return kErrBadFormat;
}

Result QdxReader::rowBytes(ImageDescription* description) {
  int32_t bytes = pixelBytes(description->pixelType);
  int64_t row = int64_t(description->width) * bytes;
  // The width is the receptor's choice: a row that can't be counted in an int32 is refused.
  if (bytes == 0 || description->width < 0 || row > kMaxFileBytes) {
    description->rowBytes = 0;
    return kErrBadFormat;
  }
  description->channelsPerPixel = static_cast<int16_t>(bytes);
  description->rowBytes = static_cast<int32_t>(row);
  return kOk;
}

Result QdxReader::fileChannels(const QdxHeader& header, const ImageDescription& description,
                               int32_t* planeCount) {
  for (const PlaneCountRule& rule : kPlaneCounts) {
    if (rule.colorMode == header.colorMode && rule.pixelType == description.pixelType) {
      *planeCount = rule.planeCount;
      return kOk;
    }
  }
  return kErrBadFormat;
}
