/*
 * Gives a reader whose rows are sRGB, wrapping the source only when its ICC profile calls for a
 * conversion. convertToSrgb settles each case in which the values stay as they are and hands the
 * same reader back; otherwise it builds a LittleCMS transform and moves it, its context and the
 * source into a ConvertedReader. From then on each readRow pulls one source row into a private
 * buffer and transforms it into the caller's row. The LittleCMS handles sit in unique_ptrs, and
 * the order in which they are declared matters, since the context must outlive what was made in
 * it.
 */
#include "tool/formats/colour_profile.h"

#include <lcms2.h>

#include <type_traits>
#include <vector>

namespace {

struct ContextDelete {
  void operator()(cmsContext context) const { cmsDeleteContext(context); }
};
struct ProfileClose {
  void operator()(void* profile) const { cmsCloseProfile(static_cast<cmsHPROFILE>(profile)); }
};
struct TransformDelete {
  void operator()(void* transform) const { cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform)); }
};
// A context of the conversion's own, so that nothing of LittleCMS is shared between threads.
using Context = std::unique_ptr<std::remove_pointer_t<cmsContext>, ContextDelete>;
using Profile = std::unique_ptr<void, ProfileClose>;
using Transform = std::unique_ptr<void, TransformDelete>;

std::string descriptionOf(cmsHPROFILE profile) {
  char text[256] = "";
  cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text);
  return text[0] ? text : "without a name";
}

// sRGB under any of its usual names ("sRGB IEC61966-2.1", "sRGB built-in", ...).
bool isSrgb(const std::string& description) { return description.find("sRGB") != std::string::npos; }

// The profile header's colour space, bytes 16 to 19, big-endian: read from
// the bytes, since a file may put any value there, and LittleCMS hands it
// back as an enumeration that holds only the known ones.
uint32_t colourSpaceOf(const std::vector<uint8_t>& profile) {
  // 0 matches none of the signatures convertToSrgb compares with, so a header cut short ends up as
  // a profile that does not fit.
  if (profile.size() < 20) return 0;
  // Each byte is widened to unsigned before its shift, since one of 0x80 or more shifted by 24
  // would overflow an int. The bytes 'R', 'G', 'B', ' ' give 0x52474220, which is cmsSigRgbData.
  return uint32_t(profile[16]) << 24 | uint32_t(profile[17]) << 16 | uint32_t(profile[18]) << 8 | profile[19];
}

bool isGrey(Layout layout) { return layout == Layout::Grey || layout == Layout::GreyAlpha; }
bool hasAlpha(Layout layout) { return layout == Layout::Rgba || layout == Layout::GreyAlpha; }

class ConvertedReader : public ImageReader {
 public:
  // The source's info is copied, then changed to describe the rows that come out: no profile, and
  // Grey as Rgb, GreyAlpha as Rgba. Size, resolution and orientation pass through.
  ConvertedReader(std::unique_ptr<ImageReader> source, Context context, Transform transform)
      : source_(std::move(source)), context_(std::move(context)), transform_(std::move(transform)) {
    info_ = source_->info();
    info_.iccProfile.clear();
    if (isGrey(info_.layout)) info_.layout = hasAlpha(info_.layout) ? Layout::Rgba : Layout::Rgb;
    // Sized by the source's layout, not by info_'s: 100 pixels of GreyAlpha take 200 bytes here,
    // while the caller's Rgba row takes 400.
    in_.resize(size_t(source_->info().width) * size_t(layoutBytes(source_->info().layout)));
  }

  bool readRow(uint8_t* row, std::string* error) override {
    if (!source_->readRow(in_.data(), error)) return false;
    // The count is in pixels, not bytes; the formats given to the transform tell LittleCMS how
    // wide a pixel is on each side.
    cmsDoTransform(transform_.get(), in_.data(), row, static_cast<cmsUInt32Number>(info_.width));
    return true;
  }

 private:
  std::unique_ptr<ImageReader> source_;
  // Declared before transform_, so destroyed after it: the transform is deleted while its context
  // still exists.
  Context context_;
  Transform transform_;
  std::vector<uint8_t> in_;
};

// Cmyk would fall to the RGB default, but the `fits` test in convertToSrgb lets only RGB and grey
// layouts get here.
cmsUInt32Number formatOf(Layout layout) {
  switch (layout) {
    case Layout::Grey: return TYPE_GRAY_8;
    case Layout::GreyAlpha: return TYPE_GRAYA_8;
    case Layout::Rgba: return TYPE_RGBA_8;
    default: return TYPE_RGB_8;
  }
}

}  // namespace

std::unique_ptr<ImageReader> convertToSrgb(std::unique_ptr<ImageReader> reader, const std::string& name,
                                           bool keepValues, std::string* note) {
  const ImageInfo& info = reader->info();
  note->clear();
  if (info.iccProfile.empty()) return reader;
  Context context(cmsCreateContext(nullptr, nullptr));
  // A context that could not be made gives a null profile too, so the test below covers both
  // failures.
  Profile profile(context ? cmsOpenProfileFromMemTHR(context.get(), info.iccProfile.data(),
                                                     static_cast<cmsUInt32Number>(info.iccProfile.size()))
                          : nullptr);
  std::string said = "'" + name + "' has an ICC profile";
  if (!profile) {
    *note = said + " that cannot be read: it is dropped, and the values kept as they are";
    return reader;
  }
  std::string description = descriptionOf(profile.get());
  said += " (" + description + ")";
  uint32_t space = colourSpaceOf(info.iccProfile);
  if (space == uint32_t(cmsSigCmykData) && info.layout == Layout::Cmyk) {
    *note = said + ": QDX holds none, so it is dropped and the CMYK values kept as they are";
    return reader;
  }
  // The pixel layout has to agree with the profile's colour space, because the transform reads
  // pixels by the layout: a grey profile on an Rgb image is refused here.
  bool fits = (space == uint32_t(cmsSigRgbData) && (info.layout == Layout::Rgb || info.layout == Layout::Rgba)) ||
              (space == uint32_t(cmsSigGrayData) && isGrey(info.layout));
  if (!fits) {
    *note = said + " that does not fit its " + layoutName(info.layout) + " pixels: it is dropped";
    return reader;
  }
  // Tested before keepValues, so an sRGB image gets no note even with --keep-values: its values
  // would be the same either way.
  if (isSrgb(description)) return reader;
  if (keepValues) {
    *note = said + ": --keep-values keeps the values as they are, and the profile is dropped";
    return reader;
  }
  Profile srgb(cmsCreate_sRGBProfileTHR(context.get()));
  Layout out = isGrey(info.layout) ? (hasAlpha(info.layout) ? Layout::Rgba : Layout::Rgb) : info.layout;
  // LittleCMS does not colour-manage alpha, and without cmsFLAGS_COPY_ALPHA it would leave the
  // output's alpha bytes unwritten.
  Transform transform(srgb ? cmsCreateTransformTHR(context.get(), profile.get(), formatOf(info.layout), srgb.get(),
                                                   formatOf(out), INTENT_RELATIVE_COLORIMETRIC,
                                                   hasAlpha(out) ? cmsFLAGS_COPY_ALPHA : 0)
                           : nullptr);
  if (!transform) {
    *note = said + " that LittleCMS cannot convert: it is dropped, and the values kept as they are";
    return reader;
  }
  *note = said + ": its colours are converted to sRGB (--keep-values keeps the values as they are)";
  // Both profiles close on return, as a finished transform no longer needs them; the context moves
  // along with the transform, which does.
  return std::make_unique<ConvertedReader>(std::move(reader), std::move(context), std::move(transform));
}
