// Fuzz target: decodeTileRecord over a kind byte (byte 0) and the payload that
// follows it, read from a reference host memory stream. The decoded plane is
// compared with an expansion of the run data of the target's own.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "host/stream.h"
#include "import/tile_decoder.h"
#include "qdx/tile_record.h"
#include "refhost/refhost.h"

namespace {

using refhost::HostOp;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "decode fuzz: %s\n", what);
  std::abort();
}

// The plane run data makes, or false when it is malformed: a run past the
// data's end, or more than a plane.
bool expandRuns(const uint8_t* runs, size_t count, std::vector<uint8_t>* plane) {
  plane->assign(kPlaneBytes, 0);
  size_t out = 0;
  for (size_t in = 0; in < count;) {
    uint8_t control = runs[in];
    size_t length = control & 0x7F;
    bool repeat = control & 0x80;
    size_t needed = repeat ? 2 : 1 + length;
    if (in + needed > count || out + length > size_t(kPlaneBytes)) return false;
    for (size_t i = 0; i < length; ++i) (*plane)[out + i] = repeat ? runs[in + 1] : runs[in + 1 + i];
    in += needed;
    out += length;
  }
  return true;
}

int32_t payloadInt32(const uint8_t* bytes) {
  return static_cast<int32_t>(uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                              uint32_t(bytes[3]) << 24);
}

// What the record must decode to: the result and, on success, the plane and payload length.
struct Expected {
  Result result;
  std::vector<uint8_t> plane;
  int32_t payloadLength;
};

Expected expectedOf(uint8_t kind, const uint8_t* payload, size_t size) {
  switch (kind) {
    case kTileRaw:
      if (size < size_t(kPlaneBytes)) return {kErrOutOfMemory, {}, 0};
      return {kOk, std::vector<uint8_t>(payload, payload + kPlaneBytes), kPlaneBytes};
    case kTileSolid:
      if (size < 1) return {kErrOutOfMemory, {}, 0};
      return {kOk, std::vector<uint8_t>(kPlaneBytes, payload[0]), 1};
    case kTileRunLength: {
      if (size < 4) return {kErrOutOfMemory, {}, 0};
      int32_t count = payloadInt32(payload);
      // A count that would carry the record past 2^31 - 1 is refused unread.
      if (count < 0 || count > INT32_MAX - 4) return {kErrBadFormat, {}, 0};
      if (size - 4 < size_t(count)) return {kErrOutOfMemory, {}, 0};
      Expected expected = {kOk, {}, 4 + count};
      if (!expandRuns(payload + 4, size_t(count), &expected.plane)) expected.result = kErrBadFormat;
      return expected;
    }
    default:
      return {kErrBadFormat, {}, 0};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static refhost::Host* host = new refhost::Host;
  uint8_t kind = data[0];
  auto bytes = std::make_shared<refhost::StreamData>();
  bytes->bytes.assign(data + 1, data + size);
  HostStream* stream = host->newMemoryStream(bytes);
  HostMemory* memory = host->memory();
  if (!stream || stream->table->open(stream, kStreamReadAccess, kStreamReadMode) != kOk) fail("no stream");

  host->faults().clear();
  // Exactly a plane, so that a write past it is seen by the sanitizer.
  std::unique_ptr<uint8_t[]> plane(new uint8_t[kPlaneBytes]);
  std::memset(plane.get(), 0xA5, kPlaneBytes);
  int32_t payloadLength = -1;
  Result result = decodeTileRecord(stream, kind, plane.get(), &payloadLength, memory);
  int reads = host->faults().count(HostOp::StreamRead);
  host->faults().clear();

  Expected expected = expectedOf(kind, data + 1, size - 1);
  if (result != expected.result) fail("unexpected result");
  if (kind > kTileSolid && reads != 0) fail("an unknown kind read the stream");
  if (result == kOk) {
    if (payloadLength != expected.payloadLength) fail("wrong payload length");
    if (std::memcmp(plane.get(), expected.plane.data(), kPlaneBytes) != 0) fail("wrong plane");
  } else if (payloadLength != -1) {
    fail("payload length written on failure");
  }

  stream->table->close(stream);
  release(stream);
  release(memory);
  std::string leftovers;
  if (!host->balanced(&leftovers)) fail(leftovers.c_str());
  return 0;
}
