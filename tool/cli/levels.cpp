// qdx levels IN.qdx DIR
#include <cstdio>
#include <cstring>
#include <memory>

#include "qdx/geometry.h"
#include "tool/cli/commands.h"
#include "tool/formats/image_writer.h"
#include "tool/qdxfile/import_check.h"
#include "tool/session/contact_sheet.h"
#include "tool/session/level_import.h"
#include "tool/sys/folder.h"
#include "tool/sys/target_file.h"


namespace {

// Nothing but the end marker: the command adds no options of its own to the common ones.
const OptionSpec kOptions[] = {{nullptr, false}};

#if defined(QDX_TOOL_IMAGE_LIBRARIES)
// The extension and the format must change together, since the level files and the contact sheet
// take their names from one and their contents from the other.
const char kExtension[] = ".png";
const OutputFormat kFormat = OutputFormat::Png;
#else
const char kExtension[] = ".pam";
const OutputFormat kFormat = OutputFormat::Pam;
#endif

const char kHelp[] =
    "Usage: qdx levels IN.qdx DIR [--plugin PATH] [--quiet]\n"
    "\n"
    "Reads every level of the file through the plug-in's ImportAgent and writes each as\n"
    "DIR/level-N.png (N from 0, full size, to 6), each row as it arrives, then DIR/contact-sheet.png\n"
    "with all of them side by side, largest first, over a checkerboard where they have alpha. No side\n"
    "of the contact sheet is over 8192 pixels: levels too large for that are shown scaled down, each\n"
    "shown pixel the average of a block of the level's. DIR is made if it is missing.\n"
    "Levels of no pixels (images smaller than 64 pixels on a side have some) are skipped, each with a\n"
    "note.\n"
    "The Windows build writes .pam files instead of .png.\n";

// One level: written to its file and placed on the contact sheet, row by row.
class LevelFile : public LevelSink {
 public:
  LevelFile(std::string path, std::string source, int32_t level, LevelSize expected, ContactSheet* sheet)
      : path_(std::move(path)), source_(std::move(source)), level_(level), expected_(expected), sheet_(sheet) {}

  // The size is checked before anything is created, so a mismatch leaves no target and no writer.
  // The check matters to the sheet as well: its places were laid out from the header's sizes, and
  // rows of another width or number would not fit them.
  bool begin(const ImageInfo& info, std::string* error) override {
    if (info.width != expected_.width || info.height != expected_.height) {
      *error = "the plug-in delivered level " + std::to_string(level_) + " as " + std::to_string(info.width) + "x" +
               std::to_string(info.height) + ", where the file's header gives " + std::to_string(expected_.width) +
               "x" + std::to_string(expected_.height);
      return false;
    }
    target_ = std::make_unique<TargetFile>(path_, source_);
    if (!target_->create(error)) return false;
    // The image goes to the temporary path; the file gets its final name through commit.
    writer_ = openImageWriter(target_->temporaryPath(), kFormat, info, WriteOptions(), error);
    if (!writer_) return false;
    // The sheet is told last, so no level is begun on it when the target or the writer could not
    // be opened.
    sheet_->beginLevel(level_, info.layout);
    return true;
  }

  // The row number is ignored: neither the sheet nor the writer is given a position, so rows must
  // arrive from top to bottom without gaps.
  bool putRow(int32_t, const uint8_t* data, std::string* error) override {
    sheet_->putRow(data);
    return writer_->writeRow(data, error);
  }

  bool end(std::string* error) override {
    sheet_->endLevel();
    return writer_->finish(error);
  }

  // Kept apart from end() so that runLevels can call it once the whole import has reported
  // success. If begin() never made a target there is nothing to commit, and that counts as
  // success.
  bool commit(std::string* error) { return !target_ || target_->commit(error); }
  std::string inTargetTerms(const std::string& message) const {
    return target_ ? target_->inTargetTerms(message) : message;
  }

