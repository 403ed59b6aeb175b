/*
 * Adapts a host stream to the codec's read-at-offset interface. Each read goes through seekStream,
 * which skips the host's seek while `at` matches the wanted offset. A failing host call leaves its
 * code in `failure`, where readStreamAt picks it up after a negative count.
 */
#include "import/stream_source.h"

#include "host/stream.h"
#include "qdx/geometry.h"

namespace {

int64_t readSource(ByteSource* head, int64_t offset, void* buffer, int64_t count) {
  StreamSource* source = fromSource(head);
  if (count > kMaxFileBytes) count = kMaxFileBytes;
  Result result = seekStream(source, offset);
  int32_t countRead = 0;
  // Forgotten before the read, since a failing read may leave the stream anywhere; a stale `at`
  // would let the next seek be skipped wrongly.
  source->at = -1;
  if (result == kOk) result = source->stream->table->read(source->stream, buffer, static_cast<int32_t>(count), &countRead);
  if (result != kOk) {
    source->failure = result;
    return -1;
  }
  // After a short read the import stops; the position is left unknown, as after any failure.
  if (countRead == count) source->at = offset + countRead;
  return countRead;
}

const ByteSourceTable kStreamSourceTable = {readSource};

}  // namespace

StreamSource streamSource(HostStream* stream, int32_t end) { return {{&kStreamSourceTable, end}, stream, -1, kOk}; }

// The cast holds only while `head` is the first member of StreamSource.
StreamSource* fromSource(ByteSource* source) { return reinterpret_cast<StreamSource*>(source); }

Result seekStream(StreamSource* source, int64_t position) {
  if (position == source->at) return kOk;
  if (position < 0 || position > kMaxFileBytes) return kErrBadFormat;
  source->at = -1;
  Result result = source->stream->table->setPosition(source->stream, static_cast<int32_t>(position));
  if (result == kOk) source->at = position;
  return result;
}

Result readStreamAt(StreamSource* source, int64_t position, void* buffer, int32_t count) {
  int64_t got = readSource(&source->head, position, buffer, count);
  if (got < 0) return source->failure;
  return got == count ? kOk : kErrOutOfMemory;
}
