#include "frame/module.h"

void* moduleHandle = nullptr;

#if defined(_WIN32)
#include <windows.h>

// Every attach and detach stores the handle, whatever the reason.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD, LPVOID) {
  moduleHandle = instance;
  return TRUE;
}
#else
#include <dlfcn.h>

// No entry procedure on this platform: the loader runs this once at load.
__attribute__((constructor)) static void storeModuleHandle() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&storeModuleHandle), &info)) moduleHandle = info.dli_fbase;
}
#endif
