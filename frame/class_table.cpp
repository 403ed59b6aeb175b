/*
 * Describes the library's single class as static data and walks it for whoever asks. A walk
 * reports the class first, then its interfaces in list order, each with its creator; a visitor
 * ends it by returning non-zero. Nothing is remembered between walks, so repeated ones visit the
 * same entries in the same order.
 */
#include "frame/class_table.h"

#include "abi/ids.h"

namespace {

struct InterfaceEntry {
  const Guid* interfaceId;
  InterfaceCreator creator;
};

constexpr int32_t kClassVersion = 1;
constexpr int32_t kInterfaceVersion = 1;

const InterfaceEntry kInterfaces[] = {
    {&kRegistrarId, createRegistrar},         {&kFileFormatInfoId, createFileFormatInfo},
    {&kImportAgentId, createImportAgent},     {&kExportAgentId, createExportAgent},
    {&kPixelReceptorId, createPixelReceptor},
};

}  // namespace

Result QDX_CALL initInstance(ComponentInstance*) { return kOk; }

void QDX_CALL termInstance(ComponentInstance*) {}

int32_t enumerateClassTable(const Guid* filter, ClassVisitor classVisitor, InterfaceVisitor interfaceVisitor,
                            void* context) {
  // A null filter accepts the class; a foreign id returns 0 with no visitor called, just like a
  // full walk.
  if (filter && !sameGuid(*filter, kClassId)) return 0;
  if (classVisitor) {
    int32_t answer = classVisitor(kClassId, kClassVersion, kInstanceSize, initInstance, termInstance, context);
    if (answer != 0) return answer;
  }
  if (!interfaceVisitor) return 0;
  for (const InterfaceEntry& entry : kInterfaces) {
    int32_t answer =
        interfaceVisitor(kClassId, kClassVersion, *entry.interfaceId, kInterfaceVersion, entry.creator, context);
    if (answer != 0) return answer;
  }
  return 0;
}
