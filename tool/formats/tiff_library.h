// libtiff as the TIFF reader and writer both take it: each open file reports
// its errors to a message of its own, through the handlers libtiff keeps per
// file, so that threads converting files side by side never share one.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <string>

struct TiffMessages {
  std::string error;  // libtiff's last error on this file; warnings are dropped
};

struct TiffOptionsFree {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
using TiffOpenOptions = std::unique_ptr<TIFFOpenOptions, TiffOptionsFree>;

// Options that send a file's errors to `messages` (which must outlive the
// file) and, when `largestAllocation` is above 0, bound each of libtiff's
// allocations by it. Null only when out of memory.
TiffOpenOptions tiffOpenOptions(TiffMessages* messages, int64_t largestAllocation);

struct TiffClose {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffFile = std::unique_ptr<TIFF, TiffClose>;
