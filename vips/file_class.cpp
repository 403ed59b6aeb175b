/*
 * Does the class setup common to loader and saver, to be called from each one's class init with
 * the offset of its own filename field.
 */
#include "vips/file_class.h"

namespace {

// The null entry ends the list.
const char* kSuffixes[] = {".qdx", nullptr};

}  // namespace

void describeFileClass(gpointer klass, const char* nickname, const char* description, const char* filenameBlurb,
                       glong filenameOffset) {
  GObjectClass* gobject = G_OBJECT_CLASS(klass);
  // Both accessors must be in place before VIPS_ARG_STRING installs a property.
  gobject->set_property = vips_object_set_property;
  gobject->get_property = vips_object_get_property;
  VipsObjectClass* object = VIPS_OBJECT_CLASS(klass);
  object->nickname = nickname;
  object->description = description;
  VIPS_FOREIGN_CLASS(klass)->suffs = kSuffixes;
  VIPS_ARG_STRING(klass, "filename", 1, "Filename", filenameBlurb, VIPS_ARGUMENT_REQUIRED_INPUT, filenameOffset,
                  nullptr);
}
