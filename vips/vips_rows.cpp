/*
 * Turns an image that vips pushes out in strips into rows a caller pulls one at a time. A thread
 * started by the constructor runs the vips sink, whose callback queues copied strips; readRow
 * takes them off the queue and hands out their rows. The queue and the end, stop and error state
 * are shared under one mutex, and one condition variable wakes both sides.
 */
#include "vips/vips_rows.h"

#include <cstring>

namespace {

// Strips vips has computed ahead of the plug-in, at most.
constexpr size_t kStripsAhead = 3;

}  // namespace

VipsRows::VipsRows(VipsImage* image, bool withProfile)
    : image_(image), rowBytes_(VIPS_IMAGE_SIZEOF_LINE(image)) {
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
  // Started last, when info_ is complete: an exception thrown after this would destroy a joinable
  // thread and terminate the process.
  computing_ = std::thread(&VipsRows::compute, this);
}

VipsRows::~VipsRows() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
  // The thread uses the members, so it must end before they are destroyed.
  computing_.join();
}

void VipsRows::compute() {
  int result = vips_sink_disc(image_, takeStrip, this);
  std::lock_guard<std::mutex> lock(mutex_);
  // After a stop the failure is only takeStrip's own -1, so it isn't recorded.
  if (result != 0 && !stopped_) {
    error_ = vips_error_buffer();
    vips_error_clear();
    if (error_.empty()) error_ = "vips could not compute the image";
  }
  finished_ = true;
  changed_.notify_all();
}

// vips' write callback, on its own thread, strips in order: each is copied
// out, and vips waits while the plug-in is kStripsAhead behind.
int VipsRows::takeStrip(VipsRegion* region, VipsRect* area, void* a) {
  VipsRows* rows = static_cast<VipsRows*>(a);
  Strip strip;
  strip.rows = area->height;
  // An exception must not unwind through the C frames of vips, so it becomes an error return.
  try {
    strip.bytes.resize(rows->rowBytes_ * size_t(area->height));
  } catch (const std::bad_alloc&) {
    vips_error("qdxsave", "out of memory");
    return -1;
  }
  for (int32_t y = 0; y < area->height; ++y) {
    // Copied row by row because a region's line stride can exceed rowBytes_.
    std::memcpy(strip.bytes.data() + rows->rowBytes_ * y, VIPS_REGION_ADDR(region, area->left, area->top + y),
                rows->rowBytes_);
  }
  std::unique_lock<std::mutex> lock(rows->mutex_);
  rows->changed_.wait(lock, [rows] { return rows->stopped_ || rows->computed_.size() < kStripsAhead; });
  if (rows->stopped_) return -1;
  rows->computed_.push_back(std::move(strip));
  rows->changed_.notify_all();
  return 0;
}

bool VipsRows::readRow(uint8_t* row, std::string* error) {
  // Both start at 0, so the first call fetches a strip. Only the reader touches current_, so
  // copying from it needs no lock.
  if (nextInStrip_ >= current_.rows) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !computed_.empty() || finished_; });
    // Strips queued before a failure are still delivered; the error comes once they run out.
    if (computed_.empty()) {
      *error = error_.empty() ? "vips ended before the last row" : error_;
      return false;
    }
    current_ = std::move(computed_.front());
    computed_.pop_front();
    nextInStrip_ = 0;
    changed_.notify_all();
  }
  std::memcpy(row, current_.bytes.data() + rowBytes_ * nextInStrip_, rowBytes_);
  ++nextInStrip_;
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
  // 11.811 pixels per millimetre become 299.9994 per inch before wholeResolution.
  return wholeResolution(image->Xres * 25.4);
}
