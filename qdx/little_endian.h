// File integers, read and written byte by byte, little-endian.
#pragma once

#include <cstdint>

// Assembles and splits integers by shifts, so the result depends on neither the machine's byte
// order nor the alignment of the pointer.
inline int32_t readInt32(const uint8_t* bytes) {
  // Widened to unsigned before shifting, as a top byte of 0x80 or more shifted by 24 would not fit
  // an int.
  uint32_t value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
  return static_cast<int32_t>(value);
}

inline uint16_t readUint16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

inline void writeInt32(uint8_t* bytes, int32_t value) {
  uint32_t bits = static_cast<uint32_t>(value);
  bytes[0] = static_cast<uint8_t>(bits);
  bytes[1] = static_cast<uint8_t>(bits >> 8);
  bytes[2] = static_cast<uint8_t>(bits >> 16);
  bytes[3] = static_cast<uint8_t>(bits >> 24);
}

inline void writeUint16(uint8_t* bytes, uint16_t value) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
}
