// The export options dialog as the ExportAgent runs it: the user picks 24-bit
// colour or 32-bit colour with alpha, and the choice becomes the options.
#pragma once

#include "host/dictionary.h"
#include "abi/instance.h"

// ExportAgent::showOptions: runs the dialog over ownerWindow and, after OK,
// stores the choice in the instance and in *place (made if empty).
Result showExportOptions(ComponentInstance* instance, void* ownerWindow, HostDictionary** place);
