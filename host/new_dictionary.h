// A new empty dictionary from the host's dictionary factory.
#pragma once

#include "host/dictionary.h"

struct HostServices;

// The factory is given back on every path; on failure `out` is null.
Result newEmptyDictionary(HostServices* services, HostDictionary** out);
