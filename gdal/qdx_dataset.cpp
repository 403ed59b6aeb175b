#include "gdal/qdx_dataset.h"

#include <cstring>

namespace qdxgdal {

namespace {

// A level below 0, with bands of its own; level 0's bands hand these out as
// their overviews.
class QdxOverview final : public GDALDataset {
 public:
  QdxOverview(std::shared_ptr<QdxFile> file, int32_t level, const char* name) : level_(std::move(file), level) {
    SetDescription(name);
    LevelSize size = levelSize(level_.file()->header(), level);
    nRasterXSize = size.width;
    nRasterYSize = size.height;
    eAccess = GA_ReadOnly;
    for (int b = 1; b <= level_.bandCount(); ++b) SetBand(b, new QdxBand(this, &level_, b));
  }

 private:
  QdxLevel level_;
};

// The colour of every band, in the file's channel order: the model's
// components, then alpha.
GDALColorInterp colorOf(int32_t colorMode, int bandNumber, bool hasAlpha, int bandCount) {
  if (hasAlpha && bandNumber == bandCount) return GCI_AlphaBand;
  static const GDALColorInterp kRgb[] = {GCI_RedBand, GCI_GreenBand, GCI_BlueBand};
  static const GDALColorInterp kCmyk[] = {GCI_CyanBand, GCI_MagentaBand, GCI_YellowBand, GCI_BlackBand};
  switch (colorMode) {
    case kColorRgb: return kRgb[bandNumber - 1];
    case kColorCmyk: return kCmyk[bandNumber - 1];
    default: return GCI_GrayIndex;
  }
}

}  // namespace

CPLErr QdxLevel::readBlock(GDALDataset* dataset, int bandNumber, int blockX, int blockY, void* image) {
  if (!planes_) planes_ = std::make_unique_for_overwrite<uint8_t[]>(size_t(file_->planeCount()) * kPlaneBytes);
  std::string error;
  if (!file_->readTile(level_, blockX, blockY, planes_.get(), &error)) {
    CPLError(CE_Failure, CPLE_FileIO, "%s", error.c_str());
    return CE_Failure;
  }
  auto planeOf = [&](int band) { return planes_.get() + size_t(band - 1) * kPlaneBytes; };
  std::memcpy(image, planeOf(bandNumber), kPlaneBytes);
  for (int b = 1; b <= file_->planeCount(); ++b) {
    if (b == bandNumber) continue;
    GDALRasterBand* other = dataset->GetRasterBand(b);
    GDALRasterBlock* block = other->TryGetLockedBlockRef(blockX, blockY);
    if (block == nullptr) {
      block = other->GetLockedBlockRef(blockX, blockY, TRUE);
      if (block == nullptr) continue;  // the cache had no room; the band reads it when asked
      std::memcpy(block->GetDataRef(), planeOf(b), kPlaneBytes);
    }
    block->DropLock();
  }
  return CE_None;
}

QdxBand::QdxBand(GDALDataset* dataset, QdxLevel* level, int bandNumber) : level_(level) {
  poDS = dataset;
  nBand = bandNumber;
  nRasterXSize = dataset->GetRasterXSize();
  nRasterYSize = dataset->GetRasterYSize();
  eDataType = GDT_Byte;
  nBlockXSize = kTileSide;
  nBlockYSize = kTileSide;
}

GDALColorInterp QdxBand::GetColorInterpretation() {
  const QdxFile& file = *level_->file();
  return colorOf(file.header().colorMode, nBand, file.hasAlpha(), file.planeCount());
}

int QdxBand::GetOverviewCount() { return static_cast<int>(level_->overviews.size()); }

GDALRasterBand* QdxBand::GetOverview(int index) {
  if (index < 0 || index >= GetOverviewCount()) return nullptr;
  return level_->overviews[size_t(index)]->GetRasterBand(nBand);
}

CPLErr QdxBand::IReadBlock(int blockX, int blockY, void* image) {
  return level_->readBlock(poDS, nBand, blockX, blockY, image);
}

QdxDataset::QdxDataset(std::shared_ptr<QdxFile> file, const char* name) : level_(std::move(file), 0) {
  SetDescription(name);
  const QdxHeader& header = level_.file()->header();
  nRasterXSize = header.width;
  nRasterYSize = header.height;
  eAccess = GA_ReadOnly;
  for (int b = 1; b <= level_.bandCount(); ++b) SetBand(b, new QdxBand(this, &level_, b));
  for (int32_t level = 1; level < kLevelCount; ++level) {
    LevelSize size = levelSize(header, level);
    if (size.width < 1 || size.height < 1) break;  // an empty level, and every one after it
    level_.overviews.push_back(std::make_unique<QdxOverview>(level_.file(), level, name));
  }
  // A block read decodes every band of its tile: GDAL then reads block by block, all bands at once.
  SetMetadataItem("INTERLEAVE", "PIXEL", "IMAGE_STRUCTURE");
}

// GDAL offers every file to every driver, so among them a QDX file is known
// by its signature. Named alone (gdalinfo -if QDX, rasterio's driver="QDX"),
// the driver takes whatever the codec takes, with the signature or without,
// as the plug-in's import does.
int QdxDataset::identify(GDALOpenInfo* info) {
  if (info->nHeaderBytes >= kMagicBytes && std::memcmp(info->pabyHeader, kQdxMagic, kMagicBytes) == 0) return TRUE;
  const char* const* named = info->papszAllowedDrivers;
  return info->fpL != nullptr && named != nullptr && CSLCount(named) == 1 && EQUAL(named[0], "QDX");
}

GDALDataset* QdxDataset::open(GDALOpenInfo* info) {
  if (!identify(info) || info->fpL == nullptr) return nullptr;
  if (info->eAccess == GA_Update) {
    CPLError(CE_Failure, CPLE_NotSupported, "%s: the QDX driver reads only; it cannot update a file",
             info->pszFilename);
    return nullptr;
  }
  VSILFILE* handle = info->fpL;
  info->fpL = nullptr;
  std::string error;
  std::unique_ptr<QdxFile> file = QdxFile::open(handle, info->pszFilename, &error);
  if (!file) {
    CPLError(CE_Failure, CPLE_OpenFailed, "%s", error.c_str());
    return nullptr;
  }
  auto* dataset = new QdxDataset(std::move(file), info->pszFilename);
  dataset->setResolution();
  dataset->TryLoadXML(info->GetSiblingFiles());
  dataset->readWorldFile(info);
  return dataset;
}

// As TIFF tags would say it, in the file's own unit, so that GDAL's TIFF
// writer carries it over.
void QdxDataset::setResolution() {
  const QdxHeader& header = level_.file()->header();
  if (header.resolution <= 0) return;
  const char* perUnit = CPLSPrintf("%.15g", header.resolution / 1000.0);
  SetMetadataItem("TIFFTAG_XRESOLUTION", perUnit);
  SetMetadataItem("TIFFTAG_YRESOLUTION", perUnit);
  SetMetadataItem("TIFFTAG_RESOLUTIONUNIT",
                  header.resolutionUnit == kResolutionPerCentimetre ? "3 (pixels/cm)" : "2 (pixels/inch)");
}

// The format has no georeferencing; a world file beside it gives one, as for
// any raster: name.qxw, name.qdxw or name.wld.
void QdxDataset::readWorldFile(GDALOpenInfo* info) {
  char* found = nullptr;
  hasWorldFile_ =
      GDALReadWorldFile2(info->pszFilename, nullptr, worldTransform_, info->GetSiblingFiles(), &found) ||
      GDALReadWorldFile2(info->pszFilename, ".wld", worldTransform_, info->GetSiblingFiles(), &found);
  if (found != nullptr) worldFile_ = found;
  CPLFree(found);
}

CPLErr QdxDataset::GetGeoTransform(double* transform) {
  if (GDALPamDataset::GetGeoTransform(transform) == CE_None) return CE_None;
  if (!hasWorldFile_) return CE_Failure;
  std::memcpy(transform, worldTransform_, sizeof worldTransform_);
  return CE_None;
}

char** QdxDataset::GetFileList() {
  char** files = GDALPamDataset::GetFileList();
  if (hasWorldFile_ && CSLFindString(files, worldFile_.c_str()) < 0) files = CSLAddString(files, worldFile_.c_str());
  return files;
}

}  // namespace qdxgdal
