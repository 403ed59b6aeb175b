// FileFormatInfo: a mark with no operations of its own.
#include "frame/class_table.h"
#include "frame/registrar.h"

namespace {

using FileFormatInfoCommon = CommonOperations<FileFormatInfo, destroyNothing>;
const FileFormatInfoTable kFileFormatInfoTable = {FileFormatInfoCommon::slots};

Result constructFileFormatInfo(InterfaceObject* object) {
  object->table = &kFileFormatInfoTable;
  return kOk;
}

}  // namespace

Result createFileFormatInfo(ComponentInstance* instance, void** out) {
  return createObject(instance, sizeof(InterfaceObject), constructFileFormatInfo, destroyNothing, out);
}
