// The row writer of each format, behind openImageWriter; each file holds one.
#pragma once

#include "tool/formats/image_writer.h"
#include "tool/sys/output_file.h"

std::unique_ptr<ImageWriter> openPnmWriter(std::unique_ptr<OutputFile> out, OutputFormat format,
                                           const ImageInfo& info, std::string* error);
#if defined(QDX_TOOL_IMAGE_LIBRARIES)
std::unique_ptr<ImageWriter> openPngWriter(std::unique_ptr<OutputFile> out, const ImageInfo& info,
                                           const WriteOptions& options, std::string* error);
std::unique_ptr<ImageWriter> openJpegWriter(std::unique_ptr<OutputFile> out, const ImageInfo& info,
                                            const WriteOptions& options, std::string* error);
// libtiff seeks in the file it writes, so it takes the path itself.
std::unique_ptr<ImageWriter> openTiffWriter(const std::string& path, const ImageInfo& info,
                                            const WriteOptions& options, std::string* error);
#endif
