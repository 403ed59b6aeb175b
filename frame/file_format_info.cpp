// FileFormatInfo: a mark with no operations of its own.
#include "abi/registrar.h"
#include "frame/class_table.h"

namespace {

using FileFormatInfoCommon = CommonOperations<FileFormatInfo, destroyNothing>;
// Holds the shared slots alone, since the interface adds none.
const FileFormatInfoTable kFileFormatInfoTable = {FileFormatInfoCommon::slots};

// Setting the table is the whole construction; createObject has filled in the other fields and
// leaves the table null until now.
Result constructFileFormatInfo(InterfaceObject* object) {
  object->table = &kFileFormatInfoTable;
  return kOk;
}

}  // namespace

Result createFileFormatInfo(ComponentInstance* instance, void** out) {
  return createObject(instance, sizeof(InterfaceObject), constructFileFormatInfo, destroyNothing, out);
}
