// Host failures during an export: each is passed on, and what reached the
// stream is what the failing step leaves.
#include <gtest/gtest.h>

#include <functional>

#include "export_fixture.h"
#include "qdx_model.h"

namespace {

using refhost::HostOp;

// 200 x 130 RGB: level 0 is 2 x 2 tiles, levels 1 to 6 one tile each, so the
// directory holds 10 entries (552 is the first group) and groups take 49155 bytes.
constexpr int32_t kWidth = 200;
constexpr int32_t kHeight = 130;
constexpr int32_t kEntries = 10;
constexpr int32_t kFirstGroup = 512 + 4 * kEntries;

class ExportFailures : public ExportFixture {
 protected:
  void SetUp() override {
    ExportFixture::SetUp();
    HostImageSource* source = host.newImageSource(model::patterned(kWidth, kHeight, kPixelRgb, 6));
    ASSERT_EQ(agent->table->setSource(agent, source), kOk);
    release(source);
  }

  // Exports with the faults set by `inject`, counted from the export's first host call.
  Result exportWith(const std::function<void(refhost::Faults&)>& inject, std::vector<uint8_t>* file) {
    auto data = std::make_shared<refhost::StreamData>();
    HostStream* stream = host.newMemoryStream(data);
    EXPECT_EQ(stream->table->open(stream, kStreamWriteAccess, kStreamWriteMode), kOk);
    int32_t references = host.streamReferences(stream);
    host.faults().clear();
    inject(host.faults());
    Result result = agent->table->exportToStream(agent, stream);
    host.faults().clear();
    EXPECT_EQ(host.streamReferences(stream), references);
    stream->table->close(stream);
    release(stream);
    *file = data->bytes;
    return result;
  }
};

bool isAllocation(HostOp op) {
  return op == HostOp::MemoryAlloc || op == HostOp::MemoryAllocAlt || op == HostOp::MemoryLock ||
         op == HostOp::AllocatorAlloc;
}

// Every host call of a whole export, failed in turn: the failure is the
// result, and no block, lock, object or reference outlives the export.
TEST_F(ExportFailures, EveryHostCallFailingIsPassedOnAndLeavesNothing) {
  std::vector<uint8_t> file;
  std::vector<HostOp> calls;
  {
    auto data = std::make_shared<refhost::StreamData>();
    HostStream* stream = host.newMemoryStream(data);
    ASSERT_EQ(stream->table->open(stream, kStreamWriteAccess, kStreamWriteMode), kOk);
    host.faults().clear();
    ASSERT_EQ(agent->table->exportToStream(agent, stream), kOk);
    calls = host.faults().callLog();
    stream->table->close(stream);
    release(stream);
  }
  ASSERT_GT(calls.size(), 200u);
  const refhost::Accounts before = host.accounts();
  for (size_t k = 1; k <= calls.size(); ++k) {
    Result result = exportWith([k](refhost::Faults& faults) { faults.failCall(int64_t(k), kErrInUse); }, &file);
    HostOp op = calls[k - 1];
    ASSERT_EQ(result, isAllocation(op) ? kErrOutOfMemory : kErrInUse) << "call " << k << ": " << refhost::opName(op);
    const refhost::Accounts& now = host.accounts();
    ASSERT_EQ(now.memoryBlocks, 0) << "call " << k << ": " << refhost::opName(op);
    ASSERT_EQ(now.locks, 0) << "call " << k;
    ASSERT_EQ(now.liveObjects, before.liveObjects) << "call " << k;
    ASSERT_EQ(now.openStreams, before.openStreams) << "call " << k;
    ASSERT_EQ(now.instanceRefs, before.instanceRefs) << "call " << k;
    ASSERT_EQ(now.usageFaults, 0) << "call " << k;
  }
}

struct FailureCase {
  const char* name;
  HostOp op;
  int n;  // counted from the export's first call
  int32_t bitsPerPixel;  // 0: no options
  Result result;
  size_t bytesLeft;
  int32_t entriesInFile;  // directory entries already rewritten in the file
};

class FailureTable : public ExportFailures, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTable, LeavesWhatTheStepWrote) {
  const FailureCase& c = GetParam();
  if (c.bitsPerPixel) setBitsPerPixel(c.bitsPerPixel);
  std::vector<uint8_t> file;
  EXPECT_EQ(exportWith([&c](refhost::Faults& faults) { faults.failNth(c.op, c.n, kErrInUse); }, &file), c.result);
  EXPECT_EQ(file.size(), c.bytesLeft);
  if (file.size() >= size_t(kFirstGroup)) {
    int32_t group = c.bitsPerPixel == 32 ? 65540 : 49155;
    for (int32_t i = 0; i < kEntries; ++i) {
      EXPECT_EQ(model::readInt32(file, 512 + 4 * i), i < c.entriesInFile ? kFirstGroup + group * i : 0) << i;
    }
  }
}

