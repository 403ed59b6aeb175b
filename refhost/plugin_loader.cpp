// Finds the plug-in's five exports in a loaded library.
#include "refhost/refhost.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace refhost {

namespace {

#if defined(_WIN32)
// Loads a plug-in library and binds its exports, with one set of three small helpers for each
// system hiding the differences. Host::load drops the previous plug-in, opens the new library and
// fills a local Plugin, which becomes the host's own only when every export was found.
void* openLibrary(const std::string& path, std::string* error) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) *error = "LoadLibraryA(" + path + ") failed with error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(module);
}
void* findSymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void closeLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }
#else
void* openLibrary(const std::string& path, std::string* error) {
  // RTLD_NOW makes unresolved symbols fail here, not at a later call, and RTLD_LOCAL keeps the
  // plug-in's symbols out of the lookup for other libraries.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) *error = dlerror();
  return library;
}
void* findSymbol(void* library, const char* name) { return dlsym(library, name); }
void closeLibrary(void* library) { dlclose(library); }
#endif

template <class Proc>
bool bind(void* library, const char* name, Proc* place, std::string* error) {
  void* symbol = findSymbol(library, name);
  if (!symbol) {
    *error = std::string("export ") + name + " not found";
    return false;
  }
  *place = reinterpret_cast<Proc>(symbol);
  return true;
}

}  // namespace

bool Host::load(const std::string& path, std::string* error) {
  std::string ignored;
  // The helpers write through error without checking it, so a null one is replaced by a local
  // string.
  if (!error) error = &ignored;
  // The old plug-in goes first, so after a failed load the host has none.
  unload();
  void* library = openLibrary(path, error);
  if (!library) return false;
  Plugin plugin;
  plugin.library = library;
  // Binding stops at the first missing export, which is the one the error names.
  bool bound = bind(library, "DllGetClassForm", &plugin.getClassForm, error) &&
               bind(library, "DllGetClassInfo", &plugin.getClassInfo, error) &&
               bind(library, "DllGetInterface", &plugin.getInterface, error) &&
               bind(library, "DllGetClassObject", &plugin.getClassObject, error) &&
               bind(library, "DllCanUnloadNow", &plugin.canUnloadNow, error);
  if (!bound) {
    closeLibrary(library);
    return false;
  }
  plugin_ = plugin;
  return true;
}

void Host::unload() {
  if (plugin_.library) closeLibrary(plugin_.library);
  // Clearing the record drops function pointers into the closed library and makes a second unload
  // do nothing.
  plugin_ = Plugin();
}

}  // namespace refhost
