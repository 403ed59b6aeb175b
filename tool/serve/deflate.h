// The zlib stream of a PNG tile, made in one pass over its filtered rows
// without searching for repeats: photographs and noise rarely repeat exactly,
// while their filtered bytes crowd near zero, which a Huffman code of the
// bytes alone captures. Where even that code would not make the rows smaller,
// they are stored as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class DeflateForm { Huffman, Stored };

// Appends the zlib stream of `data` to `out`, in the Huffman form unless the
// stored one is no larger, and says which it took.
DeflateForm appendZlibStream(const uint8_t* data, size_t size, std::string* out);
