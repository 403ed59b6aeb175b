// The module's two vips operations.
#pragma once

#include <glib-object.h>

// qdxload: a QDX file, found by its signature, read tile by tile.
GType qdxLoadType();
// qdxsave: an image written as a QDX file by the plug-in.
GType qdxSaveType();
