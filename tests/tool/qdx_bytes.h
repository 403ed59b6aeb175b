// Hand-made QDX bytes for the tool's tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The 512 header bytes of an image of this size and these channels, 72 ppi;
// the directory and the groups are the test's to append.
std::vector<uint8_t> qdxHeader(int32_t width, int32_t height, int32_t channels, int32_t colorMode);

void put32(std::vector<uint8_t>* bytes, size_t at, int32_t value);

// A 1 x 1 RGB file as the writer's header has it: the header, a directory of
// one entry (516), and one group of three solid records, 0x10, 0x20 and 0x30
// at 516, 518 and 520. 522 bytes.
std::vector<uint8_t> soundQdxFile();
