// Placeholder until the export path lands: every slot exists and answers kErrFailed.
#include "export/export_agent.h"

#include "frame/class_table.h"

namespace {

Result QDX_CALL notYet0(ExportAgent*, int32_t*) { return kErrFailed; }
Result QDX_CALL notYet1(ExportAgent*, int32_t, Guid*) { return kErrFailed; }
Result QDX_CALL notYet2(ExportAgent*, HostImageSource*) { return kErrFailed; }
Result QDX_CALL notYet3(ExportAgent*, HostDictionary*) { return kErrFailed; }
Result QDX_CALL notYet4(ExportAgent*, HostDictionary**) { return kErrFailed; }
Result QDX_CALL notYet5(ExportAgent*, void*, HostDictionary**) { return kErrFailed; }
Result QDX_CALL notYet6(ExportAgent*, const FileSpec*) { return kErrFailed; }
Result QDX_CALL notYet7(ExportAgent*, HostStream*) { return kErrFailed; }

using ExportCommon = CommonOperations<ExportAgent, destroyNothing>;
const ExportAgentTable kTable = {ExportCommon::slots, notYet0, notYet1, notYet2, notYet3, notYet4,
                                 notYet4, notYet5, notYet0, notYet6, notYet7};

Result construct(InterfaceObject* object) {
  object->table = &kTable;
  return kOk;
}

}  // namespace

const char kBitsPerPixelKey[] = "PixelFormat_BitsPerPixel";

Result createExportAgent(ComponentInstance* instance, void** out) {
  return createObject(instance, sizeof(InterfaceObject), construct, destroyNothing, out);
}