constexpr size_t kGroup = 49155;
constexpr size_t kLevel0 = kFirstGroup + 4 * kGroup;

// Host calls of the export, in order: the receptor's creation, the push, the
// memory service, band block (alloc, lock), header write, directory block
// (alloc, lock, write); then one band lock per row; band 0's flush at row 127
// (directory lock, a position, one write of the band, the directory rewrite:
// position, directory lock, seek to 512, write, seek back); band 1 at row 129;
// then levels 1 to 6, each from a group block, the band and directory locks,
// one stream end, and per tile its source reads and one write.
INSTANTIATE_TEST_SUITE_P(
    Steps, FailureTable,
    ::testing::Values(
        FailureCase{"ReceptorQuery", HostOp::InstanceQueryInterface, 1, 0, kErrInUse, 0, 0},
        FailureCase{"Push", HostOp::SourcePushTo, 1, 0, kErrInUse, 0, 0},
        FailureCase{"MemoryService", HostOp::ServicesQueryInterface, 1, 0, kErrInUse, 0, 0},
        FailureCase{"BandBlock", HostOp::MemoryAlloc, 1, 0, kErrOutOfMemory, 0, 0},
        FailureCase{"BandBlockLock", HostOp::MemoryLock, 1, 0, kErrOutOfMemory, 0, 0},
        FailureCase{"HeaderWrite", HostOp::StreamWrite, 1, 0, kErrInUse, 0, 0},
        FailureCase{"DirectoryBlock", HostOp::MemoryAlloc, 2, 0, kErrOutOfMemory, 512, 0},
        FailureCase{"DirectoryBlockLock", HostOp::MemoryLock, 2, 0, kErrOutOfMemory, 512, 0},
        FailureCase{"DirectoryWrite", HostOp::StreamWrite, 2, 0, kErrInUse, 512, 0},
        FailureCase{"FirstRowBandLock", HostOp::MemoryLock, 3, 0, kErrOutOfMemory, kFirstGroup, 0},
        FailureCase{"WideningBlock", HostOp::MemoryAllocAlt, 1, 32, kErrOutOfMemory, kFirstGroup, 0},
        FailureCase{"FlushDirectoryLock", HostOp::MemoryLock, 131, 0, kErrOutOfMemory, kFirstGroup, 0},
        FailureCase{"FlushPosition", HostOp::StreamGetPosition, 1, 0, kErrInUse, kFirstGroup, 0},
        FailureCase{"FlushBandWrite", HostOp::StreamWrite, 3, 0, kErrInUse, kFirstGroup, 0},
        FailureCase{"RewritePosition", HostOp::StreamGetPosition, 2, 0, kErrInUse, kFirstGroup + 2 * kGroup, 0},
        FailureCase{"RewriteDirectoryLock", HostOp::MemoryLock, 132, 0, kErrOutOfMemory, kFirstGroup + 2 * kGroup, 0},
        FailureCase{"RewriteSeek", HostOp::StreamSetPosition, 1, 0, kErrInUse, kFirstGroup + 2 * kGroup, 0},
        FailureCase{"RewriteWrite", HostOp::StreamWrite, 4, 0, kErrInUse, kFirstGroup + 2 * kGroup, 0},
        FailureCase{"RewriteSeekBack", HostOp::StreamSetPosition, 2, 0, kErrInUse, kFirstGroup + 2 * kGroup, 2},
        FailureCase{"SecondBandWrite", HostOp::StreamWrite, 5, 0, kErrInUse, kFirstGroup + 2 * kGroup, 2},
        FailureCase{"Level1Group", HostOp::MemoryAlloc, 3, 0, kErrOutOfMemory, kLevel0, 4},
        FailureCase{"Level1BandLock", HostOp::MemoryLock, 138, 0, kErrOutOfMemory, kLevel0, 4},
        FailureCase{"Level1StreamEnd", HostOp::StreamGetEnd, 1, 0, kErrInUse, kLevel0, 4},
        FailureCase{"Level1SourceRead", HostOp::StreamRead, 1, 0, kErrInUse, kLevel0, 4},
        FailureCase{"Level1GroupWrite", HostOp::StreamWrite, 7, 0, kErrInUse, kLevel0, 4},
        FailureCase{"Level1Rewrite", HostOp::MemoryLock, 140, 0, kErrOutOfMemory, kLevel0 + kGroup, 4},
        FailureCase{"Level3", HostOp::StreamGetEnd, 3, 0, kErrInUse, kLevel0 + 2 * kGroup, 6}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
