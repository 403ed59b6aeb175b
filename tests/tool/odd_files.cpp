/*
 * Builds a table of small QDX files as byte arrays, each with the verdict and the message phrase
 * that readers are expected to give. Most rows start from a fresh copy of one sound file, which is
 * patched in place, cut short or given other tile records after its directory entry. Because the
 * helpers return by value, a change made for one row does not reach another. The patches use fixed
 * byte offsets, so they depend on the sound file keeping its layout: a 512-byte header, one 4-byte
 * entry, then the records from 516.
 */
#include "tool/odd_files.h"

#include <algorithm>
#include <functional>

#include "qdx/little_endian.h"
#include "tool/qdx_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes soundFile() { return soundQdxFile(); }

// The sound file with `edit` made to it.
Bytes edited(const std::function<void(Bytes&)>& edit) {
  Bytes f = soundFile();
  edit(f);
  return f;
}

// The group replaced: the entry still says 516.
Bytes withGroup(const Bytes& group) {
  Bytes f = soundFile();
  f.resize(516);
  f.insert(f.end(), group.begin(), group.end());
  return f;
}

// The sound file cut to its first `size` bytes.
Bytes cut(size_t size) {
  Bytes f = soundFile();
  // Cut to 521, one byte short of 516 plus three 2-byte records, the last solid record keeps its
  // kind and loses its value.
  f.resize(size);
  return f;
}

// Sized first and filled in place: GCC 12 takes an insert into a short vector for a write past its end.
Bytes runLength(int32_t runCount, const Bytes& runs) {
  Bytes record(5 + runs.size(), 0);
  record[0] = 1;  // kind 1, then runCount
  // The count is in bytes of run data and is written as given, not taken from runs.size(), so a
  // row can claim -3 or 1000 whatever follows.
  writeInt32(record.data() + 1, runCount);
  std::copy(runs.begin(), runs.end(), record.begin() + 5);
  return record;
}

Bytes repeated(const Bytes& unit, int times) {
  Bytes out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One solid record for each of three planes: kind 2, then the value.
const Bytes kSolids = {2, 0x10, 2, 0x20, 2, 0x30};

}  // namespace

std::vector<OddFile> oddFiles() {
  // A run byte with its high bit set repeats the next byte as often as its low 7 bits say: 129
  // runs of 127 and one of 1 make 16384, from 260 bytes of run data.
  Bytes plane = concat({repeated({0xFF, 0x44}, 129), {0x81, 0x44}});  // 16384 bytes of 0x44
  // Header offsets patched below: 18 version, 22 width, 30 resolution unit, 34 resolution, 38
  // channel count, 42 colour mode, 58 channel mask. Offset 512 is the tile's entry.
  return {
      {"sound", soundFile(), Verdict::Read, ""},
      {"other_signature", edited([](Bytes& f) { f[0] = 'Q'; }), Verdict::Warned, "the signature is not"},
      {"channel_mask_of_four", edited([](Bytes& f) { put32(&f, 58, 0xF); }), Verdict::Warned, "channel mask is 0xF"},
      {"negative_resolution", edited([](Bytes& f) { put32(&f, 34, -5000); }), Verdict::Warned, "resolution is -5000"},
      // 6 channels: RGB, alpha and one never read
      {"channels_beyond_alpha", concat({edited([](Bytes& f) { put32(&f, 38, 6), put32(&f, 58, 0x3F); }), kSolids, kSolids}),
       Verdict::Warned, "no reader reads the others"},
      {"runs_leave_the_plane_short", withGroup(concat({runLength(2, {0x85, 0x77}), {2, 0x20, 2, 0x30}})),
       Verdict::Warned, "make only 5 of the plane's 16384 bytes"},
      {"runs_fill_the_plane", withGroup(concat({runLength(260, plane), {2, 0x20, 2, 0x30}})), Verdict::Read, ""},
      {"version_101", edited([](Bytes& f) { put32(&f, 18, 101); }), Verdict::BadFormat, "version is 101, not 100"},
      {"colour_mode_3", edited([](Bytes& f) { put32(&f, 42, 3); }), Verdict::BadFormat, "colour mode is 3"},
      {"resolution_unit_2", edited([](Bytes& f) { put32(&f, 30, 2); }), Verdict::BadFormat, "resolution unit is 2"},
      {"two_channels_of_rgb", edited([](Bytes& f) { put32(&f, 38, 2), put32(&f, 58, 0x3); }), Verdict::BadFormat,
       "channel count is 2"},
      {"zero_width", edited([](Bytes& f) { put32(&f, 22, 0); }), Verdict::BadFormat, "width is 0"},
      {"header_alone", cut(512), Verdict::Truncated,
       "the file ends inside the tile directory"},
      {"entry_before_the_file", edited([](Bytes& f) { put32(&f, 512, -1); }), Verdict::BadFormat, "points at -1"},
      {"entry_past_the_end", edited([](Bytes& f) { put32(&f, 512, 9999); }), Verdict::Truncated, "points at 9999"},
      {"entry_into_the_header", edited([](Bytes& f) { put32(&f, 512, 0); }), Verdict::BadFormat, "has kind 80"},
      {"unknown_kind", edited([](Bytes& f) { f[518] = 7; }), Verdict::BadFormat, "has kind 7"},
      {"solid_without_its_value", cut(521), Verdict::Truncated,
       "needs 2 bytes, but the file ends after 1"},
      {"negative_run_count", withGroup(runLength(-3, {})), Verdict::BadFormat, "negative run count"},
      {"run_count_past_the_end", withGroup(runLength(1000, {0x81, 0})), Verdict::Truncated, "needs 1005 bytes"},
      {"runs_past_the_plane", withGroup(concat({runLength(262, concat({plane, {0x82, 1}})), {2, 0, 2, 0}})),
       Verdict::BadFormat, "more than the plane's 16384 bytes"},
      {"run_past_its_data", withGroup(concat({runLength(2, {0x05, 1}), {2, 0, 2, 0}})), Verdict::BadFormat,
       "needs 4 bytes beyond its run data"},
      // 65537 bytes of no-op runs: the plug-in reads them all for an empty plane
      {"run_data_past_the_bound", withGroup(concat({runLength(65537, Bytes(65537, 0x00)), {2, 0, 2, 0}})),
       Verdict::OverBound, "65537 bytes of run data"},
  };
}

