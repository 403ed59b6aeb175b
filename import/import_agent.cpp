// Placeholder until the import path lands: every slot exists and answers kErrFailed.
#include "import/import_agent.h"

#include "frame/class_table.h"

namespace {

Result QDX_CALL notYet0(ImportAgent*, int32_t*) { return kErrFailed; }
Result QDX_CALL notYet1(ImportAgent*, int32_t, Guid*) { return kErrFailed; }
Result QDX_CALL notYet2(ImportAgent*, void*) { return kErrFailed; }
Result QDX_CALL notYet3(ImportAgent*, HostDictionary*) { return kErrFailed; }
Result QDX_CALL notYet4(ImportAgent*, HostDictionary**) { return kErrFailed; }
Result QDX_CALL notYet5(ImportAgent*, void*, HostDictionary**) { return kErrFailed; }
Result QDX_CALL notYet6(ImportAgent*, uintptr_t, uintptr_t) { return kErrFailed; }
Result QDX_CALL notYet7(ImportAgent*, uintptr_t, char*, int32_t*) { return kErrFailed; }
Result QDX_CALL notYet8(ImportAgent*, uintptr_t) { return kErrFailed; }
Result QDX_CALL notYet9(ImportAgent*, PixelReceptor*, const Guid*) { return kErrFailed; }

using ImportCommon = CommonOperations<ImportAgent, destroyNothing>;
const ImportAgentTable kTable = {ImportCommon::slots, notYet0, notYet1, notYet2, notYet3, notYet4, notYet4,
                                 notYet5, notYet6, notYet0, notYet7, notYet8, notYet9};

Result construct(InterfaceObject* object) {
  object->table = &kTable;
  return kOk;
}

}  // namespace

Result createImportAgent(ComponentInstance* instance, void** out) {
  return createObject(instance, sizeof(InterfaceObject), construct, destroyNothing, out);
}
