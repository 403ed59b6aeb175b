// Placeholder until the export path lands: every slot exists and answers kErrFailed.
#include "frame/class_table.h"
#include "frame/pixel_receptor.h"

namespace {

// Fails without reading either argument, as do the other slots below except notYet1.
Result QDX_CALL notYet0(PixelReceptor*, const ReceptorInit*) { return kErrFailed; }
// Answers kOk but ignores the number it is given and changes nothing.
Result QDX_CALL notYet1(PixelReceptor*, int32_t) { return kOk; }
Result QDX_CALL notYet2(PixelReceptor*, int32_t, int32_t*, int32_t, ImageSize*, int32_t, int32_t, const int32_t*) {
  return kErrFailed;
}
Result QDX_CALL notYet3(PixelReceptor*, const ImageDescription*) { return kErrFailed; }
Result QDX_CALL notYet4(PixelReceptor*, int32_t, const uint8_t*, int32_t) { return kErrFailed; }
Result QDX_CALL notYet5(PixelReceptor*) { return kErrFailed; }

using ReceptorCommon = CommonOperations<PixelReceptor, destroyNothing>;
// Entries are matched by position: the shared slots come first, then notYet0 to notYet5 in the
// order PixelReceptorTable declares them.
const PixelReceptorTable kTable = {ReceptorCommon::slots, notYet0, notYet1, notYet2, notYet3, notYet4, notYet5};

// Obtains nothing, which is why destroyNothing suffices as its counterpart when createObject or a
// last release tears the object down.
Result construct(InterfaceObject* object) {
  object->table = &kTable;
  return kOk;
}

}  // namespace

Result createPixelReceptor(ComponentInstance* instance, void** out) {
  return createObject(instance, sizeof(InterfaceObject), construct, destroyNothing, out);
}
