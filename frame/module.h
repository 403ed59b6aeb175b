// The handle of the loaded library, stored by its entry procedure.
#pragma once

extern void* moduleHandle;
