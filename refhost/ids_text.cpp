// Readable names of ids for the registry log and failure messages.
#include <cstdio>

#include "abi/ids.h"
#include "refhost/host_state.h"

namespace refhost {

// Turns a Guid into text: interfaceName looks it up by value among five known ids and falls back
// on guidText, which prints the braced hexadecimal form. That form is 38 characters long, so the
// 40-byte buffer holds it with its terminator.
std::string guidText(const Guid& id) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned>(id.data1),
                id.data2, id.data3, id.data4[0], id.data4[1], id.data4[2], id.data4[3], id.data4[4], id.data4[5],
                id.data4[6], id.data4[7]);
  return text;
}

std::string interfaceName(const Guid& id) {
  struct Named {
    const Guid* id;
    const char* name;
  };
  const Named names[] = {{&kRegistrarId, "Registrar"},     {&kFileFormatInfoId, "FileFormatInfo"},
                         {&kImportAgentId, "ImportAgent"}, {&kExportAgentId, "ExportAgent"},
                         {&kPixelReceptorId, "PixelReceptor"}};
  for (const Named& named : names) {
    if (sameGuid(*named.id, id)) return named.name;
  }
  return guidText(id);
}

}  // namespace refhost
