// HostStream: the byte stream a QDX file is read from or written to.
#pragma once

#include "abi/conventions.h"

struct HostStream;

// HostStream::open arguments.
constexpr int32_t kStreamReadAccess = 0;
constexpr int32_t kStreamReadMode = 1;
constexpr int32_t kStreamWriteAccess = 1;
constexpr int32_t kStreamWriteMode = 2;

struct HostStreamTable {
  CommonSlots<HostStream> common;
  // openSourceStream opens a stream before handing it out, and cleanUp calls close before it drops
  // the reference.
  Result(QDX_CALL* open)(HostStream* self, int32_t access, int32_t mode);
  Result(QDX_CALL* close)(HostStream* self);
  Result(QDX_CALL* flush)(HostStream* self);
  // kOk alone doesn't prove that count bytes arrived, so a caller must compare countRead with
  // count, as readExactly does.
  Result(QDX_CALL* read)(HostStream* self, void* buffer, int32_t count, int32_t* countRead);
  Result(QDX_CALL* write)(HostStream* self, const void* buffer, int32_t count, int32_t* countWritten);
  Result(QDX_CALL* getPosition)(HostStream* self, int32_t* position);
  Result(QDX_CALL* setPosition)(HostStream* self, int32_t position);
  // loadBand uses this end to keep a group's read inside the stream.
  Result(QDX_CALL* getEnd)(HostStream* self, int32_t* position);
};

struct HostStream {
  const HostStreamTable* table;
};
