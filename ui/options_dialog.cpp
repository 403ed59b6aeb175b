/*
 * Runs the export options dialog and turns an accepted choice into a bits-per-pixel entry.
 * showExportOptions gets a dictionary ready, then chooseOptions starts the dialog from the
 * instance's last choice, passed through dialogChoice. The instance and the dictionary entry
 * change only after OK.
 */
#include "ui/options_dialog.h"

#include "abi/ids.h"
#include "host/services.h"
#include "frame/module.h"
#include "ui/dialog_manager.h"
#include "ui/options_dialog_proc.h"
#include "ui/options_ids.h"

namespace {

// Runs the dialog with the module's resources made current by the host; true
// when the user left it by OK. A dialog that cannot be created counts as Cancel.
bool runOptionsDialog(HostServices* services, int32_t initialChoice, void* ownerWindow) {
  const DialogFunctions* functions = dialogFunctions();
  if (!functions) return false;
  int32_t cookie = 0;
  void* resources = services->table->pushResources(services, moduleHandle, &cookie);
  dialogChoice = initialChoice;
  INT_PTR answer = functions->dialogBoxParamA(static_cast<HINSTANCE>(resources),
                                              MAKEINTRESOURCEA(QDX_OPTIONS_DIALOG), static_cast<HWND>(ownerWindow),
                                              optionsDialogProc, 0);
  // Undoes the push with the cookie it gave, whatever the dialog answered.
  services->table->popResources(services, moduleHandle, cookie);
  // optionsDialogProc ends with 0 for OK and 1 for Cancel; -1 means that no dialog could be shown.
  return answer == 0;
}

Result chooseOptions(ComponentInstance* instance, void* ownerWindow, HostDictionary* options) {
  if (!runOptionsDialog(instance->services, instance->exportWithAlpha, ownerWindow)) return kErrCancelled;
  instance->exportWithAlpha = dialogChoice == 1 ? 1 : 0;
  int32_t bitsPerPixel = instance->exportWithAlpha ? 32 : 24;
  return options->table->put(options, kDictInt32, &bitsPerPixel, sizeof bitsPerPixel, kBitsPerPixelKey);
}

}  // namespace

Result showExportOptions(ComponentInstance* instance, void* ownerWindow, HostDictionary** place) {
  if (!place) return kErrFailed;
  HostServices* services = instance->services;
  HostDictionaryFactory* factory = nullptr;
  Result result = createService(services, kDictionaryFactoryId, &factory);
  if (result != kOk) return result;
  // Made before the dialog runs, so a new dictionary stays in *place even when the user cancels.
  if (!*place) result = factory->table->create(factory, place);
  if (result == kOk) result = chooseOptions(instance, ownerWindow, *place);
  // Reached on success, failure and Cancel alike once the factory has been obtained.
  release(factory);
  return result;
}