 private:
  std::string path_, source_;
  int32_t level_;
  LevelSize expected_;
  // Borrowed, not owned: runLevels holds the one sheet, which the LevelFile of each level adds to
  // in turn, so it must outlive them.
  ContactSheet* sheet_;
  // Members are destroyed in reverse order, so writer_ goes before the TargetFile whose temporary
  // path it was opened on. Keep these two in this order.
  std::unique_ptr<TargetFile> target_;
  std::unique_ptr<ImageWriter> writer_;
};

// To be called after the last level has ended, when the sheet has all its rows. Any failure falls
// through to the bottom, where the message is reworded by the target before it is returned.
bool writeSheet(const std::string& path, const std::string& source, const ContactSheet& sheet, std::string* error) {
  TargetFile target(path, source);
  if (!target.create(error)) return false;
  std::unique_ptr<ImageWriter> writer = openImageWriter(target.temporaryPath(), kFormat, sheet.info(), WriteOptions(), error);
  bool written = writer != nullptr;
  // `written` starts false when no writer could be opened, which skips the loop, and it stops the
  // loop at the first row that fails.
  for (int32_t y = 0; written && y < sheet.info().height; ++y) written = writer->writeRow(sheet.row(y), error);
  // The order is finish, then commit, each tried only if all before it worked, so an incomplete
  // image doesn't get the final name.
  if (written && writer->finish(error) && target.commit(error)) return true;
  *error = target.inTargetTerms(*error);
  return false;
}

int runLevels(const Arguments& arguments) {
  const std::string& in = arguments.positional[0];
  const std::string& folder = arguments.positional[1];
  std::string error;
  QdxFile qdx;
  PluginSession session;
  // The input is opened before the folder is made, so a file that can't be opened leaves no new
  // folder behind. The plug-in is loaded last.
  if (!openQdxFile(in, &qdx, &error) || !makeFolder(folder, &error) ||
      !session.open(arguments.value("plugin"), maxMemoryBytes(arguments), &error)) {
    reportError("levels", error);
    return kExitFailure;
  }
  std::vector<LevelSize> sizes;
  // Levels without pixels are kept in the list too, so that the index in `sizes` stays equal to
  // the level number.
  for (int32_t level = 0; level < kLevelCount; ++level) sizes.push_back(levelSize(qdx.header, level));
  ContactSheet sheet;
  // The layout has to come before the first import: rows are put on the sheet as they arrive, so
  // each level's place and scale must be known by then.
  if (!sheet.layOut(sizes)) {
    reportError("levels", "'" + in + "' has no level with pixels: no contact sheet to lay out");
    return kExitFailure;
  }
  for (int32_t level = 0; level < kLevelCount; ++level) {
    LevelSize size = sizes[size_t(level)];
    if (size.width == 0 || size.height == 0) {  // the plug-in refuses to deliver a level of no pixels
      std::printf("level %d: %dx%d, no pixels, skipped\n", level, size.width, size.height);
      continue;
    }
    LevelRequest request;
    request.level = level;
    // Restricts the delivered layout to those the output format can hold, as the rows go to the
    // writer unconverted.
    request.accepts = [](Layout layout) { return outputFormatHolds(kFormat, layout); };
    std::string name = folder + "/level-" + std::to_string(level) + kExtension;
    LevelFile file(name, in, level, size, &sheet);
    LevelOutcome outcome;
    Progress progress("level " + std::to_string(level), arguments.has("quiet"));
    // The commit runs only after a successful import. A failure ends the command without writing
    // the sheet, while levels committed in earlier rounds stay in the folder.
    if (!importLevel(session, in, request, &file, &progress, &outcome, &error) || !file.commit(&error)) {
      reportError("levels", file.inTargetTerms(error));
      return kExitFailure;
    }
    const ContactSheet::Place& place = sheet.place(level);
    // A factor of 1 means full size and adds nothing to the line; a factor of 4 adds ", shown 1:4
    // on the sheet".
    std::string shown = place.factor == 1 ? "" : ", shown 1:" + std::to_string(place.factor) + " on the sheet";
    std::printf("level %d: %dx%d %s -> %s%s\n", level, outcome.info.width, outcome.info.height,
                layoutName(outcome.info.layout), name.c_str(), shown.c_str());
  }
  std::string sheetName = folder + "/contact-sheet" + kExtension;
  if (!writeSheet(sheetName, in, sheet, &error)) {
    reportError("levels", error);
    return kExitFailure;
  }
  std::printf("contact sheet: %dx%d -> %s\n", sheet.info().width, sheet.info().height, sheetName.c_str());
  return kExitOk;
}

}  // namespace

const Command kLevelsCommand = {"levels", "write every level of a QDX file as an image, and a contact sheet", kHelp,
                                kOptions, 2, runLevels};
