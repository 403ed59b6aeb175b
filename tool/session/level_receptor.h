// The tool's own PixelReceptor for imports: it picks the pixel type and the
// level size from what the plug-in offers, and hands each row on to a sink
// as it arrives, holding no more than one row itself.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "abi/pixel_receptor.h"
#include "tool/formats/image_info.h"
#include "tool/sys/progress.h"

struct LevelRequest {
  int32_t level = 0;         // used unless bySize
  bool bySize = false;
  int32_t width = 0, height = 0;
  bool hasLayout = false;    // otherwise the first offered layout that `accepts`
  Layout layout = Layout::Rgb;
  std::function<bool(Layout)> accepts = [](Layout) { return true; };
  // Asked once the layout is chosen, before any row is read: false, with the
  // reason, declines the level.
  std::function<bool(Layout, std::string*)> beforeRows;
  // Asked, once a row is handed on, before the plug-in reads for row `row`:
  // false, with the reason, stops the level.
  std::function<bool(int32_t row, std::string*)> beforeRow;
};

// What takes the chosen level: its size and layout, then its rows top first
// (grey as grey levels), then the end. A false answer stops the import.
class LevelSink {
 public:
  virtual ~LevelSink() = default;
  virtual bool begin(const ImageInfo& info, std::string* error) = 0;
  virtual bool putRow(int32_t row, const uint8_t* data, std::string* error) = 0;
  // `count` rows from `row` on, `rowBytes` apart: by default one at a time.
  virtual bool putRows(int32_t row, int32_t count, const uint8_t* data, size_t rowBytes, std::string* error) {
    for (int32_t i = 0; i < count; ++i) {
      if (!putRow(row + i, data + size_t(i) * rowBytes, error)) return false;
    }
    return true;
  }
  virtual bool end(std::string* error) = 0;
  // Once begun: the rows the sink gathers before it writes them all at once
  // (a band of tiles), which a writer behind it holds on top of its own, so
  // that the import goes on while the band is written.
  virtual int32_t rowsGathered() const { return 1; }
};

struct LevelOutcome {
  ImageInfo info;  // of the level chosen, once begun
  // A grey target of a file that offers no grey: the colour layout taken
  // (rgb or rgba), whose rows became grey by Rec. 601 luma. Else unset.
  bool greyFromColour = false;
  Layout colourTaken = Layout::Rgb;
  std::vector<int32_t> offeredTypes;
  std::vector<ImageSize> offeredSizes;
  std::string refusal;    // why the receptor declined the offer, if it did
  std::string sinkError;  // why the sink could not take the level, if it could not
  std::string fileFault;  // why beforeRows or beforeRow declined the level, if one did
  bool begun = false;
  bool ended = false;
  std::string violation;  // a row the plug-in sent out of order or of the wrong length
};

// One reference for the caller; the receptor writes into `outcome`, feeds
// `sink` and ticks `progress` (which may be null).
PixelReceptor* newLevelReceptor(const LevelRequest& request, LevelSink* sink, LevelOutcome* outcome,
                                Progress* progress);
