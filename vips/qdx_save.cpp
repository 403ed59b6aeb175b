// qdxsave: the image's rows handed to the plug-in's ExportAgent as a host
// image source, by the tool's own session and export code, so that the file
// is the one `qdx export` writes.
#include <vips/vips.h>

#include <memory>
#include <string>
#include <vector>

#include "tool/cli/command_line.h"
#include "tool/formats/image_preparation.h"
#include "tool/session/image_export.h"
#include "tool/session/plugin_session.h"
#include "tool/sys/progress.h"
#include "vips/file_class.h"
#include "vips/plugin_location.h"
#include "vips/qdx_types.h"
#include "vips/vips_rows.h"

namespace {

struct QdxSave {
  VipsForeignSave head;
  char* filename;
  int depth;  // 24 or 32, 0 for the image's own layout
  gboolean noRotate;
  gboolean keepValues;
  char* plugin;    // the plug-in to host, as qdx export's --plugin; else where pluginLocation() finds it
  bool converted;  // the colours are vips' sRGB, no longer what an embedded profile describes
};

using QdxSaveClass = VipsForeignSaveClass;

gpointer parentClass = nullptr;

QdxSave* fromObject(VipsObject* object) { return reinterpret_cast<QdxSave*>(object); }

bool plainColour(VipsInterpretation type) {
  return type == VIPS_INTERPRETATION_sRGB || type == VIPS_INTERPRETATION_B_W || type == VIPS_INTERPRETATION_CMYK ||
         type == VIPS_INTERPRETATION_RGB16 || type == VIPS_INTERPRETATION_GREY16;
}

// The image as the plug-in's layouts hold it: 8 bits of grey, RGB or CMYK,
// with alpha, in at most 4 bands. Other colour spaces that vips converts
// (Lab, XYZ, scRGB, ...) become sRGB; bands beyond the fourth are dropped.
VipsImage* exportable(QdxSave* save) {
  VipsImage** steps = reinterpret_cast<VipsImage**>(vips_object_local_array(VIPS_OBJECT(save), 3));
  VipsImage* image = save->head.ready;
  VipsImage* in = save->head.in;
  if (!plainColour(in->Type) && vips_colourspace_issupported(in)) {
    if (vips_colourspace(in, &steps[0], VIPS_INTERPRETATION_sRGB, nullptr) ||
        vips_cast_uchar(steps[0], &steps[1], nullptr)) {
      return nullptr;
    }
    image = steps[1];
    save->converted = true;
  }
  if (image->Bands > 4) {
    if (vips_extract_band(image, &steps[2], 0, "n", 4, nullptr)) return nullptr;
    image = steps[2];
  }
  return image;
}

// The rows as `qdx export` would write them: turned upright by the EXIF
// orientation and brought to sRGB from an embedded profile, by the tool's own
// code, unless the options say otherwise. Its notes go to vips' log.
std::unique_ptr<ImageReader> preparedRows(QdxSave* save, VipsImage* image, std::string* error) {
  Preparation preparation;
  preparation.keepStoredOrder = save->noRotate;
  preparation.keepValues = save->keepValues;
  preparation.memoryBound = kDefaultMaxMemoryMiB << 20;
  std::vector<std::string> notes;
  auto rows = std::make_unique<VipsRows>(image, !save->converted);
  const char* name = save->head.in->filename ? save->head.in->filename : save->filename;
  std::unique_ptr<ImageReader> prepared = prepareImage(std::move(rows), name, preparation, &notes, error);
  for (const std::string& note : notes) g_info("qdxsave: %s", note.c_str());
  return prepared;
}

bool writeFile(QdxSave* save, VipsImage* image, std::string* error) {
  std::unique_ptr<ImageReader> rows = preparedRows(save, image, error);
  if (!rows) return false;
  PluginSession session;
  std::string plugin = save->plugin && *save->plugin ? save->plugin : pluginLocation();
  if (!session.open(plugin, kDefaultMaxMemoryMiB << 20, error)) return false;
  Progress quiet("", true);
  return exportImage(session, *rows, exportLayout(rows->info().layout, save->depth), save->depth,
                     exportResolution(rows->info().resolution), save->filename, &quiet, error);
}

int build(VipsObject* object) {
  QdxSave* save = fromObject(object);
  if (VIPS_OBJECT_CLASS(parentClass)->build(object)) return -1;
  if (save->depth != 0 && save->depth != 24 && save->depth != 32) {
    vips_error("qdxsave", "depth takes 24 or 32, not %d", save->depth);
    return -1;
  }
  VipsImage* image = exportable(save);
  if (!image) return -1;
  std::string error;
  bool written = false;
  try {
    written = writeFile(save, image, &error);
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  } catch (const std::exception& failure) {  // a thread that could not start
    error = failure.what();
  }
  if (!written) {
    vips_error("qdxsave", "'%s': %s", save->filename, error.c_str());
    return -1;
  }
  return 0;
}

// Every band format is saved as 8 bits.
VipsBandFormat kFormats[10] = {VIPS_FORMAT_UCHAR, VIPS_FORMAT_UCHAR, VIPS_FORMAT_UCHAR, VIPS_FORMAT_UCHAR,
                               VIPS_FORMAT_UCHAR, VIPS_FORMAT_UCHAR, VIPS_FORMAT_UCHAR, VIPS_FORMAT_UCHAR,
                               VIPS_FORMAT_UCHAR, VIPS_FORMAT_UCHAR};

void classInit(gpointer klass, gpointer) {
  parentClass = g_type_class_peek_parent(klass);
  describeFileClass(klass, "qdxsave", "save image to QDX file", "Filename to save to",
                    G_STRUCT_OFFSET(QdxSave, filename));
  VIPS_OBJECT_CLASS(klass)->build = build;
  VipsForeignSaveClass* saver = VIPS_FOREIGN_SAVE_CLASS(klass);
  saver->saveable = VIPS_SAVEABLE_ANY;
  saver->format_table = kFormats;
  VIPS_ARG_INT(klass, "depth", 20, "Depth", "24 for RGB, 32 for RGB with alpha; 0 keeps the image's own layout",
               VIPS_ARGUMENT_OPTIONAL_INPUT, G_STRUCT_OFFSET(QdxSave, depth), 0, 32, 0);
  VIPS_ARG_BOOL(klass, "no_rotate", 21, "No rotate", "Keep the stored order of the rows, whatever the EXIF orientation",
                VIPS_ARGUMENT_OPTIONAL_INPUT, G_STRUCT_OFFSET(QdxSave, noRotate), false);
  VIPS_ARG_BOOL(klass, "keep_values", 22, "Keep values", "Keep the values of an image with an ICC profile, unconverted",
                VIPS_ARGUMENT_OPTIONAL_INPUT, G_STRUCT_OFFSET(QdxSave, keepValues), false);
  VIPS_ARG_STRING(klass, "plugin", 23, "Plug-in",
                  "The plug-in library to write with, in place of $QDX_PLUGIN's or the installed one",
                  VIPS_ARGUMENT_OPTIONAL_INPUT, G_STRUCT_OFFSET(QdxSave, plugin), nullptr);
}

}  // namespace

GType qdxSaveType() {
  static GType type = g_type_register_static_simple(VIPS_TYPE_FOREIGN_SAVE, "VipsForeignSaveQdxFile",
                                                    sizeof(QdxSaveClass), classInit, sizeof(QdxSave), nullptr,
                                                    GTypeFlags(0));
  return type;
}
