// What the classes of qdxload and qdxsave share: GObject's property calls,
// their names, the .qdx suffix and the file name argument.
#pragma once

#include <vips/vips.h>

void describeFileClass(gpointer klass, const char* nickname, const char* description, const char* filenameBlurb,
                       glong filenameOffset);
