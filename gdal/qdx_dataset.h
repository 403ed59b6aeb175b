// A QDX file as a GDAL raster: level 0 is the dataset, levels 1 to 6 its
// overviews. Each channel is one Byte band in 128 x 128 blocks, each block one
// tile; GDAL's block cache, bounded by GDAL_CACHEMAX, holds the decoded ones.
#pragma once

#include <gdal_pam.h>

#include <memory>
#include <string>
#include <vector>

#include "gdal/qdx_file.h"

namespace qdxgdal {

// What the bands of one level share: the file and the level's number; for
// level 0 also the datasets of the smaller levels, its overviews.
class QdxLevel {
 public:
  QdxLevel(std::shared_ptr<QdxFile> file, int32_t level) : file_(std::move(file)), level_(level) {}

  const std::shared_ptr<QdxFile>& file() const { return file_; }
  int32_t level() const { return level_; }
  int bandCount() const { return file_->planeCount(); }
  // Decodes tile (blockX, blockY) once for all bands of `dataset`: `image`
  // gets the plane of bandNumber, and the other bands' blocks that GDAL's
  // cache doesn't hold yet go into it.
  CPLErr readBlock(GDALDataset* dataset, int bandNumber, int blockX, int blockY, void* image);

  std::vector<std::unique_ptr<GDALDataset>> overviews;

 private:
  std::shared_ptr<QdxFile> file_;
  int32_t level_;
  // A tile's planes, decoded; a dataset is read by one thread at a time.
  std::unique_ptr<uint8_t[]> planes_;
};

// One channel of one level.
class QdxBand final : public GDALPamRasterBand {
 public:
  QdxBand(GDALDataset* dataset, QdxLevel* level, int bandNumber);

  GDALColorInterp GetColorInterpretation() override;
  int GetOverviewCount() override;
  GDALRasterBand* GetOverview(int index) override;

 protected:
  CPLErr IReadBlock(int blockX, int blockY, void* image) override;

 private:
  QdxLevel* level_;
};

// Level 0, the dataset that GDAL opens, with PAM's .aux.xml and a world file.
class QdxDataset final : public GDALPamDataset {
 public:
  static int identify(GDALOpenInfo* info);
  static GDALDataset* open(GDALOpenInfo* info);

  CPLErr GetGeoTransform(double* transform) override;
  char** GetFileList() override;

 private:
  QdxDataset(std::shared_ptr<QdxFile> file, const char* name);
  void setResolution();
  void readWorldFile(GDALOpenInfo* info);

  QdxLevel level_;
  bool hasWorldFile_ = false;
  double worldTransform_[6] = {0, 1, 0, 0, 0, 1};
  std::string worldFile_;
};

}  // namespace qdxgdal
