// HostStream: the host's byte stream over memory or a file, with the opens
// and closes counted and every operation open to fault injection.
#include "refhost/host_state.h"
#include "refhost/stream_backend.h"

namespace refhost {

namespace {

// The position lives here and is passed to the backend with each read and write. face must stay
// first, because fromStream casts its address back to the whole object.
struct StreamObject {
  HostStream face;
  HostState* state;
  int32_t refs;
  std::unique_ptr<StreamBackend> backend;
  bool open = false;
  bool writable = false;
  int32_t position = 0;
};

StreamObject* fromStream(HostStream* face) { return reinterpret_cast<StreamObject*>(face); }

// Keeps the system's error of a backend failure, for the host to say why.
Result noted(StreamObject* stream, Result result) {
  // A failure for which the backend has no system error leaves the last recorded one in place.
  if (result != kOk && stream->backend->error() != 0) stream->state->streamError = stream->backend->error();
  return result;
}

Result QDX_CALL openStream(HostStream* self, int32_t access, int32_t mode) {
  StreamObject* stream = fromStream(self);
  Result result = stream->state->faults().enter(HostOp::StreamOpen);
  if (result != kOk) return result;
  // Access and mode must agree: read with read or write with write. A mixed pair matches neither
  // and is refused below.
  bool reading = access == kStreamReadAccess && mode == kStreamReadMode;
  bool writing = access == kStreamWriteAccess && mode == kStreamWriteMode;
  // A stream that is already open must be closed before it can be opened again.
  if (stream->open || (!reading && !writing)) return kErrFailed;
  // State and accounts change only after the backend has opened, so a failed open leaves the
  // stream closed and uncounted.
  result = noted(stream, stream->backend->open(writing));
  if (result != kOk) return result;
  stream->open = true;
  stream->writable = writing;
  stream->position = 0;
  Accounts& accounts = stream->state->accounts();
  ++accounts.openStreams;
  ++accounts.streamsOpened;
  return kOk;
}

// Closes even when told to fail, so that a failed close leaves nothing open.
Result QDX_CALL closeStream(HostStream* self) {
  StreamObject* stream = fromStream(self);
  Result result = stream->state->faults().enter(HostOp::StreamClose);
  // Closing a stream that is not open touches no account, which keeps openStreams from going below
  // the true number.
  if (!stream->open) return result != kOk ? result : kErrFailed;
  Result closed = noted(stream, stream->backend->close());
  // Done whatever the backend's close returned, so the stream can be opened again after a failed
  // close.
  stream->open = false;
  Accounts& accounts = stream->state->accounts();
  --accounts.openStreams;
  ++accounts.streamsClosed;
  // An injected code hides the backend's own result, though noted has already kept the system
  // error.
  return result != kOk ? result : closed;
}

Result QDX_CALL flushStream(HostStream* self) {
  StreamObject* stream = fromStream(self);
  Result result = stream->state->faults().enter(HostOp::StreamFlush);
  if (result != kOk) return result;
  if (!stream->open) return kErrFailed;
  return noted(stream, stream->backend->flush());
}

Result QDX_CALL readStream(HostStream* self, void* buffer, int32_t count, int32_t* countRead) {
  StreamObject* stream = fromStream(self);
  if (countRead) *countRead = 0;
  // Counts the request before any check, so a refused read raises streamReads but adds nothing to
  // streamReadBytes.
  ++stream->state->accounts().streamReads;
  Result result = stream->state->faults().enter(HostOp::StreamRead);
  if (result != kOk) return result;
  if (!stream->open || count < 0 || (!buffer && count > 0)) return kErrFailed;
  // Must follow enter, whose count of reads tells readCount whether this is the one to shorten.
  // The backend is then asked for the smaller count, so the position moves by what is reported.
  int32_t asked = stream->state->faults().readCount(count);
  int32_t got = stream->backend->readAt(stream->position, static_cast<uint8_t*>(buffer), asked);
  // Only a negative count is a failure. Zero bytes still gives kOk, so the caller has to look at
  // countRead to notice a short or empty read.
  if (got < 0) return noted(stream, kErrFailed);
  stream->position += got;
  stream->state->accounts().streamReadBytes += got;
  if (countRead) *countRead = got;
  return kOk;
}

// Either the whole count is reported as written or the call fails with countWritten 0 and the
// position unmoved.
Result QDX_CALL writeStream(HostStream* self, const void* buffer, int32_t count, int32_t* countWritten) {
  StreamObject* stream = fromStream(self);
  if (countWritten) *countWritten = 0;
  ++stream->state->accounts().streamWrites;
  Result result = stream->state->faults().enter(HostOp::StreamWrite);
  if (result != kOk) return result;
  if (!stream->open || !stream->writable || count < 0 || (!buffer && count > 0)) return kErrFailed;
  // Subtracts rather than adds, so the test itself cannot overflow: at position 2147483000 a count
  // of 647 passes and 648 is refused.
  if (count > INT32_MAX - stream->position) return kErrFailed;
  result = noted(stream, stream->backend->writeAt(stream->position, static_cast<const uint8_t*>(buffer), count));
  if (result != kOk) return result;
  stream->position += count;
  stream->state->accounts().streamWriteBytes += count;
  if (countWritten) *countWritten = count;
  return kOk;
}

// Works on a closed stream too, giving the position left from before until the next open sets it
// to 0.
Result QDX_CALL getPosition(HostStream* self, int32_t* position) {
  StreamObject* stream = fromStream(self);
  Result result = stream->state->faults().enter(HostOp::StreamGetPosition);
  if (result != kOk) return result;
  if (!position) return kErrFailed;
  *position = stream->position;
  return kOk;
}

// Sets no upper limit: a position past the end is accepted here, and the backend meets it at the
// next read or write.
Result QDX_CALL setPosition(HostStream* self, int32_t position) {
  StreamObject* stream = fromStream(self);
  Result result = stream->state->faults().enter(HostOp::StreamSetPosition);
  if (result != kOk) return result;
  if (position < 0) return kErrFailed;
  stream->position = position;
  return kOk;
}

Result QDX_CALL getEnd(HostStream* self, int32_t* position) {
  StreamObject* stream = fromStream(self);
  Result result = stream->state->faults().enter(HostOp::StreamGetEnd);
  if (result != kOk) return result;
  if (!position) return kErrFailed;
  *position = stream->backend->size();
  return kOk;
}

// Releasing an open stream is recorded as misuse, but the backend is still closed and openStreams
// brought back down. streamsClosed is not raised, so the totals of opens and closes still show the
// missing close.
void destroyStream(StreamObject* stream) {
  HostState* state = stream->state;
  if (stream->open) {
    state->usageFault("a stream released while still open");
    stream->backend->close();
    --state->accounts().openStreams;
  }
  state->objectGone(stream);
  delete stream;
}

using Slots = CountedSlots<StreamObject, HostStream, destroyStream>;
const HostStreamTable kTable = {Slots::slots, &openStream,  &closeStream, &flushStream, &readStream,
                                &writeStream, &getPosition, &setPosition, &getEnd};

// Takes over the backend and returns a closed stream with one reference; the user must open it
// before reading or writing. A null backend gives a null stream.
HostStream* makeStream(HostState* state, std::unique_ptr<StreamBackend> backend) {
  if (!backend) return nullptr;
  auto* stream = new StreamObject{{&kTable}, state, 1, std::move(backend)};
  state->objectBorn("stream", stream);
  return &stream->face;
}

}  // namespace

HostStream* makeMemoryStream(HostState* state, std::shared_ptr<StreamData> data) {
  return makeStream(state, memoryBackend(std::move(data)));
}

HostStream* makeFileStream(HostState* state, const std::string& path) {
  int error = 0;
  HostStream* stream = makeStream(state, fileBackend(path, &error));
  // No stream object exists to pass through noted when the file cannot be opened, so the error is
  // stored directly; success leaves the earlier value alone.
  if (!stream) state->streamError = error;
  return stream;
}

int32_t streamRefs(HostStream* stream) { return stream ? fromStream(stream)->refs : 0; }

HostStream* Host::newMemoryStream(std::shared_ptr<StreamData> data) {
  return makeMemoryStream(impl_.get(), std::move(data));
}

HostStream* Host::newFileStream(const std::string& path) { return makeFileStream(impl_.get(), path); }

int32_t Host::streamReferences(HostStream* stream) const { return streamRefs(stream); }

}  // namespace refhost
