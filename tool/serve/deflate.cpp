#include "tool/serve/deflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr int kLiteralCodes = 257;  // the 256 byte values and the end of the block
constexpr int kEndOfBlock = 256;
constexpr int kDistanceCodes = 2;   // never used, but given a complete code for every decoder's sake
constexpr int kMaxCodeBits = 15;
// Literal codes are held to 12 bits, so that four fit one write of the bit
// writer; on 257 symbols that costs next to nothing.
constexpr int kMaxLiteralBits = 12;
constexpr int kMaxLengthCodeBits = 7;
constexpr int kLengthCodes = 19;
constexpr size_t kMaxStoredBlock = 65535;
// In rows of at least kSampleFrom bytes one byte in kSampleStep is counted
// for the code: it comes out all but as good as from every byte, at a
// fraction of the time. Smaller rows are counted whole, since there the
// codes for values the sample missed would cost more than they save.
constexpr size_t kSampleStep = 4;
constexpr size_t kSampleFrom = 16384;
// One byte in kRepeatSampleStep tells whether data repeats: when at least
// kRepeatShare of them equal the byte a pixel before, the search for repeats
// pays. Photographs come out near a twentieth, smooth noise near a half;
// flat tiles, text and drawings from four fifths up.
constexpr size_t kRepeatSampleStep = 4;
constexpr double kRepeatShare = 0.75;
constexpr int kSearchLevel = 6;
// The order in which a dynamic block lists the lengths of the code-length code.
const uint8_t kLengthCodeOrder[kLengthCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Optimal code lengths, in place, for n >= 2 weights sorted ascending (Moffat
// and Katajainen's method): on return weights[i] is the length of symbol i.
void minimumRedundancy(uint32_t* weights, int n) {
  weights[0] += weights[1];
  int root = 0, leaf = 2;
  for (int next = 1; next < n - 1; ++next) {
    if (leaf >= n || weights[root] < weights[leaf]) {
      weights[next] = weights[root];
      weights[root++] = next;
    } else {
      weights[next] = weights[leaf++];
    }
    if (leaf >= n || (root < next && weights[root] < weights[leaf])) {
      weights[next] += weights[root];
      weights[root++] = next;
    } else {
      weights[next] += weights[leaf++];
    }
  }
  weights[n - 2] = 0;
  for (int next = n - 3; next >= 0; --next) weights[next] = weights[weights[next]] + 1;
  int available = 1, used = 0, depth = 0, root2 = n - 2, next = n - 1;
  while (available > 0) {
    while (root2 >= 0 && int(weights[root2]) == depth) {
      ++used;
      --root2;
    }
    while (available > used) {
      weights[next--] = depth;
      --available;
    }
    available = 2 * used;
    ++depth;
    used = 0;
  }
}

// Huffman code lengths for `frequencies`, none longer than maxBits. Codes
// that come out too long are cut to maxBits and the code made whole again
// by lengthening the shortest codes that can give up room; the rarest
// symbols keep the longest codes. A lone used symbol gets a partner so that
// the code is complete.
void codeLengths(const uint32_t* frequencies, int count, int maxBits, uint8_t* lengths) {
  std::vector<std::pair<uint32_t, int>> used;
  for (int i = 0; i < count; ++i) {
    if (frequencies[i] > 0) used.push_back({frequencies[i], i});
  }
  for (int i = 0; used.size() < 2; ++i) {
    if (frequencies[i] == 0) used.push_back({1, i});
  }
  std::sort(used.begin(), used.end());
  int n = static_cast<int>(used.size());
  std::vector<uint32_t> depths(n);
  for (int i = 0; i < n; ++i) depths[i] = used[i].first;
  minimumRedundancy(depths.data(), n);
  std::vector<int> perLength(maxBits + 1, 0);
  for (uint32_t depth : depths) ++perLength[std::min<uint32_t>(depth, maxBits)];
  uint32_t kraft = 0;  // in units of 2^-maxBits
  for (int bits = 1; bits <= maxBits; ++bits) kraft += uint32_t(perLength[bits]) << (maxBits - bits);
  for (; kraft > (1u << maxBits); --kraft) {
    --perLength[maxBits];
    for (int bits = maxBits - 1; bits > 0; --bits) {
      if (perLength[bits] > 0) {
        --perLength[bits];
        perLength[bits + 1] += 2;
        break;
      }
    }
  }
  std::fill(lengths, lengths + count, 0);
  int next = n;
  for (int bits = 1; bits <= maxBits; ++bits) {
    for (int k = 0; k < perLength[bits]; ++k) lengths[used[--next].second] = static_cast<uint8_t>(bits);
  }
}

// Canonical codes for the lengths, bit-reversed since deflate sends a code's
// first bit first, into the low bit of each byte.
void canonicalCodes(const uint8_t* lengths, int count, uint16_t* codes) {
  uint16_t perLength[kMaxCodeBits + 1] = {}, next[kMaxCodeBits + 1] = {};
  for (int i = 0; i < count; ++i) ++perLength[lengths[i]];
  perLength[0] = 0;
  for (int bits = 1, code = 0; bits <= kMaxCodeBits; ++bits) {
    code = (code + perLength[bits - 1]) << 1;
    next[bits] = static_cast<uint16_t>(code);
  }
  for (int i = 0; i < count; ++i) {
    int bits = lengths[i];
    uint32_t code = bits ? next[bits]++ : 0, reversed = 0;
    for (int b = 0; b < bits; ++b) reversed |= ((code >> b) & 1u) << (bits - 1 - b);
    codes[i] = static_cast<uint16_t>(reversed);
  }
}

// Bits to bytes, lowest bit first. Each call stores a whole word and moves
// on by the bytes it completed, with no branch to mispredict; the buffer
// needs 8 bytes of room beyond the last one written.
class BitWriter {
 public:
  explicit BitWriter(uint8_t* out) : out_(out) {}
  // Up to 56 bits at once.
  void put(uint64_t bits, int count) {
    buffer_ |= bits << count_;
    count_ += count;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(out_, &buffer_, 8);
#else
    for (int i = 0; i < 8; ++i) out_[i] = static_cast<uint8_t>(buffer_ >> (8 * i));
#endif
    int bytes = count_ >> 3;
    out_ += bytes;
    buffer_ >>= 8 * bytes;
    count_ &= 7;
  }
  uint8_t* finish() { return out_ + (count_ > 0); }

 private:
  uint8_t* out_;
  uint64_t buffer_ = 0;
  int count_ = 0;
};

// The lengths of the literal and distance codes as a dynamic block sends
// them: one symbol per length, runs of zeros as symbols 17 (3 to 10) and 18
// (11 to 138) with their extra bits.
struct LengthSymbol {
  uint8_t symbol, extra, extraBits;
};

std::vector<LengthSymbol> lengthSymbols(const uint8_t* lengths, int count) {
  std::vector<LengthSymbol> symbols;
  for (int i = 0; i < count;) {
    int run = 0;
    while (i + run < count && lengths[i + run] == 0 && run < 138) ++run;
    if (run >= 11) {
      symbols.push_back({18, static_cast<uint8_t>(run - 11), 7});
    } else if (run >= 3) {
      symbols.push_back({17, static_cast<uint8_t>(run - 3), 3});
    } else {
      symbols.push_back({lengths[i], 0, 0});
      run = 1;
    }
    i += run;
  }
  return symbols;
}

// Everything a dynamic block needs before its data, and its size in bits.
struct HuffmanBlock {
  uint8_t lengths[kLiteralCodes + kDistanceCodes];
  uint16_t codes[kLiteralCodes];
  std::vector<LengthSymbol> lengthSymbols;
  uint8_t lengthCodeLengths[kLengthCodes];
  uint16_t lengthCodes[kLengthCodes];
  int lengthCodeCount;  // how many of kLengthCodeOrder are sent
  uint64_t estimatedBits;  // from the sample
  uint64_t mostBits;       // whatever the bytes the sample missed
};

void planHuffmanBlock(const uint8_t* data, size_t size, HuffmanBlock* block) {
  // Four tables, so that runs of one value do not wait on one counter. When
  // sampled, every byte value gets a code, seen in the sample or not.
  size_t step = size >= kSampleFrom ? kSampleStep : 1;
  uint32_t counts[4][256] = {};
  size_t i = 0;
  for (; i + 4 * step <= size; i += 4 * step) {
    ++counts[0][data[i]];
    ++counts[1][data[i + step]];
    ++counts[2][data[i + 2 * step]];
    ++counts[3][data[i + 3 * step]];
  }
  for (; i < size; i += step) ++counts[0][data[i]];
  uint32_t frequencies[kLiteralCodes];
  for (int v = 0; v < 256; ++v) {
    frequencies[v] = counts[0][v] + counts[1][v] + counts[2][v] + counts[3][v];
    if (step > 1) frequencies[v] = std::max<uint32_t>(frequencies[v], 1);
  }
  frequencies[kEndOfBlock] = 1;
  codeLengths(frequencies, kLiteralCodes, kMaxLiteralBits, block->lengths);
  canonicalCodes(block->lengths, kLiteralCodes, block->codes);
  for (int d = 0; d < kDistanceCodes; ++d) block->lengths[kLiteralCodes + d] = 1;

  block->lengthSymbols = lengthSymbols(block->lengths, kLiteralCodes + kDistanceCodes);
  uint32_t symbolCounts[kLengthCodes] = {};
  for (const LengthSymbol& s : block->lengthSymbols) ++symbolCounts[s.symbol];
  codeLengths(symbolCounts, kLengthCodes, kMaxLengthCodeBits, block->lengthCodeLengths);
  canonicalCodes(block->lengthCodeLengths, kLengthCodes, block->lengthCodes);
  block->lengthCodeCount = kLengthCodes;
  while (block->lengthCodeCount > 4 && block->lengthCodeLengths[kLengthCodeOrder[block->lengthCodeCount - 1]] == 0) {
    --block->lengthCodeCount;
  }

  uint64_t header = 3 + 5 + 5 + 4 + 3 * uint64_t(block->lengthCodeCount);
  for (const LengthSymbol& s : block->lengthSymbols) header += block->lengthCodeLengths[s.symbol] + s.extraBits;
  uint64_t sampled = 0;
  for (int v = 0; v < 256; ++v) sampled += uint64_t(frequencies[v]) * block->lengths[v];
  block->estimatedBits = header + sampled * step;
  block->mostBits = header + uint64_t(size + 1) * kMaxLiteralBits;
}

uint8_t* writeHuffmanBlock(const HuffmanBlock& block, const uint8_t* data, size_t size, uint8_t* out) {
  BitWriter writer(out);
  writer.put(1 | (2 << 1), 3);  // the final block, of dynamic codes
  writer.put(kLiteralCodes - 257, 5);
  writer.put(kDistanceCodes - 1, 5);
  writer.put(block.lengthCodeCount - 4, 4);
  for (int i = 0; i < block.lengthCodeCount; ++i) writer.put(block.lengthCodeLengths[kLengthCodeOrder[i]], 3);
  for (const LengthSymbol& s : block.lengthSymbols) {
    writer.put(block.lengthCodes[s.symbol], block.lengthCodeLengths[s.symbol]);
    if (s.extraBits) writer.put(s.extra, s.extraBits);
  }
  // Four codes of at most 12 bits fit each call.
  size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    uint8_t a = data[i], b = data[i + 1], c = data[i + 2], d = data[i + 3];
    int ab = block.lengths[a] + block.lengths[b], abc = ab + block.lengths[c];
    uint64_t bits = block.codes[a] | (uint64_t(block.codes[b]) << block.lengths[a]) |
                    (uint64_t(block.codes[c]) << ab) | (uint64_t(block.codes[d]) << abc);
    writer.put(bits, abc + block.lengths[d]);
  }
  for (; i < size; ++i) writer.put(block.codes[data[i]], block.lengths[data[i]]);
  writer.put(block.codes[kEndOfBlock], block.lengths[kEndOfBlock]);
  return writer.finish();
}

size_t storedBlocks(size_t size) { return std::max<size_t>(1, (size + kMaxStoredBlock - 1) / kMaxStoredBlock); }

uint8_t* writeStoredBlocks(const uint8_t* data, size_t size, uint8_t* out) {
  size_t blocks = storedBlocks(size);
  for (size_t b = 0; b < blocks; ++b) {
    size_t length = std::min(kMaxStoredBlock, size - b * kMaxStoredBlock);
    *out++ = b + 1 == blocks ? 1 : 0;  // final or not, stored; the rest of the byte is padding
    out[0] = static_cast<uint8_t>(length);
    out[1] = static_cast<uint8_t>(length >> 8);
    out[2] = static_cast<uint8_t>(~length);
    out[3] = static_cast<uint8_t>(~length >> 8);
    out += 4;
    if (length > 0) std::memcpy(out, data + b * kMaxStoredBlock, length);
    out += length;
  }
  return out;
}

bool repeatsMuch(const uint8_t* data, size_t size, size_t pixelBytes) {
  size_t same = 0, seen = 0;
  for (size_t i = pixelBytes; i < size; i += kRepeatSampleStep, ++seen) same += data[i] == data[i - pixelBytes];
  return seen > 0 && same >= kRepeatShare * seen;
}

// One compressor per thread, made on its first use and kept.
libdeflate_compressor* searchingCompressor() {
  struct Owner {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(kSearchLevel);
    ~Owner() { libdeflate_free_compressor(compressor); }
  };
  thread_local Owner owner;
  return owner.compressor;
}

void appendSearched(const uint8_t* data, size_t size, std::string* out) {
  libdeflate_compressor* compressor = searchingCompressor();
  size_t start = out->size();
  out->resize(start + libdeflate_zlib_compress_bound(compressor, size));
  size_t length = libdeflate_zlib_compress(compressor, data, size, &(*out)[start], out->size() - start);
  out->resize(start + length);
}

DeflateForm appendHuffmanOrStored(const uint8_t* data, size_t size, std::string* out) {
  HuffmanBlock block;
  planHuffmanBlock(data, size, &block);
  size_t storedBytes = size + 5 * storedBlocks(size);
  size_t start = out->size();
  // The header (deflate, 32 KiB window, fastest), the blocks, and room for
  // the bit writer's last whole word; the Adler-32 of the data follows.
  out->resize(start + 2 + std::max<size_t>(static_cast<size_t>(block.mostBits / 8 + 1), storedBytes) + 8);
  uint8_t* begin = reinterpret_cast<uint8_t*>(&(*out)[0]) + start;
  begin[0] = 0x78;
  begin[1] = 0x01;
  // The sample may mislead: Huffman blocks that come out no smaller than
  // stored ones are written again as those.
  DeflateForm form = DeflateForm::Stored;
  uint8_t* end = nullptr;
  if (block.estimatedBits / 8 < storedBytes) {
    end = writeHuffmanBlock(block, data, size, begin + 2);
    if (size_t(end - begin - 2) < storedBytes) form = DeflateForm::Huffman;
  }
  if (form == DeflateForm::Stored) end = writeStoredBlocks(data, size, begin + 2);
  uint32_t adler = libdeflate_adler32(1, data, size);
  for (int shift = 24; shift >= 0; shift -= 8) *end++ = static_cast<uint8_t>(adler >> shift);
  out->resize(static_cast<size_t>(end - begin) + start);
  return form;
}

}  // namespace

DeflateForm appendZlibStream(const uint8_t* data, size_t size, size_t pixelBytes, std::string* out) {
  if (!repeatsMuch(data, size, pixelBytes)) return appendHuffmanOrStored(data, size, out);
  appendSearched(data, size, out);
  return DeflateForm::Searched;
}
