/*
 * Reads one tile by looking up its group in the directory, fetching a stretch of the group in one
 * read, then walking the records channel by channel. readHead judges a record before decodeRecord
 * touches its payload, and the end it computes is where the next record starts. The first finding
 * stops the walk. judgeGroup makes the same walk without decoding. All working state is local to a
 * call.
 */
#include "qdx/tile_reader.h"

#include <cstring>
#include <memory>
#include <vector>

#include "qdx/acceptance.h"
#include "qdx/geometry.h"
#include "qdx/little_endian.h"
#include "qdx/run_length.h"
#include "qdx/tile_record.h"

namespace {

// The default channel of -1 marks a finding that belongs to no single channel, such as one about a
// directory entry.
Finding found(FindingCode code, int64_t where, int64_t value, int32_t channel = -1) {
  return {code, where, value, channel};
}

// Bytes already read, from `start`: a group's first bytes, read at once. They
// are not cleared first, as the read must fill them all.
struct Held {
  int64_t start = 0;
  int64_t count = 0;
  std::unique_ptr<uint8_t[]> bytes;

  // The whole span must be inside; a partial overlap counts as not held. With 50 bytes held from
  // 100, four bytes at 148 would end at 152 and are read from the source instead.
  bool holds(int64_t at, int64_t n) const { return at >= start && at + n <= start + count; }
  const uint8_t* at(int64_t position) const { return bytes.get() + (position - start); }
};

// Exactly `count` bytes at `at`; a source that ends first gives `shortCode`.
Finding readExactly(ByteSource* source, int64_t at, void* buffer, int64_t count, FindingCode shortCode,
                    int32_t channel) {
  // A negative return is the source's own failure and becomes the finding's value; for a short
  // read the value is the count wanted, not the count received.
  int64_t got = source->table->read(source, at, buffer, count);
  if (got < 0) return found(kFindingSourceFailed, at, got, channel);
  if (got < count) return found(shortCode, at, count, channel);
  return kNoFinding;
}

// `count` bytes at `at`, from what is held or else read into `scratch`.
Finding bytesAt(ByteSource* source, const Held& held, int64_t at, int64_t count, std::vector<uint8_t>* scratch,
                const uint8_t** bytes, int32_t channel) {
  if (held.holds(at, count)) {
    *bytes = held.at(at);
    return kNoFinding;
  }
  // The pointer handed back stays good only until scratch is used again, so callers take what they
  // need before the next call.
  scratch->resize(static_cast<size_t>(count));
  *bytes = scratch->data();
  return readExactly(source, at, scratch->data(), count, kFindingRecordPastEnd, channel);
}

Finding readHead(ByteSource* source, const Held& held, int64_t at, int32_t channel, RecordHead* head) {
  // The checks run in a fixed order, and a record with several faults is reported by the first one
  // met.
  if (at > kMaxFileBytes) return found(kFindingRecordUnaddressable, at, at, channel);
  if (at >= source->size) return found(kFindingRecordPastEnd, at, 1, channel);  // not even its kind byte
  std::vector<uint8_t> scratch;
  const uint8_t* bytes = nullptr;
  Finding f = bytesAt(source, held, at, 1, &scratch, &bytes, channel);
  if (f.code) return f;
  head->kind = bytes[0];
  head->payload = at + 1;
  if (!knownRecordKind(head->kind)) return found(kFindingKind, at, head->kind, channel);
  if (head->kind == kTileRunLength) {
    f = bytesAt(source, held, head->payload, 4, &scratch, &bytes, channel);
    // A cut-off count field is reported from the start of the record with the full head length,
    // not as 4 bytes missing at the payload.
    if (f.code == kFindingRecordPastEnd) return found(kFindingRecordPastEnd, at, kRunHeadBytes, channel);
    if (f.code) return f;
    head->runCount = readInt32(bytes);
    // Must precede the sum below, which relies on a valid count.
    if (!runCountFits(head->runCount)) return found(kFindingRunCount, head->payload, head->runCount, channel);
  }
  head->end = head->payload + payloadBytes(head->kind, head->runCount);
  // An end equal to the source size is allowed: the record then finishes with the file's last
  // byte.
  if (head->end > source->size) return found(kFindingRecordPastEnd, at, head->end - at, channel);
  // Comes after the end check, so an overlong record that also leaves the source is reported as
  // past the end. It also caps at 65536 the scratch that decodeRecord sizes from runCount.
  if (head->kind == kTileRunLength && head->runCount > kMaxRunBytes) {
    return found(kFindingWorkBound, head->payload, head->runCount, channel);
  }
  return kNoFinding;
}

Finding decodeRecord(ByteSource* source, const Held& held, const RecordHead& head, int32_t channel, uint8_t* plane) {
  std::vector<uint8_t> scratch;
  const uint8_t* bytes = nullptr;
  // Expects a head that readHead accepted: the default branch treats whatever is neither raw nor
  // solid as run-length.
  switch (head.kind) {
    case kTileRaw:
      if (!held.holds(head.payload, kPlaneBytes)) {
        // Read directly into the plane, sparing a copy through scratch.
        return readExactly(source, head.payload, plane, kPlaneBytes, kFindingRecordPastEnd, channel);
      }
      std::memcpy(plane, held.at(head.payload), kPlaneBytes);
      return kNoFinding;
    case kTileSolid: {
      Finding f = bytesAt(source, held, head.payload, 1, &scratch, &bytes, channel);
      if (!f.code) std::memset(plane, bytes[0], kPlaneBytes);
      return f;
    }
    default: {
      int64_t data = head.payload + 4;
      Finding f = bytesAt(source, held, data, head.runCount, &scratch, &bytes, channel);
      if (f.code) return f;
      RunExpansion expansion;
      startRuns(&expansion, plane);
      FindingCode code = expandRuns(&expansion, bytes, head.runCount);
      // For a run cut off by the data the value is the number of bytes missing; for an overflow it
      // is the record's runCount.
      int64_t value = code == kFindingRunPastData ? runBytesMissing(expansion) : head.runCount;
      // control counts from the start of the run data, so adding data makes it a file position:
      // run data at 1005 and control 20 give 1025.
      return code ? found(code, data + expansion.control, value, channel) : kNoFinding;
    }
  }
}

}  // namespace

