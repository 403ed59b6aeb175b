// The entry point vips calls when it opens the module from its module folder.
#include <gmodule.h>

#include "vips/qdx_types.h"

extern "C" G_MODULE_EXPORT const gchar* g_module_check_init(GModule* module) {
  qdxLoadType();
  qdxSaveType();
  // The types stay registered for the life of the process, so the code must too.
  g_module_make_resident(module);
  return nullptr;
}
