/*
 * Builds the open options that tie one TIFF to one TiffMessages: libtiff hands that pointer back
 * to onError as `user`, and the formatted text replaces the message before it.
 */
#include "tool/formats/tiff_library.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Answering 1 keeps libtiff from passing the message on to its process-wide handler too.
int onError(TIFF*, void* user, const char*, const char* format, va_list args) {
  char text[512];
  // A message longer than 511 characters is cut, and still ends in a zero.
  std::vsnprintf(text, sizeof text, format, args);
  static_cast<TiffMessages*>(user)->error = text;
  return 1;
}

int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

TiffOpenOptions tiffOpenOptions(TiffMessages* messages, int64_t largestAllocation) {
  TiffOpenOptions options(TIFFOpenOptionsAlloc());
  if (!options) return options;
  if (largestAllocation > 0) TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(largestAllocation));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), onError, messages);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), onWarning, messages);
  return options;
}
