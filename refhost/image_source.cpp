// HostImageSource: pushes an in-memory or generated image into a receptor the
// way a host does: negotiate, begin, every row from the top, end.
#include <cstring>
#include <vector>

#include "abi/ids.h"
#include "refhost/host_state.h"

namespace refhost {

namespace {

// Serves an image, held in memory or generated row by row, through the function table that a
// plug-in calls. A source is built only from checked pixels, with one reference and a record in
// the host state. Its type queries tell the plug-in which receptor ids it accepts, and pushTo then
// drives the receptor: negotiate, begin, putRow from row 0 down, end. The first failure at any
// stage stops the exchange and is returned.
struct ImageSourceObject {
  HostImageSource face;
  HostState* state;
  int32_t refs;
  SourcePixels pixels;
};

// The cast from face to the whole object holds only while face stays the first member of
// ImageSourceObject.
ImageSourceObject* fromImageSource(HostImageSource* face) { return reinterpret_cast<ImageSourceObject*>(face); }

// A source that cannot feed a PixelReceptor lists these instead.
const Guid* const kForeignReceptorIds[] = {&kRegistrarId, &kFileFormatInfoId};

// The 2 is the length of kForeignReceptorIds, and receptorType uses this count as its index bound,
// so the two must change together.
int32_t receptorIdCount(const SourcePixels& pixels) { return pixels.offersPixelReceptor ? 1 : 2; }

// The layouts offered, best first: the image's own, then RGB when it differs.
std::vector<int32_t> offeredTypes(int32_t pixelType) {
  // These two types are the ones convertRow can turn into RGB; offering another pair needs a
  // conversion there as well.
  if (pixelType == kPixelRgba || pixelType == kPixelCmyk) return {pixelType, kPixelRgb};
  return {pixelType};
}

Result QDX_CALL receptorTypeCount(HostImageSource* self, int32_t* count) {
  ImageSourceObject* source = fromImageSource(self);
  // The fault gate comes before the argument checks, so a failure it returns is passed on whatever
  // the arguments are.
  Result result = source->state->faults().enter(HostOp::SourceReceptorTypeCount);
  if (result != kOk) return result;
  if (!count) return kErrFailed;
  *count = receptorIdCount(source->pixels);
  return kOk;
}

Result QDX_CALL receptorType(HostImageSource* self, int32_t index, Guid* id) {
  ImageSourceObject* source = fromImageSource(self);
  Result result = source->state->faults().enter(HostOp::SourceReceptorType);
  if (result != kOk) return result;
  if (!id || index < 0 || index >= receptorIdCount(source->pixels)) return kErrFailed;
  *id = source->pixels.offersPixelReceptor ? kPixelReceptorId : *kForeignReceptorIds[index];
  return kOk;
}

void fillDescription(const SourcePixels& pixels, int32_t pixelType, ImageDescription* description) {
  std::memset(description, 0, sizeof *description);
  description->height = pixels.height;
  description->width = pixels.width;
  description->firstResolution = pixels.resolution;
  description->secondResolution = pixels.resolution;
  // Rows are packed without padding: 100 RGBA pixels make 400 bytes. The width limit in
  // validPixels keeps this product within 32 bits for pixels of up to four bytes.
  description->rowBytes = pixels.width * pixelBytes(pixelType);
  description->pixelType = pixelType;
  // With 8 bits per channel, the bytes of a pixel and its channels are the same number.
  description->channelsPerPixel = static_cast<int16_t>(pixelBytes(pixelType));
  description->bitsPerChannel = 8;
  description->paletteCapacity = kPaletteCapacity;
}

// Puts every row, converted to the negotiated type; the first failure ends it.
// A row already of that type goes to the receptor as it is, without a copy.
Result pushRows(const SourcePixels& pixels, int32_t pixelType, PixelReceptor* receptor, int32_t rowBytes) {
  // This is the stride in the source's own type, which differs from rowBytes when converting: 100
  // CMYK pixels are read as 400 bytes and put as 300 bytes of RGB.
  size_t sourceRowBytes = static_cast<size_t>(pixels.width) * static_cast<size_t>(pixelBytes(pixels.pixelType));
  bool asItIs = pixelType == pixels.pixelType;
  // Each buffer is allocated only when used: this one for generated rows, the next for converted
  // ones. Both are overwritten by the following row, so a pointer given to putRow holds that row
  // only during the call.
  std::vector<uint8_t> generated(pixels.image ? 0 : sourceRowBytes);
  std::vector<uint8_t> row(asItIs ? 0 : static_cast<size_t>(rowBytes));
  for (int32_t y = 0; y < pixels.height; ++y) {
    const uint8_t* from;
    if (pixels.image) {
      from = pixels.image->pixels.data() + static_cast<size_t>(y) * sourceRowBytes;
    } else {
      if (!pixels.generator(y, pixels.width, generated.data())) return kErrFailed;
      from = generated.data();
    }
    if (!asItIs && !convertRow(from, pixels.pixelType, row.data(), pixelType, pixels.width)) return kErrFailed;
    Result result = receptor->table->putRow(receptor, y, asItIs ? from : row.data(), rowBytes);
    if (result != kOk) return result;
  }
  return kOk;
}

Result QDX_CALL pushTo(HostImageSource* self, PixelReceptor* receptor, const Guid* receptorId) {
  ImageSourceObject* source = fromImageSource(self);
  const SourcePixels& pixels = source->pixels;
  Result result = source->state->faults().enter(HostOp::SourcePushTo);
  if (result != kOk) return result;
  if (!receptor || !receptorId || !pixels.offersPixelReceptor || !sameGuid(*receptorId, kPixelReceptorId)) {
    return kErrFailed;
  }
  std::vector<int32_t> offered = offeredTypes(pixels.pixelType);
  // The receptor gets this copy to write its choice into, while offered stays untouched to check
  // that choice against. For a CMYK image both start as {CMYK, RGB}; if types[0] comes back as
  // RGB, that is found in offered and accepted.
  std::vector<int32_t> types = offered;
  ImageSize size = {pixels.height, pixels.width};
  const int32_t modes[] = {0};
  result = receptor->table->negotiate(receptor, static_cast<int32_t>(types.size()), types.data(), 1, &size, 1, 1,
                                      modes);
  if (result != kOk) return result;
  int32_t chosen = types[0];
  bool known = false;
  for (int32_t type : offered) known = known || type == chosen;
  // A receptor that picks what was not offered has broken the exchange.
  if (!known || size.height != pixels.height || size.width != pixels.width) return kErrFailed;
  ImageDescription description;
  fillDescription(pixels, chosen, &description);
  result = receptor->table->begin(receptor, &description);
  if (result != kOk) return result;
  // end is called only once every row has been accepted; after a failed begin or row the receptor
  // gets no further call from here.
  result = pushRows(pixels, chosen, receptor, description.rowBytes);
  if (result != kOk) return result;
  return receptor->table->end(receptor);
}

void destroyImageSource(ImageSourceObject* source) {
  // This pairs with objectBorn in makeImageSource and must run before the delete, since the state
  // is reached through the source.
  source->state->objectGone(source);
  delete source;
}

using Slots = CountedSlots<ImageSourceObject, HostImageSource, destroyImageSource>;
const HostImageSourceTable kTable = {Slots::slots, &receptorTypeCount, &receptorType, &pushTo};

// pushRows relies on these checks and makes none of its own on the image's size. Zero width or
// height is valid. When an image is present it takes precedence and the generator is not looked
// at.
bool validPixels(const SourcePixels& pixels) {
  int32_t bytes = pixelBytes(pixels.pixelType);
  if (bytes == 0 || pixels.width < 0 || pixels.height < 0 || pixels.width > INT32_MAX / 4) return false;
  if (!pixels.image) return static_cast<bool>(pixels.generator);
  // A larger buffer is accepted, a shorter one is not: 100 by 50 RGB pixels need at least 15000
  // bytes.
  size_t needed = static_cast<size_t>(pixels.width) * static_cast<size_t>(bytes) * static_cast<size_t>(pixels.height);
  return pixels.image->pixels.size() >= needed;
}

}  // namespace

HostImageSource* makeImageSource(HostState* state, SourcePixels pixels) {
  if (!validPixels(pixels)) return nullptr;
  // The caller receives the one initial reference.
  auto* source = new ImageSourceObject{{&kTable}, state, 1, std::move(pixels)};
  state->objectBorn("image source", source);
  return &source->face;
}

HostImageSource* Host::newImageSource(std::shared_ptr<const Image> image, bool offersPixelReceptor) {
  if (!image) return nullptr;
  SourcePixels pixels;
  pixels.width = image->width;
  pixels.height = image->height;
  pixels.pixelType = image->pixelType;
  pixels.resolution = image->resolution;
  // The pointer is moved last because the lines above still read through it.
  pixels.image = std::move(image);
  pixels.offersPixelReceptor = offersPixelReceptor;
  return makeImageSource(impl_.get(), std::move(pixels));
}

// The generator is kept in the source and runs during pushTo, starting again at row 0 on each
// push, so whatever it refers to must live as long as the source.
HostImageSource* Host::newGeneratedSource(int32_t width, int32_t height, int32_t pixelType, RowGenerator row,
                                          bool offersPixelReceptor, int32_t resolution) {
  SourcePixels pixels;
  pixels.width = width;
  pixels.height = height;
  pixels.pixelType = pixelType;
  pixels.resolution = resolution;
  pixels.generator = std::move(row);
  pixels.offersPixelReceptor = offersPixelReceptor;
  return makeImageSource(impl_.get(), std::move(pixels));
}

}  // namespace refhost
