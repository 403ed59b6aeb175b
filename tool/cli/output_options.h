// The options that say how an image file is written (quality, compression,
// tiles...), as `import` takes them: each belongs to the formats it names.
#pragma once

#include <string>

#include "tool/cli/command_line.h"
#include "tool/formats/image_writer.h"

// Fills `options` from the arguments for a target of `format`; false with the
// message for a usage error, such as an option that the format has no use for.
bool readOutputOptions(const Arguments& arguments, OutputFormat format, WriteOptions* options, std::string* error);
