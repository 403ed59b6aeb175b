/*
 * Looks a finding's code up in a table of sentence templates, puts the finding's numbers in place
 * of the placeholders, and names the channel in front when there is one. A code without a row in
 * the table still gets a text, made from its number.
 */
#include "gdal/finding_message.h"

namespace {

struct Words {
  FindingCode code;
  const char* text;  // {value} and {where} stand for the finding's fields
};

// What {value} means depends on the row: a length, a header field, an offset or a level, for
// instance. A row may leave out either placeholder, and that number is then not shown.
const Words kWords[] = {
    {kFindingShortHeader, "the file is {value} bytes long, shorter than the 512-byte header"},
    {kFindingVersion, "its version is {value}, not 100"},
    {kFindingColorMode, "its colour mode is {value}, not 0 (RGB), 1 (CMYK) or 2 (grey)"},
    {kFindingWidth, "its width is {value}"},
    {kFindingHeight, "its height is {value}"},
    {kFindingTooFewChannels, "it has {value} channels, fewer than its colour mode needs"},
    {kFindingTooManyChannels, "it has {value} channels, more than 32"},
    {kFindingDirectoryUnaddressable, "its tile directory would end at byte {value}, beyond what a file offset reaches"},
    {kFindingBandUnaddressable, "a band of its full size takes {value} bytes, more than a file offset counts"},
    {kFindingResolutionUnit, "its resolution unit is {value}, not 0 (per inch) or 1 (per centimetre)"},
    {kFindingDirectoryPastEnd, "the file ends inside its tile directory"},
    {kFindingEntryNegative, "the directory entry at byte {where} points at {value}"},
    {kFindingEntryPastEnd, "the directory entry at byte {where} points at {value}, past the end of the file"},
    {kFindingRecordUnaddressable, "a record would start at byte {value}, beyond what a file offset reaches"},
    {kFindingKind, "the record at byte {where} is of kind {value}, not raw (0), run-length (1) or solid (2)"},
    {kFindingRecordPastEnd, "the file ends inside the record at byte {where}"},
    {kFindingRunCount, "the run count at byte {where} is {value}"},
    {kFindingRunsOverflow, "the runs at byte {where} make more than the plane's 16384 bytes"},
    {kFindingRunPastData, "the last run at byte {where} needs bytes beyond the run data"},
    {kFindingWorkBound, "the run data at byte {where} is {value} bytes long, more than any coding of a plane needs"},
    {kFindingSourceFailed, "reading at byte {where} failed"},
    {kFindingNoSuchTile, "level {value} has no such tile"},
};

// Searches from the start again after each replacement. This ends because the digits and sign put
// in can't contain a name in braces.
void replace(std::string* text, const std::string& name, int64_t value) {
  for (size_t at = text->find(name); at != std::string::npos; at = text->find(name)) {
    text->replace(at, name.size(), std::to_string(value));
  }
}

}  // namespace

std::string findingMessage(const Finding& finding) {
  std::string text = "finding " + std::to_string(finding.code);
  for (const Words& words : kWords) {
    if (words.code == finding.code) text = words.text;
  }
  replace(&text, "{value}", finding.value);
  replace(&text, "{where}", finding.where);
  // A negative channel means the finding belongs to none. A run count of 0 at byte 600 in channel
  // 2 reads "channel 2: the run count at byte 600 is 0".
  if (finding.channel >= 0) text = "channel " + std::to_string(finding.channel) + ": " + text;
  return text;
}