Finding readRecordHead(ByteSource* source, int64_t at, int32_t channel, RecordHead* head) {
  // An empty Held holds no byte, so the head is read from the source.
  return readHead(source, Held(), at, channel, head);
}

Finding readTileEntry(ByteSource* source, const QdxHeader& header, int32_t level, int32_t column, int32_t row,
                      int64_t* offset) {
  // The level is checked before it is used to compute the grid, and the grid before the entry's
  // position.
  if (level < 0 || level >= kLevelCount) return found(kFindingNoSuchTile, 0, level);
  TileCounts counts = tileCounts(header, level);
  if (column < 0 || row < 0 || column >= counts.tilesAcross || row >= counts.tilesDown) {
    return found(kFindingNoSuchTile, 0, level);
  }
  int64_t position = tileEntryPosition(header, level, column, row);
  uint8_t entry[4];
  Finding f = readExactly(source, position, entry, 4, kFindingDirectoryPastEnd, -1);
  if (f.code) return f;
  *offset = readInt32(entry);
  // Entries are signed 32-bit, so one with its top bit set arrives here as negative.
  if (*offset < 0) return found(kFindingEntryNegative, position, *offset);
  // An offset equal to the size is refused too, as not even a kind byte would fit there.
  if (*offset >= source->size) return found(kFindingEntryPastEnd, position, *offset);
  return kNoFinding;
}

Finding readTile(ByteSource* source, const QdxHeader& header, int32_t level, int32_t column, int32_t row,
                 int32_t planeCount, uint8_t* planes) {
  int64_t at = 0;
  Finding f = readTileEntry(source, header, level, column, row, &at);
  if (f.code) return f;
  // The group as the writer stores it, raw records, in one read.
  Held held;
  held.start = at;
  int64_t ahead = int64_t(planeCount) * kRawRecordBytes;
  // Cut at the end of the source, since a group of short records near the end may be smaller than
  // its raw form. The entry check left at below the size, so at least one byte is read.
  held.count = ahead < source->size - at ? ahead : source->size - at;
  held.bytes.reset(new uint8_t[static_cast<size_t>(held.count)]);
  f = readExactly(source, at, held.bytes.get(), held.count, kFindingRecordPastEnd, 0);
  if (f.code) return f;
  for (int32_t channel = 0; channel < planeCount; ++channel) {
    RecordHead head;
    f = readHead(source, held, at, channel, &head);
    if (!f.code) f = decodeRecord(source, held, head, channel, planes + int64_t(channel) * kPlaneBytes);
    if (f.code) return f;
    // Records lie back to back. A run-length record may be longer than a raw one and push later
    // records beyond the held bytes; those are then read from the source one by one.
    at = head.end;
  }
  return kNoFinding;
}

Finding judgeGroup(ByteSource* source, int64_t offset, int32_t planeCount) {
  int64_t at = offset;
  for (int32_t channel = 0; channel < planeCount; ++channel) {
    RecordHead head;
    // Costs one byte read per record, plus four for a run-length count; payloads are stepped over.
    Finding f = readRecordHead(source, at, channel, &head);
    if (f.code) return f;
    at = head.end;
  }
  return kNoFinding;
}
