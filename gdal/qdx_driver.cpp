// The entry GDAL calls when it loads gdal_QDX.so from GDAL_DRIVER_PATH or its
// plug-in folder.
#include <gdal_priv.h>

#include "gdal/qdx_dataset.h"

extern "C" __attribute__((visibility("default"))) void GDALRegister_QDX() {
  if (!GDAL_CHECK_VERSION("QDX driver")) return;
  if (GDALGetDriverByName("QDX") != nullptr) return;
  auto* driver = new GDALDriver();
  driver->SetDescription("QDX");
  driver->SetMetadataItem(GDAL_DCAP_RASTER, "YES");
  driver->SetMetadataItem(GDAL_DMD_LONGNAME, "QDX multi-resolution tiled image");
  driver->SetMetadataItem(GDAL_DMD_EXTENSION, "qdx");
  driver->SetMetadataItem(GDAL_DCAP_VIRTUALIO, "YES");
  driver->pfnIdentify = qdxgdal::QdxDataset::identify;
  driver->pfnOpen = qdxgdal::QdxDataset::open;
  GetGDALDriverManager()->RegisterDriver(driver);
}
