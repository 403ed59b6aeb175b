// A loaded plug-in, one instance and one ExportAgent, and the ways the tests
// push an image through them. Every test ends by checking the host's accounts.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "abi/export_agent.h"
#include "abi/ids.h"
#include "host/stream.h"
#include "plugin_test.h"

class ExportFixture : public PluginTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Options with the given bits per pixel, handed to the agent.
  void setBitsPerPixel(int32_t bits);
  // Exports through ExportAgent::exportToStream into a memory stream opened for writing.
  Result exportImage(std::shared_ptr<const refhost::Image> image, std::vector<uint8_t>* file);
  // The same through the agent's stored source, which the caller has set.
  Result exportStored(std::vector<uint8_t>* file);

  // A new receptor of the instance, initialised with a stream over `data`;
  // both are let go at the end of the test.
  PixelReceptor* newReceptor(std::shared_ptr<refhost::StreamData> data);

  ExportAgent* agent = nullptr;
  PixelReceptor* receptor = nullptr;
  HostStream* receptorStream = nullptr;
};

// A description of width × height in pixelType at 72 ppi, as a host sends it.
ImageDescription describe(int32_t width, int32_t height, int32_t pixelType);

// Negotiates pixelType and width × height on the plug-in's receptor.
Result negotiateFor(PixelReceptor* receptor, int32_t width, int32_t height, int32_t pixelType);

// The file offset of tile (column, row) of a level of a width × height image, from the file's directory.
int32_t groupOffset(const std::vector<uint8_t>& file, int32_t width, int32_t height, int32_t level, int32_t column,
                    int32_t row);
