// QdxWriter: turns one image description and its rows, top first, into a QDX
// file on a host stream. Level 0 is tiled a band at a time as rows arrive;
// levels 1 to 6 are built from the file when the image ends.
#pragma once

#include "host/memory.h"
#include "abi/records.h"
#include "qdx/header.h"

struct HostStream;

struct QdxWriter {
  QdxHeader header;
  HostStream* stream;
  HostMemory* memory;
  int32_t bandBytes;
  MemoryHandle bandBlock;
  MemoryHandle directoryBlock;
  int32_t expandRgbToRgba;

  // Fills the header and takes references on memory and stream; cannot fail.
  void init(const ImageDescription& description, HostMemory* memoryService, HostStream* target,
            int32_t exportWithAlpha);
  // Refuses an image whose file would not fit int32 offsets, then writes the
  // header and a provisional directory at the stream's position, which must be 0.
  Result writeHeader();
  Result putRow(int32_t row, const uint8_t* data, int32_t byteCount);
  // Rewrites the tile directory at 512 and puts the stream back.
  Result writeDirectory();
  // Builds levels 1 to 6, rewriting the directory after each.
  Result finish();
  Result writeLevel(int32_t level);
  // Frees the blocks and drops the references; again does nothing.
  void release();
};
