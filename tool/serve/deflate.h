// The zlib stream of a PNG tile, from its filtered rows. Photographs and noise
// rarely repeat exactly, while their filtered bytes crowd near zero, which a
// Huffman code of the bytes alone captures in one pass without searching for
// repeats: as small within a sixth as a search for them, and many times
// faster. Where even that code would not make the rows smaller, they are
// stored as they are. Flat and screen-like tiles repeat, most of their bytes
// the same as a pixel before: those go to libdeflate, whose search for
// repeats makes them many times smaller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class DeflateForm { Huffman, Stored, Searched };

// Appends the zlib stream of `data`, rows of pixels of `pixelBytes` each, to
// `out`, and says which form it took.
DeflateForm appendZlibStream(const uint8_t* data, size_t size, size_t pixelBytes, std::string* out);
