// The driver's words for the codec's findings, for GDAL's error messages.
#pragma once

#include <string>

#include "qdx/finding.h"

std::string findingMessage(const Finding& finding);
