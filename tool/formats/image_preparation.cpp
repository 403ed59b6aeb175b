/*
 * Chains the steps between an opened image and its writing: a note on reduced samples, then colour
 * conversion, then turning upright. Each step takes the reader and gives back the same one or a
 * wrapper, so rows are still pulled through on demand by whoever reads the last. Without the image
 * libraries only the note is made.
 */
#include "tool/formats/image_preparation.h"

#if defined(QDX_TOOL_IMAGE_LIBRARIES)
#include "tool/formats/colour_profile.h"
#include "tool/formats/turned_reader.h"
#endif

std::unique_ptr<ImageReader> prepareImage(std::unique_ptr<ImageReader> reader, const std::string& name,
                                          const Preparation& preparation, std::vector<std::string>* notes,
                                          std::string* error) {
  const ImageInfo& info = reader->info();
  if (info.reduction != SampleReduction::None) notes->push_back("'" + name + "': " + reductionText(info.reduction));
#if defined(QDX_TOOL_IMAGE_LIBRARIES)
  std::string note;
  // Colours come before the turn, so a turned grey image with a converted profile is turned as
  // RGB. `reader` may now be a wrapper, which is why the orientation is asked of it afresh.
  reader = convertToSrgb(std::move(reader), name, preparation.keepValues, &note);
  if (!note.empty()) notes->push_back(note);
  int32_t orientation = reader->info().orientation;
  if (orientation == 1) return reader;
  std::string asks = "'" + name + "' asks to be shown " + orientationTurn(orientation) + " (EXIF orientation " +
                     std::to_string(orientation) + ")";
  if (preparation.keepStoredOrder) {
    notes->push_back(asks + ": --no-rotate keeps the stored order");
    return reader;
  }
  // Added before the turn is tried, so it stands whatever turnUpright returns.
  notes->push_back(asks + ": written so (--no-rotate keeps the stored order)");
  return turnUpright(std::move(reader), preparation.memoryBound, error);
#else
  (void)preparation, (void)error;  // nothing is turned or converted without the image libraries
  return reader;
#endif
}
