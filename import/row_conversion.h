// The conversions of one row of a decoded band into the pixel type the host
// chose, one per colour mode of the file.
#pragma once

#include "abi/records.h"
#include "qdx/header.h"

using RowConversion = Result (*)(int32_t row, int32_t level, const ImageDescription& description,
                                 const uint8_t* band, uint8_t* rowBuffer, const QdxHeader& header,
                                 int32_t planeCount);

Result convertRgbRow(int32_t row, int32_t level, const ImageDescription& description, const uint8_t* band,
                     uint8_t* rowBuffer, const QdxHeader& header, int32_t planeCount);
Result convertCmykRow(int32_t row, int32_t level, const ImageDescription& description, const uint8_t* band,
                      uint8_t* rowBuffer, const QdxHeader& header, int32_t planeCount);
Result convertGreyRow(int32_t row, int32_t level, const ImageDescription& description, const uint8_t* band,
                      uint8_t* rowBuffer, const QdxHeader& header, int32_t planeCount);
