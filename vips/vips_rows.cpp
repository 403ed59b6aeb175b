#include "vips/vips_rows.h"

#include <algorithm>
#include <cstring>

namespace {

// A strip is up to 128 rows (the plug-in's band) and at most this many bytes.
constexpr int32_t kMostStripRows = 128;
constexpr int64_t kMostStripBytes = int64_t(16) << 20;

int32_t stripRowsOf(const VipsImage* image) {
  int64_t rowBytes = int64_t(VIPS_IMAGE_SIZEOF_LINE(image));
  int64_t rows = std::clamp<int64_t>(kMostStripBytes / std::max<int64_t>(rowBytes, 1), 1, kMostStripRows);
  return static_cast<int32_t>(rows);
}

}  // namespace

VipsRows::VipsRows(VipsImage* image, bool withProfile)
    : image_(image), region_(vips_region_new(image)), stripRows_(stripRowsOf(image)) {
  info_.width = image->Xsize;
  info_.height = image->Ysize;
  info_.layout = layoutOfBands(image->Bands, image->Type);
  info_.resolution = resolutionOfImage(image);
  int orientation = 1;
  if (vips_image_get_typeof(image, VIPS_META_ORIENTATION) && !vips_image_get_int(image, VIPS_META_ORIENTATION, &orientation) &&
      orientation >= 1 && orientation <= 8) {
    info_.orientation = orientation;
  }
  const void* profile = nullptr;
  size_t length = 0;
  if (withProfile && vips_image_get_typeof(image, VIPS_META_ICC_NAME) &&
      !vips_image_get_blob(image, VIPS_META_ICC_NAME, &profile, &length)) {
    const uint8_t* bytes = static_cast<const uint8_t*>(profile);
    info_.iccProfile.assign(bytes, bytes + length);
  }
}

VipsRows::~VipsRows() { g_object_unref(region_); }

bool VipsRows::readRow(uint8_t* row, std::string* error) {
  VipsRect& valid = region_->valid;
  if (next_ >= valid.top + valid.height || next_ < valid.top || valid.width == 0) {
    VipsRect strip = {0, next_, image_->Xsize, std::min(stripRows_, image_->Ysize - next_)};
    if (vips_region_prepare(region_, &strip) != 0) {
      *error = vips_error_buffer();
      vips_error_clear();
      return false;
    }
  }
  std::memcpy(row, VIPS_REGION_ADDR(region_, 0, next_), VIPS_IMAGE_SIZEOF_LINE(image_));
  ++next_;
  return true;
}

Layout layoutOfBands(int bands, VipsInterpretation interpretation) {
  switch (bands) {
    case 1: return Layout::Grey;
    case 2: return Layout::GreyAlpha;
    case 3: return Layout::Rgb;
    default: return interpretation == VIPS_INTERPRETATION_CMYK ? Layout::Cmyk : Layout::Rgba;
  }
}

int32_t resolutionOfImage(const VipsImage* image) {
  if (image->Xres == 1.0) return 0;
  return wholeResolution(image->Xres * 25.4);
}
