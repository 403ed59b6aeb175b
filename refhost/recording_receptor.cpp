// The host's own PixelReceptor for imports: records everything it is sent,
// checks the exchange, chooses as the test asks and fails where it is told.
#include "refhost/host_state.h"

namespace refhost {

namespace {

// face must stay the first field, because fromReceptor casts the PixelReceptor pointer straight
// back to the whole object. makeRecordingReceptor fills the first five fields by position, so
// their order matters too. received is shared, so the caller's record outlives the receptor.
struct RecordingReceptor {
  PixelReceptor face;
  HostState* state;
  int32_t refs;
  ReceptorChoice choice;
  std::shared_ptr<ReceivedImage> received;
  // Indexed by the op's distance from HostOp::ReceptorNegotiate, so the four Receptor ops must
  // stay adjacent and in this order in the enum.
  int calls[4] = {};  // negotiate, begin, putRow, end
  bool begun = false;
  bool ended = false;
  int32_t nextRow = 0;
};

RecordingReceptor* fromReceptor(PixelReceptor* face) { return reinterpret_cast<RecordingReceptor*>(face); }

// The answer to the call of op: an injected fault, or the choice's failure at its call.
Result answer(RecordingReceptor* receptor, HostOp op) {
  int index = static_cast<int>(op) - static_cast<int>(HostOp::ReceptorNegotiate);
  // Counted before the injected faults are asked, so a call that one of them fails still uses up a
  // number for failAtCall.
  int call = ++receptor->calls[index];
  Result result = receptor->state->faults().enter(op);
  if (result != kOk) return result;
  // The default failOp, HostOp::Count, equals none of the ops passed here, so an unset choice
  // fails nothing.
  if (receptor->choice.failOp == op && receptor->choice.failAtCall == call) return receptor->choice.failCode;
  return kOk;
}

// Records the breach without changing the call's result, so the exchange goes on and one import
// can show several breaches.
void violation(RecordingReceptor* receptor, const std::string& what) { receptor->received->violations.push_back(what); }

Result QDX_CALL init(PixelReceptor* self, const ReceptorInit*) {
  fromReceptor(self)->received->calls.push_back("init");
  return kOk;
}

Result QDX_CALL reservedOperation(PixelReceptor* self, int32_t) {
  fromReceptor(self)->received->calls.push_back("reservedOperation");
  return kOk;
}

// pixelTypes and sizes carry data both ways: the offer comes in, and the receptor's choice goes
// back in element 0 of each.
Result QDX_CALL negotiate(PixelReceptor* self, int32_t pixelTypeCount, int32_t* pixelTypes, int32_t sizeCount,
                          ImageSize* sizes, int32_t reservedValue, int32_t modeCount, const int32_t* modes) {
  RecordingReceptor* receptor = fromReceptor(self);
  ReceivedImage& received = *receptor->received;
  received.calls.push_back("negotiate");
  received.reservedValue = reservedValue;
  // modes may be null when modeCount is 0; the other two lists need a pointer and at least one
  // entry.
  bool usable = pixelTypeCount >= 1 && pixelTypes && sizeCount >= 1 && sizes && modeCount >= 0 &&
                (modeCount == 0 || modes);
  if (!usable) {
    violation(receptor, "negotiate without a pixel type and a size to choose from");
  } else {
    // Copied before the choice overwrites element 0, so the record keeps what was really offered.
    received.offeredTypes.assign(pixelTypes, pixelTypes + pixelTypeCount);
    received.offeredSizes.assign(sizes, sizes + sizeCount);
    received.offeredModes.assign(modes, modes + modeCount);
  }
  if (receptor->begun) violation(receptor, "negotiate after begin");
  // Asked even for an unusable offer, so that the call is still counted and an injected code wins
  // over kErrFailed.
  Result result = answer(receptor, HostOp::ReceptorNegotiate);
  if (result != kOk || !usable) return result != kOk ? result : kErrFailed;
  // The choice is not compared with the offered types, so a test can pick one that was not in the
  // list.
  if (receptor->choice.pixelType != -1) pixelTypes[0] = receptor->choice.pixelType;
  // One field other than -1 is enough to replace the whole size: height 100 with width -1 writes
  // both values, the -1 included.
  if (receptor->choice.size.height != -1 || receptor->choice.size.width != -1) sizes[0] = receptor->choice.size;
  return kOk;
}

Result QDX_CALL begin(PixelReceptor* self, const ImageDescription* description) {
  RecordingReceptor* receptor = fromReceptor(self);
  ReceivedImage& received = *receptor->received;
  received.calls.push_back("begin");
  // Returns before answer, so a begin without a description uses up no call number and meets no
  // injected fault.
  if (!description) {
    violation(receptor, "begin without a description");
    return kErrFailed;
  }
  // Kept even if this begin goes on to fail; putRow measures its rows against this copy.
  received.description = *description;
  int32_t bytes = pixelBytes(description->pixelType);
  if (bytes == 0) violation(receptor, "begin with pixel type " + std::to_string(description->pixelType));
  // Rows must be packed without padding: 100 pixels of 3 bytes need a rowBytes of exactly 300.
  if (description->rowBytes != description->width * bytes) violation(receptor, "rowBytes is not width x bytes per pixel");
  if (description->channelsPerPixel != bytes) violation(receptor, "channelsPerPixel does not match the pixel type");
  if (description->bitsPerChannel != 8) violation(receptor, "bitsPerChannel is not 8");
  if (receptor->begun) violation(receptor, "begin twice");
  Result result = answer(receptor, HostOp::ReceptorBegin);
  // A begin that was made to fail leaves begun false, so a putRow or end that follows it is
  // reported.
  if (result == kOk) {
    receptor->begun = true;
    receptor->nextRow = 0;
  }
  return result;
}

// Appends pixels in order of arrival rather than placing them by row number; rowNumbers tells
// which row each call named.
Result QDX_CALL putRow(PixelReceptor* self, int32_t row, const uint8_t* data, int32_t byteCount) {
  RecordingReceptor* receptor = fromReceptor(self);
  ReceivedImage& received = *receptor->received;
  received.calls.push_back("putRow");
  received.rowNumbers.push_back(row);
  std::string at = "putRow " + std::to_string(row) + ": ";
  if (!receptor->begun) violation(receptor, at + "before a successful begin");
  if (receptor->ended) violation(receptor, at + "after end");
  if (row != receptor->nextRow) violation(receptor, at + "expected row " + std::to_string(receptor->nextRow));
  // Before any begin the description is all zero, so row 0 is reported here as well as for the
  // missing begin.
  if (row >= received.description.height) violation(receptor, at + "past the last row");
  if (byteCount != received.description.rowBytes) {
    violation(receptor, at + "byteCount " + std::to_string(byteCount) + " is not rowBytes " +
                            std::to_string(received.description.rowBytes));
  }
  if (!data) violation(receptor, at + "no data");
  // Takes byteCount bytes as sent, even when that differs from rowBytes, so pixels divides evenly
  // into rows only if no such violation was recorded.
  if (data && byteCount > 0 && receptor->choice.keepPixels) received.pixels.insert(received.pixels.end(), data, data + byteCount);
  // Follows the row received, not the one expected, so a gap is reported once: rows 0, 2, 3 give
  // one violation, at row 2.
  receptor->nextRow = row + 1;
  // Answered last, so a row that is made to fail is still in the record.
  return answer(receptor, HostOp::ReceptorPutRow);
}

Result QDX_CALL end(PixelReceptor* self) {
  RecordingReceptor* receptor = fromReceptor(self);
  receptor->received->calls.push_back("end");
  if (!receptor->begun) violation(receptor, "end without a successful begin");
  if (receptor->ended) violation(receptor, "end twice");
  // Set before the answer, so an end that is made to fail still counts and another one is reported
  // as "end twice".
  receptor->ended = true;
  return answer(receptor, HostOp::ReceptorEnd);
}

void destroyReceptor(RecordingReceptor* receptor) {
  // Reported while the address is still valid; it is the same address that objectBorn was given.
  receptor->state->objectGone(receptor);
  delete receptor;
}

using Slots = CountedSlots<RecordingReceptor, PixelReceptor, destroyReceptor>;
const PixelReceptorTable kTable = {Slots::slots, &init, &reservedOperation, &negotiate, &begin, &putRow, &end};

}  // namespace

// The caller owns the one reference that the new receptor starts with.
PixelReceptor* makeRecordingReceptor(HostState* state, ReceptorChoice choice,
                                     std::shared_ptr<ReceivedImage> received) {
  // Without a caller's record the receptor gets one of its own, so the methods can use received
  // without a null test.
  if (!received) received = std::make_shared<ReceivedImage>();
  auto* receptor = new RecordingReceptor{{&kTable}, state, 1, choice, std::move(received)};
  state->objectBorn("receptor", receptor);
  return &receptor->face;
}

PixelReceptor* Host::newReceptor(ReceptorChoice choice, std::shared_ptr<ReceivedImage> received) {
  return makeRecordingReceptor(impl_.get(), choice, std::move(received));
}

}  // namespace refhost
