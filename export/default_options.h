// The export options a new agent starts with: 24 bits per pixel.
#pragma once

#include "host/dictionary.h"
#include "host/services.h"

// A new dictionary holding 24 under the bits-per-pixel key, or null and the
// failing host call's code.
Result makeDefaultOptions(HostServices* services, HostDictionary** out);
