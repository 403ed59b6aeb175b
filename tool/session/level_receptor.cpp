/*
 * Implements the PixelReceptor that the plug-in drives through a table of functions. The calls
 * must come in the order negotiate, begin, putRow for each row from the top, end; the state they
 * share sits in one LevelReceptor, and what the importer needs afterwards goes to the
 * LevelOutcome. Grey is produced in one of two ways, by converting colour rows or by looking up
 * palette indices, and both use the same one-row buffer. A call that cannot go on returns
 * kErrFailed and, where there is a reason to tell, leaves it in the outcome.
 */
#include "tool/session/level_receptor.h"

#include <algorithm>

#include "abi/ids.h"

namespace {

// `head` must stay the first member: the plug-in holds a pointer to it, and fromReceptor casts
// that pointer back to the whole object. `rowBytes` is the length of a row as the plug-in sends
// it, which differs from the sink's row when colour becomes grey.
struct LevelReceptor {
  PixelReceptor head;
  int32_t references;
  LevelRequest request;
  LevelSink* sink;
  LevelOutcome* outcome;
  Progress* progress;
  int32_t nextRow;
  size_t rowBytes;
  bool failed;                       // a call failed: the level is not to be completed
  Layout greyLayout;                 // what colour rows become when outcome->greyFromColour
  std::vector<uint8_t> greyOfIndex;  // the palette's grey for index rows
  std::vector<uint8_t> greyRow;      // one row, for index layouts and grey made of colour
};

LevelReceptor* fromReceptor(PixelReceptor* self) { return reinterpret_cast<LevelReceptor*>(self); }

// Pixel types without a known layout are left out, so a list of nothing but those reads "nothing".
std::string typeNames(const std::vector<int32_t>& types) {
  std::string names;
  for (int32_t type : types) {
    Layout layout;
    if (!layoutFromPixelType(type, &layout)) continue;
    names += (names.empty() ? "" : ", ") + std::string(layoutName(layout));
  }
  return names.empty() ? "nothing" : names;
}

std::string sizeNames(const std::vector<ImageSize>& sizes) {
  std::string names;
  for (const ImageSize& size : sizes) {
    names += (names.empty() ? "" : ", ") + std::to_string(size.width) + "x" + std::to_string(size.height);
  }
  return names;
}

bool offers(const std::vector<int32_t>& types, Layout layout) {
  return std::find(types.begin(), types.end(), layoutPixelType(layout)) != types.end();
}

// A grey target of a file that offers no grey takes its colour, which the
// receptor turns grey: RGBA for grey with alpha where the file has alpha.
bool chooseColourForGrey(LevelReceptor* receptor, int32_t* chosen) {
  const LevelRequest& request = receptor->request;
  LevelOutcome* outcome = receptor->outcome;
  // Without a fixed layout the target is asked about both greys, so both flags can be true.
  bool grey = request.hasLayout ? request.layout == Layout::Grey : request.accepts(Layout::Grey);
  bool greyAlpha = request.hasLayout ? request.layout == Layout::GreyAlpha : request.accepts(Layout::GreyAlpha);
  if (greyAlpha && offers(outcome->offeredTypes, Layout::Rgba)) {
    outcome->colourTaken = Layout::Rgba;
  } else if ((grey || greyAlpha) && offers(outcome->offeredTypes, Layout::Rgb)) {
    outcome->colourTaken = Layout::Rgb;
  } else {
    return false;
  }
  outcome->greyFromColour = true;
  // Plain grey results when RGB was taken and the target accepts grey. RGBA, or RGB for a target
  // that takes grey only with alpha, becomes GreyAlpha.
  receptor->greyLayout = grey && outcome->colourTaken == Layout::Rgb ? Layout::Grey : Layout::GreyAlpha;
  *chosen = layoutPixelType(outcome->colourTaken);
  return true;
}

// The file's order decides: the first offered type that fits is taken. Colour turned grey is tried
// after the whole list has failed, so a grey the file offers itself is preferred.
bool chooseType(LevelReceptor* receptor, int32_t* chosen) {
  const LevelRequest& request = receptor->request;
  for (int32_t type : receptor->outcome->offeredTypes) {
    Layout layout;
    if (!layoutFromPixelType(type, &layout)) continue;
    if (request.hasLayout ? layout == request.layout : request.accepts(layout)) {
      *chosen = type;
      return true;
    }
  }
  const std::vector<int32_t>& offered = receptor->outcome->offeredTypes;
  if (chooseColourForGrey(receptor, chosen)) return true;
  receptor->outcome->refusal =
      request.hasLayout ? std::string("the file offers ") + typeNames(offered) + ", not " + layoutName(request.layout)
                        : "none of the layouts the file offers (" + typeNames(offered) + ") fits the target";
  return false;
}

// A level number is used directly as an index into the offered sizes, which must therefore be
// listed from level 0 up. With six sizes, level 5 is the last one and 6 is refused with "levels 0
// to 5". By size, the first match is taken.
bool chooseSize(LevelReceptor* receptor, ImageSize* chosen) {
  const LevelRequest& request = receptor->request;
  const std::vector<ImageSize>& offered = receptor->outcome->offeredSizes;
  if (!request.bySize) {
    if (request.level >= 0 && request.level < static_cast<int32_t>(offered.size())) {
      *chosen = offered[static_cast<size_t>(request.level)];
      return true;
    }
    receptor->outcome->refusal = "level " + std::to_string(request.level) + " does not exist; the file has levels 0 to " +
                                 std::to_string(static_cast<int>(offered.size()) - 1);
    return false;
  }
  for (const ImageSize& size : offered) {
    if (size.width == request.width && size.height == request.height) {
      *chosen = size;
      return true;
    }
  }
  receptor->outcome->refusal = "no level is " + std::to_string(request.width) + "x" + std::to_string(request.height) +
                               "; the levels are " + sizeNames(offered);
  return false;
}

Result QDX_CALL queryInterface(PixelReceptor* self, const Guid* interfaceId, void** out) {
  if (!out) return kErrFailed;
  *out = nullptr;
  if (!interfaceId || !sameGuid(*interfaceId, kPixelReceptorId)) return kErrNoInterface;
  ++fromReceptor(self)->references;
  *out = self;
  return kOk;
}

int32_t QDX_CALL addReference(PixelReceptor* self) { return ++fromReceptor(self)->references; }

// The count is kept in a local because the receptor no longer exists once it reaches 0.
int32_t QDX_CALL releaseReceptor(PixelReceptor* self) {
  LevelReceptor* receptor = fromReceptor(self);
  int32_t left = --receptor->references;
  if (left == 0) delete receptor;
  return left;
}

Result QDX_CALL init(PixelReceptor*, const ReceptorInit*) { return kOk; }

Result QDX_CALL reservedOperation(PixelReceptor*, int32_t) { return kOk; }

// The choice is answered in the plug-in's own arrays, in slot 0 of each. The offer is copied to
// the outcome first, as the refusals and the choice read it from there, and neither slot is
// written until both type and size are settled.
Result QDX_CALL negotiate(PixelReceptor* self, int32_t pixelTypeCount, int32_t* pixelTypes, int32_t sizeCount,
                          ImageSize* sizes, int32_t, int32_t, const int32_t*) {
  LevelReceptor* receptor = fromReceptor(self);
  LevelOutcome* outcome = receptor->outcome;
  if (pixelTypeCount < 1 || sizeCount < 1 || !pixelTypes || !sizes) return kErrFailed;
  outcome->offeredTypes.assign(pixelTypes, pixelTypes + pixelTypeCount);
  outcome->offeredSizes.assign(sizes, sizes + sizeCount);
  int32_t type = 0;
  ImageSize size = {};
  if (!chooseType(receptor, &type) || !chooseSize(receptor, &size)) return kErrFailed;
  pixelTypes[0] = type;
  sizes[0] = size;
  return kOk;
}

// Fixes the row length, has the file judged, prepares the grey conversion and only then opens the
// sink, so that a level declined earlier leaves the sink untouched.
Result QDX_CALL begin(PixelReceptor* self, const ImageDescription* description) {
  LevelReceptor* receptor = fromReceptor(self);
  LevelOutcome* outcome = receptor->outcome;
  ImageInfo& info = outcome->info;
  if (!description || !layoutFromPixelType(description->pixelType, &info.layout) || description->width < 0 ||
      description->height < 0) {
    return kErrFailed;
  }
  info.width = description->width;
  info.height = description->height;
  info.resolution = description->firstResolution;
  // This is taken before `info.layout` may change to grey below; putRow compares it with the
  // length of the plug-in's rows.
  receptor->rowBytes = size_t(info.width) * size_t(layoutBytes(info.layout));
  if (receptor->request.beforeRows && !receptor->request.beforeRows(info.layout, &outcome->fileFault)) {
    receptor->failed = true;
    return kErrFailed;
  }
  bool index = info.layout == Layout::Grey || info.layout == Layout::GreyAlpha;
  if (index) {
    receptor->greyOfIndex.resize(kPaletteCapacity);
    int32_t entries = std::clamp(description->paletteCount, 0, kPaletteCapacity);
    bool ramp = true;
    for (int32_t i = 0; i < kPaletteCapacity; ++i) {
      // Red alone is read, as the palette of an index layout is taken to be grey; the shift keeps
      // the high byte, so 65535 gives 255. Indices past the palette's count stand for themselves.
      // With two entries of 0 and 65535, index 1 maps to 255, so the palette is no ramp and rows
      // need the lookup.
      receptor->greyOfIndex[size_t(i)] = static_cast<uint8_t>(i < entries ? description->palette[i].red >> 8 : i);
      ramp = ramp && receptor->greyOfIndex[size_t(i)] == i;
    }
    // The plug-in's grey ramp gives each index its own grey: the rows go as they come.
    if (!ramp) receptor->greyRow.resize(receptor->rowBytes);
  }
  if (outcome->greyFromColour) {
    if (info.layout != outcome->colourTaken) {
      outcome->violation = std::string("the plug-in began ") + layoutName(info.layout) + " where " +
                           layoutName(outcome->colourTaken) + " was chosen";
      return kErrFailed;
    }
    // From here on `info` describes what the sink receives, no longer what the plug-in sends.
    info.layout = receptor->greyLayout;
    receptor->greyRow.resize(size_t(info.width) * size_t(layoutBytes(info.layout)));
  }
  if (!receptor->sink->begin(info, &outcome->sinkError)) {
    receptor->failed = true;
    return kErrFailed;
  }
  // Set only after the sink has begun: putRow and end both refuse while it is false, which also
  // covers the failures above that do not set `failed`.
  outcome->begun = true;
  if (receptor->progress) receptor->progress->start(info.height);
  return kOk;
}

Result QDX_CALL putRow(PixelReceptor* self, int32_t row, const uint8_t* data, int32_t byteCount) {
  LevelReceptor* receptor = fromReceptor(self);
  LevelOutcome* outcome = receptor->outcome;
  // A row must be exactly the next one and of full length. After row 4, a second row 4 or a row 6
  // is a violation, and the failure stays even if later rows would fit.
  if (!outcome->begun || row != receptor->nextRow || row >= outcome->info.height || !data || byteCount < 0 ||
      size_t(byteCount) != receptor->rowBytes) {
    outcome->violation = "row " + std::to_string(row) + " came with " + std::to_string(byteCount) +
                         " bytes where row " + std::to_string(receptor->nextRow) + " of " +
                         std::to_string(receptor->rowBytes) + " bytes was due";
    receptor->failed = true;
    return kErrFailed;
  }
  // This case is tested first because `greyRow` is filled for colour too, and such rows hold no
  // indices to look up.
  if (outcome->greyFromColour) {
    convertRow(data, outcome->colourTaken, receptor->greyRow.data(), outcome->info.layout, outcome->info.width);
    data = receptor->greyRow.data();
  } else if (!receptor->greyRow.empty()) {
    // Index layouts arrive as palette indices; the grey ramp makes them grey levels.
    uint8_t* out = receptor->greyRow.data();
    std::copy(data, data + byteCount, out);
    int32_t step = layoutBytes(outcome->info.layout);
    // Only the first byte of each pixel is an index. At two bytes a pixel, bytes 0, 2 and 4 are
    // replaced, while 1, 3 and 5 keep their alpha.
    for (int32_t x = 0; x < outcome->info.width; ++x) out[size_t(x) * step] = receptor->greyOfIndex[out[size_t(x) * step]];
    data = out;
  }
  if (!receptor->sink->putRow(row, data, &outcome->sinkError)) {
    receptor->failed = true;
    return kErrFailed;
  }
  receptor->nextRow = row + 1;
  if (receptor->progress) receptor->progress->advance(receptor->nextRow);
  // Row 0 was covered by beforeRows and nothing follows the last row, so a level of 3 rows is
  // asked about rows 1 and 2.
  if (receptor->request.beforeRow && receptor->nextRow < outcome->info.height &&
      !receptor->request.beforeRow(receptor->nextRow, &outcome->fileFault)) {
    receptor->failed = true;
    return kErrFailed;
  }
  return kOk;
}

Result QDX_CALL end(PixelReceptor* self) {
  LevelReceptor* receptor = fromReceptor(self);
  LevelOutcome* outcome = receptor->outcome;
  // The plug-in ends the image after a failure of its own too: a level ended
  // short is never completed, and the import's result says why.
  if (receptor->failed || !outcome->begun || receptor->nextRow != outcome->info.height) return kErrFailed;
  // The sink may report here an error from rows it accepted earlier, as WriteBehind does, so
  // `ended` has to wait for its answer.
  if (!receptor->sink->end(&outcome->sinkError)) return kErrFailed;
  outcome->ended = true;
  return kOk;
}

// The entries are matched by position, so their order must follow PixelReceptorTable.
const PixelReceptorTable kTable = {
    {queryInterface, addReference, releaseReceptor}, init, reservedOperation, negotiate, begin, putRow, end,
};

}  // namespace

PixelReceptor* newLevelReceptor(const LevelRequest& request, LevelSink* sink, LevelOutcome* outcome,
                                Progress* progress) {
  // The count starts at 1 for the caller, who must release it. The sink, outcome and progress are
  // borrowed and must outlive the receptor, while the request is copied.
  auto* receptor =
      new LevelReceptor{{&kTable}, 1, request, sink, outcome, progress, 0, 0, false, Layout::Grey, {}, {}};
  return &receptor->head;
}
