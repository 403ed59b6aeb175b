// The reference host's own tricky parts: loading the plug-in, movable blocks,
// the buffered file stream, fault injection and the image exchange.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "abi/ids.h"
#include "frame/interface_object.h"
#include "refhost/refhost.h"

namespace {

using refhost::Host;
using refhost::HostOp;

// For tests that need the plug-in itself. The balance is asked in TearDown, while the host still
// lives, so a test must have given back its instances and objects before its body ends. A failed
// load is fatal in SetUp, which keeps the test body from running.
struct Loaded : ::testing::Test {
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host.load(refhost::defaultPluginPath(), &error)) << error;
  }
  void TearDown() override {
    std::string why;
    EXPECT_TRUE(host.balanced(&why)) << why;
  }
  Host host;
};

// A host with no plug-in loaded, for tests of the host's own parts. The balance check can be
// switched off by tests that misuse the host on purpose.
struct Bare : ::testing::Test {
  void TearDown() override {
    if (checkBalance) {
      std::string why;
      EXPECT_TRUE(host.balanced(&why)) << why;
    }
  }
  Host host;
  // A recorded usage fault isn't undone by later releases, so a test that provokes one has to
  // clear this or TearDown would fail it.
  bool checkBalance = true;
};

// Follows the instance's reference count: 1 for the test's own hold, 3 while one object lives, and
// 1 again after both objects of a round are released. An object that kept a reference would show
// in the next round or at the end.
TEST_F(Loaded, EveryInterfaceObjectComesAndGoesBalanced) {
  ComponentInstance* instance = host.newInstance();
  ASSERT_NE(instance, nullptr);
  const Guid* ids[] = {&kRegistrarId, &kFileFormatInfoId, &kImportAgentId, &kExportAgentId, &kPixelReceptorId};
  for (const Guid* id : ids) {
    InterfaceObject* object = nullptr;
    ASSERT_EQ(host.create(instance, *id, &object), kOk);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->instance, instance);
    EXPECT_EQ(host.instanceReferences(instance), 3);
    EXPECT_EQ(host.plugin().canUnloadNow(), kErrInUse);
    // The object forwards query-interface to the instance, which answers with a new object.
    auto* table = static_cast<const CommonSlots<InterfaceObject>*>(object->table);
    void* again = nullptr;
    ASSERT_EQ(table->queryInterface(object, id, &again), kOk);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, object);
    auto* second = static_cast<InterfaceObject*>(again);
    // Each object is released through its own table. The result 0 says that the reference was the
    // last one, so the object from the query shares no count with the first.
    EXPECT_EQ(static_cast<const CommonSlots<InterfaceObject>*>(second->table)->release(second), 0);
    EXPECT_EQ(table->release(object), 0);
    EXPECT_EQ(host.instanceReferences(instance), 1);
  }
  // Asked while the instance is still held: once the objects are gone the plug-in agrees to be
  // unloaded, so an instance alone doesn't keep it in use.
  EXPECT_EQ(host.plugin().canUnloadNow(), kOk);
  host.releaseInstance(instance);
  EXPECT_EQ(host.accounts().liveInstances, 0);
}

// The table is a block from the allocator passed in, and the caller frees it through that same
// allocator. Entry 0 carries the plug-in's class id and entry 6 the null id.
TEST_F(Loaded, ClassInfoTableComesFromTheHostAllocator) {
  ClassInfoRecord* table = nullptr;
  ASSERT_EQ(host.plugin().getClassInfo(host.allocator(), &table), kOk);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(host.accounts().allocatorBlocks, 1);
  EXPECT_TRUE(sameGuid(table[0].classId, kClassId));
  EXPECT_TRUE(sameGuid(table[6].classId, kNullId));
  host.allocator()->table->free(host.allocator(), table);

  // The count includes the allocation made above, so 2 means the next one. The table variable
  // still holds the freed address at that point, and the check for null shows that a failing call
  // overwrites it.
  host.faults().failNth(HostOp::AllocatorAlloc, 2);
  EXPECT_EQ(host.plugin().getClassInfo(host.allocator(), &table), kErrOutOfMemory);
  EXPECT_EQ(table, nullptr);
}

TEST_F(Loaded, InstanceQueryInterfaceFaultReachesTheCaller) {
  ComponentInstance* instance = host.newInstance();
  ASSERT_NE(instance, nullptr);
  host.faults().failNth(HostOp::InstanceQueryInterface, 1, kErrOutOfMemory);
  // Starts as a non-null address, so that null afterwards proves the failing call cleared the
  // result and didn't just leave it alone.
  void* out = &out;
  EXPECT_EQ(instance->table->common.queryInterface(instance, &kExportAgentId, &out), kErrOutOfMemory);
  EXPECT_EQ(out, nullptr);
  host.releaseInstance(instance);
}

TEST(HostLoad, MissingLibraryGivesAMessage) {
  Host host;
  std::string error;
  EXPECT_FALSE(host.load("no-such-plugin-library", &error));
  EXPECT_FALSE(error.empty());
  // A failed load leaves the entry points null, so nothing can be called through a half-loaded
  // plug-in.
  EXPECT_EQ(host.plugin().getInterface, nullptr);
}

// Movable blocks.

TEST_F(Bare, LockingAnUnlockedBlockMovesItAndKeepsItsBytes) {
  // Shows the rule that users of a block must follow: an address holds only until the last unlock.
  // The block gets a known pattern, is unlocked completely and locked again, and must then have
  // the same bytes at another address.
  HostMemory* memory = host.memory();
  MemoryHandle handle = memory->table->alloc(memory, 100);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(memory->table->getSize(memory, handle), 100);
  auto* first = static_cast<uint8_t*>(memory->table->lock(memory, handle));
  ASSERT_NE(first, nullptr);
  // The handle isn't the data's address, so code that skips the lock and casts the handle doesn't
  // get at the bytes.
  EXPECT_NE(static_cast<void*>(first), handle);
  for (int i = 0; i < 100; ++i) first[i] = static_cast<uint8_t>(i);
  // A nested lock keeps the address.
  EXPECT_EQ(memory->table->lock(memory, handle), first);
  // Locks nest, so two unlocks are needed before the count is back to 0 and the block may move.
  memory->table->unlock(memory, handle);
  memory->table->unlock(memory, handle);
  EXPECT_EQ(host.accounts().locks, 0);
  auto* second = static_cast<uint8_t*>(memory->table->lock(memory, handle));
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(second[i], i);
  memory->table->unlock(memory, handle);
  memory->table->free(memory, handle);
  release(memory);
}

// Each lock after an unlock, many times over, for a small block and one at
// the largest size that the checking profile moves: the addresses seen.
std::vector<void*> addressesOverCycles(Host& host, int32_t bytes) {
  // The collected addresses are for comparison only; by the time they are returned the block is
  // freed and none may be read through. The host's memory object is released here too, so the
  // caller can check the balance afterwards.
  HostMemory* memory = host.memory();
  MemoryHandle handle = memory->table->alloc(memory, bytes);
  std::vector<void*> seen;
  for (int cycle = 0; cycle < 50; ++cycle) {
    seen.push_back(memory->table->lock(memory, handle));
    memory->table->unlock(memory, handle);
  }
  memory->table->free(memory, handle);
  release(memory);
  return seen;
}

TEST(HostProfile, ProductionBlocksStayWhereTheyAreAndCheckingOnesMove) {
  // Runs both profiles at 8 bytes and at 4 MiB, since small and large blocks may be handled
  // differently.
  for (int32_t bytes : {8, 4 << 20}) {
    Host production(refhost::Profile::Production);
    std::vector<void*> still = addressesOverCycles(production, bytes);
    EXPECT_NE(still[0], nullptr);
    for (void* address : still) ASSERT_EQ(address, still[0]) << bytes << " bytes";

    Host checking;
    EXPECT_EQ(checking.profile(), refhost::Profile::Checking);
    std::vector<void*> moving = addressesOverCycles(checking, bytes);
    // Only neighbours are compared: each lock must differ from the one before, but an address may
    // come round again after two or more cycles.
    for (size_t i = 1; i < moving.size(); ++i) ASSERT_NE(moving[i], moving[i - 1]) << bytes << " bytes";
    std::string why;
    EXPECT_TRUE(production.balanced(&why)) << why;
    EXPECT_TRUE(checking.balanced(&why)) << why;
  }
}

// The ceiling counts HostMemory and HostAllocator bytes together, refuses with
// null what would pass it, records the first refusal, and lets memory that
// was given back be asked for again.
TEST_F(Bare, MemoryCeilingRefusesWhatWouldPassItAndRecordsTheRequest) {
  // The sums: 600 + 300 hold 900, so 101 more would make 1001 and is refused, while 100 reaches
  // the ceiling exactly and is granted. Freeing the 300 from the allocator makes room for 300 from
  // HostMemory, which shows that both draw on one total.
  host.setMemoryCeiling(1000);
  HostMemory* memory = host.memory();
  HostAllocator* allocator = host.allocator();
  MemoryHandle held = memory->table->alloc(memory, 600);
  void* object = allocator->table->alloc(allocator, 300);
  ASSERT_NE(held, nullptr);
  ASSERT_NE(object, nullptr);
  // Null is allowed when only the yes or no is wanted.
  EXPECT_FALSE(host.memoryRefused(nullptr));
  EXPECT_EQ(memory->table->allocAlt(memory, 101), nullptr);
  EXPECT_EQ(allocator->table->alloc(allocator, 200), nullptr);
  refhost::MemoryRefusal refusal;
  ASSERT_TRUE(host.memoryRefused(&refusal));
  // The later refusal of 200 bytes must not replace this record, which also keeps the 900 bytes
  // held at that moment.
  EXPECT_EQ(refusal.asked, 101);
  EXPECT_EQ(refusal.held, 900);
  MemoryHandle last = memory->table->alloc(memory, 100);
  EXPECT_NE(last, nullptr);
  allocator->table->free(allocator, object);
  MemoryHandle again = memory->table->alloc(memory, 300);
  EXPECT_NE(again, nullptr);
  for (MemoryHandle handle : {held, last, again}) memory->table->free(memory, handle);
  release(memory);
}

TEST_F(Bare, BlockSizesAndAccounts) {
  HostMemory* memory = host.memory();
  // An empty block is still a real one: it has a handle, can be locked to a non-null address and
  // must be freed. A negative size gives null and no block, so the count below is 3.
  MemoryHandle empty = memory->table->alloc(memory, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(memory->table->getSize(memory, empty), 0);
  EXPECT_NE(memory->table->lock(memory, empty), nullptr);
  memory->table->unlock(memory, empty);
  EXPECT_EQ(memory->table->alloc(memory, -1), nullptr);
  MemoryHandle big = memory->table->allocAlt(memory, 1000);
  MemoryHandle small = memory->table->alloc(memory, 10);
  EXPECT_EQ(host.accounts().memoryBlocks, 3);
  EXPECT_EQ(host.accounts().memoryBytes, 1010);
  memory->table->free(memory, big);
  EXPECT_EQ(host.accounts().memoryBytes, 10);
  EXPECT_EQ(host.accounts().peakMemoryBytes, 1010);
  // The peak falls to what is held now, 10 bytes, and not to 0; before this it stayed at 0 + 1000
  // + 10 although the large block was already freed.
  host.resetPeak();
  EXPECT_EQ(host.accounts().peakMemoryBytes, 10);
  memory->table->free(memory, small);
  memory->table->free(memory, empty);
  release(memory);
}

// Three misuses in a row, each counted once. Freeing the locked block is a fault but still frees
// it and drops its lock, which is why blocks and locks are both 0 at the end. The last call passes
// a handle that is already freed, and the host has to recognise it as such.
TEST_F(Bare, MemoryMisuseIsRecordedAndUnbalances) {
  checkBalance = false;
  HostMemory* memory = host.memory();
  MemoryHandle handle = memory->table->alloc(memory, 16);
  memory->table->unlock(memory, handle);  // not locked
  memory->table->lock(memory, handle);
  memory->table->free(memory, handle);  // locked
  memory->table->free(memory, handle);  // freed already
  release(memory);
  EXPECT_EQ(host.accounts().usageFaults, 3);
  EXPECT_EQ(host.accounts().memoryBlocks, 0);
  EXPECT_EQ(host.accounts().locks, 0);
  std::string why;
  EXPECT_FALSE(host.balanced(&why));
  EXPECT_NE(why.find("locked block"), std::string::npos) << why;
  EXPECT_NE(why.find("already freed"), std::string::npos) << why;
}

TEST_F(Bare, LeftoversAreNamed) {
  checkBalance = false;
  HostMemory* memory = host.memory();
  MemoryHandle handle = memory->table->alloc(memory, 5);
  std::string why;
  EXPECT_FALSE(host.balanced(&why));
  EXPECT_NE(why.find("memory x1"), std::string::npos) << why;
  EXPECT_NE(why.find("1 HostMemory blocks not freed (5 bytes)"), std::string::npos) << why;
  memory->table->free(memory, handle);
  release(memory);
  // Nothing was misused here, only left over, so giving it back restores the balance. That is the
  // difference from a usage fault.
  EXPECT_TRUE(host.balanced(&why)) << why;
}

// What a test leaves behind is named, and freed with the host (the leak
// checker of the sanitizer build sees to the second part).
TEST(HostEnd, LeftoverObjectsGoWithTheHost) {
  {
    // The inner block ends the host, with its stream still open, before the file is removed: some
    // systems don't delete a file that is open. Nothing is released by hand on purpose.
    Host host;
    HostStream* stream = host.newFileStream("refhost_test_leftover.bin");
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(stream->table->open(stream, kStreamWriteAccess, kStreamWriteMode), kOk);
    host.newDictionary();
    host.newDataObject(nullptr);
    HostMemory* memory = host.memory();
    memory->table->alloc(memory, 64);
    std::string why;
    EXPECT_FALSE(host.balanced(&why));
    EXPECT_NE(why.find("4 live host objects (data object x1, dictionary x1, memory x1, stream x1)"), std::string::npos)
        << why;
    EXPECT_NE(why.find("1 streams open"), std::string::npos) << why;
  }
  std::remove("refhost_test_leftover.bin");
}

// Streams.

struct TempFile {
  // Removes the file at both ends, so that one left by an interrupted run can't affect this one.
  // Declare it before the stream that uses its path; the stream has to be closed by the time the
  // destructor runs.
  explicit TempFile(const char* name) : path(name) { std::remove(path.c_str()); }
  ~TempFile() { std::remove(path.c_str()); }
  // Reads through the C library and not through a host stream, so it shows what really reached the
  // file. A file that can't be opened gives the same empty result as an empty one.
  std::vector<uint8_t> contents() const {
    std::vector<uint8_t> bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return bytes;
    // An int and not a byte, so that the value 0xFF stays distinct from EOF.
    int c;
    while ((c = std::fgetc(file)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(file);
    return bytes;
  }
  std::string path;
};

// Turns a short write that reports success into kErrFailed, so callers need to check one result
// only. The count starts at -1, which exposes a write that succeeds without setting it.
Result writeBytes(HostStream* stream, const std::vector<uint8_t>& bytes) {
  int32_t written = -1;
  Result result = stream->table->write(stream, bytes.data(), static_cast<int32_t>(bytes.size()), &written);
  if (result == kOk && written != static_cast<int32_t>(bytes.size())) return kErrFailed;
  return result;
}

// A failed read and a read that finds no bytes both come back empty; otherwise the size is the
// number of bytes the stream reported, which can be less than asked.
std::vector<uint8_t> readBytes(HostStream* stream, int32_t count) {
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  int32_t got = -1;
  if (stream->table->read(stream, bytes.data(), count, &got) != kOk) return {};
  bytes.resize(static_cast<size_t>(got));
  return bytes;
}

// Steps of 7 repeat only after 256 bytes, so data shifted by fewer bytes than that doesn't compare
// equal.
std::vector<uint8_t> pattern(size_t count, int seed) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed);
  return bytes;
}

// The same sequence runs over both kinds of stream; the file one must show the
// bytes written so far whatever its buffer holds.
void seekReadAfterWrite(HostStream* stream, std::vector<uint8_t>* expected) {
  // head takes bytes 0 to 999 and large takes 1000 to 200999, 201000 in all. The result goes out
  // through a pointer because gtest's ASSERT macros need a function that returns void; a failed
  // one leaves this helper but not the test that called it.
  std::vector<uint8_t> head = pattern(1000, 1);
  std::vector<uint8_t> large = pattern(200000, 2);
  ASSERT_EQ(writeBytes(stream, head), kOk);
  ASSERT_EQ(stream->table->setPosition(stream, 10), kOk);
  // Reads back bytes that may not have left the write buffer yet, with no close or flush by the
  // caller in between.
  EXPECT_EQ(readBytes(stream, 5), std::vector<uint8_t>(head.begin() + 10, head.begin() + 15));
  // Overwrite inside what is written, then append a large block that bypasses the buffer.
  ASSERT_EQ(stream->table->setPosition(stream, 500), kOk);
  ASSERT_EQ(writeBytes(stream, {0xAA, 0xBB}), kOk);
  ASSERT_EQ(stream->table->setPosition(stream, 1000), kOk);
  ASSERT_EQ(writeBytes(stream, large), kOk);
  // Small writes into the large block, then a large read across them.
  ASSERT_EQ(stream->table->setPosition(stream, 1500), kOk);
  ASSERT_EQ(writeBytes(stream, {1, 2, 3}), kOk);
  ASSERT_EQ(stream->table->setPosition(stream, 0), kOk);
  std::vector<uint8_t> all = readBytes(stream, 201000);
  *expected = head;
  (*expected)[500] = 0xAA;
  (*expected)[501] = 0xBB;
  // The expected bytes are put together in memory, in the order of the writes, so the later
  // overwrites at 1500 land inside the large block, 500 bytes into it.
  expected->insert(expected->end(), large.begin(), large.end());
  (*expected)[1500] = 1;
  (*expected)[1501] = 2;
  (*expected)[1502] = 3;
  EXPECT_TRUE(all == *expected);
  // A write past the end leaves zeros in the gap; getEnd is the size.
  ASSERT_EQ(stream->table->setPosition(stream, 201010), kOk);
  ASSERT_EQ(writeBytes(stream, {9}), kOk);
  // Bytes 201000 to 201009 were skipped by the seek and must read as zero; the 9 sits at 201010,
  // which makes the end 201011.
  expected->insert(expected->end(), 10, 0);
  expected->push_back(9);
  int32_t end = -1;
  ASSERT_EQ(stream->table->getEnd(stream, &end), kOk);
  EXPECT_EQ(end, 201011);
  ASSERT_EQ(stream->table->setPosition(stream, 201000), kOk);
  EXPECT_EQ(readBytes(stream, 11), std::vector<uint8_t>(expected->begin() + 201000, expected->end()));
  // A read at the end is short.
  ASSERT_EQ(stream->table->setPosition(stream, 201008), kOk);
  // Three bytes remain from 201008 on. The read still succeeds, and the position then moves by the
  // 3 bytes delivered, not the 100 asked for.
  EXPECT_EQ(readBytes(stream, 100).size(), 3u);
  int32_t position = -1;
  ASSERT_EQ(stream->table->getPosition(stream, &position), kOk);
  EXPECT_EQ(position, 201011);
}

// Runs the shared sequence on a file, then compares the file's own bytes after the close, when
// whatever was buffered must have been written out.
TEST_F(Bare, FileStreamReadsWhatItWroteAndTheFileGetsIt) {
  TempFile file("refhost_test_stream.bin");
  HostStream* stream = host.newFileStream(file.path);
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(stream->table->open(stream, kStreamWriteAccess, kStreamWriteMode), kOk);
  std::vector<uint8_t> expected;
  seekReadAfterWrite(stream, &expected);
  ASSERT_EQ(stream->table->close(stream), kOk);
  EXPECT_TRUE(file.contents() == expected);
  // Reopened for reading, it reads the file, and refuses writes.
  ASSERT_EQ(stream->table->open(stream, kStreamReadAccess, kStreamReadMode), kOk);
  ASSERT_EQ(stream->table->setPosition(stream, 1499), kOk);
  // The range straddles an edge: byte 1499 is from the large block and the next three are the
  // overwritten 1, 2, 3.
  EXPECT_EQ(readBytes(stream, 4), std::vector<uint8_t>(expected.begin() + 1499, expected.begin() + 1503));
  int32_t written = -1;
  EXPECT_EQ(stream->table->write(stream, expected.data(), 1, &written), kErrFailed);
  ASSERT_EQ(stream->table->close(stream), kOk);
  // The accounts count openings and not stream objects: one stream opened twice gives 2.
  EXPECT_EQ(host.accounts().streamsOpened, 2);
  EXPECT_EQ(host.accounts().streamsClosed, 2);
  EXPECT_EQ(release(stream), 0);
}

#if defined(_WIN32)
const char kFullDevice[] = "Z:\\dev\\full";  // Wine's view of the Linux root
#else
// Linux's device that opens like a file and fails writes with ENOSPC, so no disk has to be filled.
const char kFullDevice[] = "/dev/full";
#endif

// A full disk gives the system's own error, for the tool to name: through the
// window and flushed, and written straight from the caller's buffer.
TEST(FullDisk, FileStreamKeepsTheSystemsError) {
  // Each size gets a host of its own, since the error is kept on the host and has to start at 0.
  for (size_t bytes : {size_t(100), size_t(200000)}) {
    Host host;
    HostStream* stream = host.newFileStream(kFullDevice);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(stream->table->open(stream, kStreamWriteAccess, kStreamWriteMode), kOk);
    EXPECT_EQ(host.streamError(), 0);
    Result written = writeBytes(stream, pattern(bytes, 3));
    Result closed = stream->table->close(stream);
    // A small write may succeed into the buffer and fail only when the close flushes it, so the
    // first failure of the two calls counts.
    EXPECT_NE(written == kOk ? closed : written, kOk) << bytes << " bytes";
    EXPECT_EQ(host.streamError(), ENOSPC) << bytes << " bytes: " << std::strerror(host.streamError());
    EXPECT_EQ(release(stream), 0);
    std::string why;
    EXPECT_TRUE(host.balanced(&why)) << why;
  }
}

// A sparse file of 2 GiB: one byte more than a stream position reaches.
TEST(FileTooLarge, StreamRefusesItAndSaysWhy) {
  TempFile file("refhost_test_too_large.bin");
  // Creates an empty file first, because resize_file works only on one that exists.
  std::fclose(std::fopen(file.path.c_str(), "wb"));
  // 1 << 31 is 2147483648, while the largest int32 is 2147483647. The file is extended without
  // writing its contents.
  std::filesystem::resize_file(file.path, uintmax_t(1) << 31);
  Host host;
  HostStream* stream = host.newFileStream(file.path);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->table->open(stream, kStreamReadAccess, kStreamReadMode), kErrFailed);
  EXPECT_EQ(host.streamError(), EFBIG);
  EXPECT_EQ(release(stream), 0);
  std::string why;
  // The refused open must leave no stream counted as open, or the balance would fail here.
  EXPECT_TRUE(host.balanced(&why)) << why;
}

TEST_F(Bare, MemoryStreamKeepsItsBytesInTheData) {
  // The test keeps its own share of the data, so the bytes can still be read after the stream that
  // wrote them is gone.
  auto data = std::make_shared<refhost::StreamData>();
  HostStream* stream = host.newMemoryStream(data);
  ASSERT_EQ(stream->table->open(stream, kStreamWriteAccess, kStreamWriteMode), kOk);
  std::vector<uint8_t> expected;
  seekReadAfterWrite(stream, &expected);
  ASSERT_EQ(stream->table->close(stream), kOk);
  EXPECT_EQ(release(stream), 0);
  EXPECT_TRUE(data->bytes == expected);
}

TEST_F(Bare, ClosedStreamRefusesReadsAndWrites) {
  // A new stream starts closed, so reading, writing and closing it are all refused. An open with
  // an unknown access and mode fails as well and must not leave it counted as open.
  HostStream* stream = host.newMemoryStream(std::make_shared<refhost::StreamData>());
  uint8_t byte = 0;
  int32_t count = -1;
  EXPECT_EQ(stream->table->read(stream, &byte, 1, &count), kErrFailed);
  EXPECT_EQ(stream->table->write(stream, &byte, 1, &count), kErrFailed);
  EXPECT_EQ(stream->table->close(stream), kErrFailed);
  EXPECT_EQ(stream->table->open(stream, 1, 1), kErrFailed);  // no such access and mode
  EXPECT_EQ(host.accounts().openStreams, 0);
  release(stream);
}

TEST_F(Bare, StreamReleasedOpenIsAFault) {
  checkBalance = false;
  HostStream* stream = host.newMemoryStream(nullptr);
  ASSERT_EQ(stream->table->open(stream, kStreamReadAccess, kStreamReadMode), kOk);
  // The release is recorded as a fault, yet the object goes away all the same, so the misuse
  // doesn't also turn up as a live object.
  release(stream);
  EXPECT_EQ(host.accounts().usageFaults, 1);
  EXPECT_EQ(host.accounts().liveObjects, 0);
}

// Fault injection.

// Three stream calls and a read: the sequence a sweep runs once per call.
Result openReadClose(Host& host, std::vector<uint8_t>* got) {
  // The stream is closed even when the read failed, and the first error wins over a later one from
  // the close. A failed open skips both. The stream object is released on each path, so the
  // accounts stay level whichever call was made to fail.
  auto data = std::make_shared<refhost::StreamData>();
  data->bytes = {1, 2, 3, 4};
  HostStream* stream = host.newMemoryStream(data);
  Result result = stream->table->open(stream, kStreamReadAccess, kStreamReadMode);
  if (result == kOk) {
    got->assign(4, 0);
    int32_t count = 0;
    result = stream->table->read(stream, got->data(), 4, &count);
    // Trims the buffer to the count reported, which is what makes an injected short read visible
    // to the caller.
    got->resize(static_cast<size_t>(count));
    Result closed = stream->table->close(stream);
    if (result == kOk) result = closed;
  }
  release(stream);
  return result;
}

TEST_F(Bare, EveryCallOfASequenceCanBeMadeToFail) {
  std::vector<uint8_t> got;
  ASSERT_EQ(openReadClose(host, &got), kOk);
  // Making and releasing the stream aren't counted as calls that can fail, so the sequence has
  // exactly three.
  ASSERT_EQ(host.faults().callCount(), 3);
  EXPECT_EQ(host.faults().callLog(), (std::vector<HostOp>{HostOp::StreamOpen, HostOp::StreamRead, HostOp::StreamClose}));
  for (int64_t k = 1; k <= 3; ++k) {
    // Drops the rules and starts the count again, so that k numbers the calls of this round.
    // Without it the first round's three calls would already lie behind.
    host.faults().clear();
    host.faults().failCall(k, kErrBadFormat);
    EXPECT_EQ(openReadClose(host, &got), kErrBadFormat) << "call " << k;
    // For k = 3 the close itself reports the error, and the stream must be closed nonetheless.
    EXPECT_EQ(host.accounts().openStreams, 0) << "call " << k;
  }
  host.faults().clear();
  // failNth counts calls of one operation, where failCall counts calls of any kind: the second
  // StreamRead belongs to the second sequence. With no code given the failure is kErrFailed.
  host.faults().failNth(HostOp::StreamRead, 2);
  EXPECT_EQ(openReadClose(host, &got), kOk);
  EXPECT_EQ(openReadClose(host, &got), kErrFailed);
  EXPECT_EQ(host.faults().count(HostOp::StreamOpen), 2);
}

TEST_F(Bare, ShortReadReportsFewerBytes) {
  // The first read delivers 3 of the 4 bytes and still succeeds, so code that looks only at the
  // result would miss the shortfall.
  host.faults().shortRead(1, 3);
  std::vector<uint8_t> got;
  ASSERT_EQ(openReadClose(host, &got), kOk);
  EXPECT_EQ(got, (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(Bare, AllocatingOpsFailWithNull) {
  HostMemory* memory = host.memory();
  // The three rules stand side by side, each with its own count. The first alloc fails and the
  // second goes through, which gives the lock rule a real block to fail on.
  host.faults().failNth(HostOp::MemoryAlloc, 1);
  host.faults().failNth(HostOp::MemoryLock, 1);
  host.faults().failNth(HostOp::AllocatorAlloc, 1);
  EXPECT_EQ(memory->table->alloc(memory, 4), nullptr);
  MemoryHandle handle = memory->table->alloc(memory, 4);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(memory->table->lock(memory, handle), nullptr);
  // A lock that returned null isn't counted, so it must not be followed by an unlock.
  EXPECT_EQ(host.accounts().locks, 0);
  EXPECT_EQ(host.allocator()->table->alloc(host.allocator(), 4), nullptr);
  memory->table->free(memory, handle);
  release(memory);
}

// Services, dictionaries, registry, file services.

TEST_F(Bare, ServicesHandOutNewObjects) {
  HostServices* services = host.services();
  void* memory = nullptr;
  ASSERT_EQ(services->table->common.queryInterface(services, &kHostMemoryId, &memory), kOk);
  // Holds a non-null address at first, so that the null check proves the refused query wrote to
  // it.
  void* wrong = &wrong;
  EXPECT_EQ(services->table->common.queryInterface(services, &kClassId, &wrong), kErrNoInterface);
  EXPECT_EQ(wrong, nullptr);
  const Guid* ids[] = {&kDictionaryFactoryId, &kFileServicesId, &kFormatRegistryId};
  for (const Guid* id : ids) {
    void* service = nullptr;
    ASSERT_EQ(services->table->createService(services, &kServiceClassId, id, &service), kOk);
    // The two are the memory object from above and this service; the services object itself isn't
    // counted, and neither is it released by the test.
    EXPECT_EQ(host.accounts().liveObjects, 2);
    // One cast serves all three kinds of service, so it relies on their sharing the layout that
    // release uses.
    EXPECT_EQ(release(static_cast<HostDictionaryFactory*>(service)), 0);
  }
  EXPECT_EQ(services->table->createService(services, &kServiceClassId, &kClassId, &wrong), kErrNoInterface);
  int32_t cookie = 0;
  int marker = 0;
  // The marker's address stands for any resource handle: the push returns it, and the cookie
  // filled in there has to come back with the matching pop.
  EXPECT_EQ(services->table->pushResources(services, &marker, &cookie), &marker);
  EXPECT_EQ(services->table->popResources(services, &marker, cookie), kOk);
  EXPECT_EQ(host.pushCount, 1);
  EXPECT_EQ(host.popCount, 1);
  release(static_cast<HostMemory*>(memory));
}

TEST_F(Bare, DictionaryValuesAreTyped) {
  HostDictionary* dictionary = host.newDictionary();
  int32_t number = 32;
  uint8_t flag = 1;
  ASSERT_EQ(dictionary->table->put(dictionary, kDictInt32, &number, 4, "Bits"), kOk);
  ASSERT_EQ(dictionary->table->put(dictionary, kDictBoolean, &flag, 1, "Flag"), kOk);
  ASSERT_EQ(dictionary->table->put(dictionary, kDictId, &kClassId, 16, "Id"), kOk);
  ASSERT_EQ(dictionary->table->put(dictionary, kDictString, "text", 0, "Text"), kOk);
  // Type and size must agree: four bytes for an int32, so one byte is refused. The refused value
  // is neither stored nor logged, as the checks of the key and the log show.
  EXPECT_EQ(dictionary->table->put(dictionary, kDictInt32, &number, 1, "Bad"), kErrFailed);
  int32_t value = 0;
  EXPECT_TRUE(host.dictionaryInt(dictionary, "Bits", &value));
  EXPECT_EQ(value, 32);
  EXPECT_EQ(dictionary->table->get(dictionary, kDictInt32, &value, 4, "Missing"), kErrFailed);
  // The key exists but holds a boolean; reading it as an int32 fails and isn't converted.
  EXPECT_EQ(dictionary->table->get(dictionary, kDictInt32, &value, 4, "Flag"), kErrFailed);
  EXPECT_EQ(dictionary->table->get(dictionary, kDictInt32, &value, 2, "Bits"), kErrFailed);
  char text[5];
  // The four letters need five bytes with their terminator. A buffer of exactly 4 is refused and
  // not cut short.
  EXPECT_EQ(dictionary->table->get(dictionary, kDictString, text, 5, "Text"), kOk);
  EXPECT_STREQ(text, "text");
  EXPECT_EQ(dictionary->table->get(dictionary, kDictString, text, 4, "Text"), kErrFailed);
  EXPECT_FALSE(host.dictionaryHas(dictionary, "Bad"));
  EXPECT_EQ(host.putLog(), (std::vector<std::string>{"Bits", "Flag", "Id", "Text"}));
  release(dictionary);
}

TEST_F(Bare, RegistryKeepsOneDictionaryPerEntryAndLogsPuts) {
  HostRegistry* registry = host.registry();
  HostDictionary* first = nullptr;
  HostDictionary* again = nullptr;
  HostDictionary* other = nullptr;
  ASSERT_EQ(registry->table->entryDictionary(registry, nullptr, &kClassId, &kExportAgentId, &first), kOk);
  ASSERT_EQ(registry->table->entryDictionary(registry, nullptr, &kClassId, &kExportAgentId, &again), kOk);
  ASSERT_EQ(registry->table->entryDictionary(registry, nullptr, &kClassId, &kImportAgentId, &other), kOk);
  // The same class and agent ids give the same dictionary object, while another agent id gives
  // another. They stay the registry's property, so asking twice leaves the caller with nothing to
  // give back.
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
  uint8_t flag = 1;
  ASSERT_EQ(first->table->put(first, kDictBoolean, &flag, 1, "HasUI"), kOk);
  ASSERT_EQ(other->table->put(other, kDictId, &kPixelReceptorId, 16, "UnderstoodReceptors"), kOk);
  EXPECT_EQ(host.registryLog(),
            (std::vector<std::string>{"ExportAgent/HasUI=1",
                                      "ImportAgent/UnderstoodReceptors={BCC00E6A-B303-11CF-9432-080007160DC3}"}));
  // A borrowed entry dictionary must not be released.
  release(first);
  EXPECT_EQ(host.accounts().usageFaults, 1);
  // Set only now because the release above is the one deliberate fault; it stays recorded and
  // would fail the check in TearDown.
  checkBalance = false;
}

// Gives a descriptor the values that streamFromData accepts. It adds no fields of its own, so
// copying it into a plain FormatDescriptor, as the array below does, loses nothing.
struct QdxDescriptor : FormatDescriptor {
  QdxDescriptor() : FormatDescriptor{refhost::kQdxFormatId, nullptr, 1, -1, 0x7FFFFFFF} {}
};

TEST_F(Bare, StreamFromDataChecksTheDescriptor) {
  auto data = std::make_shared<refhost::StreamData>();
  data->bytes = {7, 8};
  void* dataObject = host.newDataObject(data);
  HostFileServices* files = nullptr;
  HostServices* services = host.services();
  ASSERT_EQ(services->table->createService(services, &kServiceClassId, &kFileServicesId,
                                           reinterpret_cast<void**>(&files)),
            kOk);
  HostFormatRegistry* formats = nullptr;
  ASSERT_EQ(services->table->createService(services, &kServiceClassId, &kFormatRegistryId,
                                           reinterpret_cast<void**>(&formats)),
            kOk);
  // Starts with format id 0, which the lookup by name fills in. Its other fields already match
  // QdxDescriptor, so the result can be passed on as it is.
  FormatDescriptor asked = {0, nullptr, 1, -1, 0x7FFFFFFF};
  ASSERT_EQ(formats->table->formatIdByName(formats, "kZilCfFormat_QDX", &asked), kOk);
  EXPECT_EQ(asked.formatId, refhost::kQdxFormatId);
  EXPECT_EQ(formats->table->formatIdByName(formats, "kZilCfFormat_Other", &asked), kErrFailed);

  // Each of the four differs from an accepted descriptor in one field, so each refusal can be put
  // down to that field.
  FormatDescriptor wrong[4] = {QdxDescriptor(), QdxDescriptor(), QdxDescriptor(), QdxDescriptor()};
  wrong[0].formatId = 1;
  wrong[1].aspect = 2;
  wrong[2].index = 0;
  wrong[3].mediumMask = 1;
  HostStream* stream = nullptr;
  for (FormatDescriptor& descriptor : wrong) {
    EXPECT_EQ(files->table->streamFromData(files, dataObject, &descriptor, &stream), kErrFailed);
    EXPECT_EQ(stream, nullptr);
  }
  ASSERT_EQ(files->table->streamFromData(files, dataObject, &asked, &stream), kOk);
  // The new stream comes with one reference, which belongs to the caller and is released below,
  // apart from the data object.
  EXPECT_EQ(host.streamReferences(stream), 1);
  ASSERT_EQ(stream->table->open(stream, kStreamReadAccess, kStreamReadMode), kOk);
  EXPECT_EQ(readBytes(stream, 10), (std::vector<uint8_t>{7, 8}));
  stream->table->close(stream);
  release(stream);
  release(formats);
  release(files);
  host.releaseDataObject(dataObject);
}

TEST_F(Bare, PathsFromFileSpecs) {
  FileSpec fileSpec = host.fileSpec("some/file.qdx");
  EXPECT_EQ(fileSpec.kind, kFileSpecPathKind);
  HostFileServices* files = nullptr;
  HostServices* services = host.services();
  ASSERT_EQ(services->table->createService(services, &kServiceClassId, &kFileServicesId,
                                           reinterpret_cast<void**>(&files)),
            kOk);
  char path[kPathBufferSize];
  ASSERT_EQ(files->table->pathFromFileSpec(files, fileSpec.value, kPathBufferSize, path), kOk);
  EXPECT_STREQ(path, "some/file.qdx");
  // The path has 13 characters and needs a 14th byte for the terminator, so a buffer of 13 is one
  // too small.
  EXPECT_EQ(files->table->pathFromFileSpec(files, fileSpec.value, 13, path), kErrFailed);
  EXPECT_EQ(files->table->pathFromFileSpec(files, fileSpec.value + 1, kPathBufferSize, path), kErrFailed);
  host.setUnterminatedPaths(true);
  // In this mode the call succeeds and leaves no zero byte anywhere in the buffer, so a caller
  // that looks for the terminator without a limit would run past the end.
  ASSERT_EQ(files->table->pathFromFileSpec(files, fileSpec.value, kPathBufferSize, path), kOk);
  EXPECT_EQ(std::memchr(path, 0, sizeof path), nullptr);
  release(files);
}

// The image exchange, host source into host receptor.

std::shared_ptr<refhost::Image> cmykImage() {
  // Rows lie one after another at four bytes a pixel, 8 bytes a row. The values are amounts of
  // ink, so 0 is white.
  auto image = std::make_shared<refhost::Image>();
  image->width = 2;
  image->height = 2;
  image->pixelType = kPixelCmyk;
  image->resolution = 300;
  image->pixels = {
      0,   0,   0,   0,    // white
      255, 0,   0,   0,    // cyan
      10,  20,  30,  200,  // dark: every channel clips at 0 or near it
      0,   0,   0,   255,  // black
  };
  return image;
}

TEST_F(Bare, SourceConvertsToTheChosenTypeAndDescribesIt) {
  HostImageSource* source = host.newImageSource(cmykImage());
  auto received = std::make_shared<refhost::ReceivedImage>();
  refhost::ReceptorChoice choice;
  choice.pixelType = kPixelRgb;
  PixelReceptor* receptor = host.newReceptor(choice, received);
  ASSERT_EQ(source->table->pushTo(source, receptor, &kPixelReceptorId), kOk);
  // The source offers the image's own type first and then the one it can convert to; the receptor
  // was told to choose the second.
  EXPECT_EQ(received->offeredTypes, (std::vector<int32_t>{kPixelCmyk, kPixelRgb}));
  ASSERT_EQ(received->offeredSizes.size(), 1u);
  EXPECT_EQ(received->offeredSizes[0].height, 2);
  EXPECT_EQ(received->offeredModes, (std::vector<int32_t>{0}));
  EXPECT_EQ(received->reservedValue, 1);
  EXPECT_EQ(received->calls, (std::vector<std::string>{"negotiate", "begin", "putRow", "putRow", "end"}));
  EXPECT_EQ(received->description.pixelType, kPixelRgb);
  EXPECT_EQ(received->description.rowBytes, 6);
  EXPECT_EQ(received->description.secondResolution, 300);
  EXPECT_EQ(received->description.paletteCapacity, 256);
  // Each RGB value is 255 less the ink and less the black. The third pixel gives 255 - 10 - 200 =
  // 45, then 35 and 25. Two pixels of three bytes make the 6 bytes per row checked above.
  EXPECT_EQ(received->pixels, (std::vector<uint8_t>{255, 255, 255, 0, 255, 255, 45, 35, 25, 0, 0, 0}));
  EXPECT_TRUE(received->violations.empty());
  release(receptor);
  release(source);
}

// The first putRow call is told to fail. The source has to hand back that very code and send
// nothing more, neither the second row nor the end.
TEST_F(Bare, ReceptorFailsWhereItIsToldAndTheSourceStops) {
  auto image = cmykImage();
  HostImageSource* source = host.newImageSource(image);
  auto received = std::make_shared<refhost::ReceivedImage>();
  refhost::ReceptorChoice choice;
  choice.failOp = HostOp::ReceptorPutRow;
  choice.failAtCall = 1;
  choice.failCode = kErrBadFormat;
  PixelReceptor* receptor = host.newReceptor(choice, received);
  EXPECT_EQ(source->table->pushTo(source, receptor, &kPixelReceptorId), kErrBadFormat);
  EXPECT_EQ(received->calls, (std::vector<std::string>{"negotiate", "begin", "putRow"}));
  // The receptor notes the row before it reports the failure. With no type chosen it gets the CMYK
  // original, so one row is 2 x 4 = 8 bytes.
  EXPECT_EQ(received->pixels, std::vector<uint8_t>(image->pixels.begin(), image->pixels.begin() + 8));
  // An id that isn't a pixel receptor's is refused even though the receptor itself is the same.
  EXPECT_EQ(source->table->pushTo(source, receptor, &kImportAgentId), kErrFailed);
  release(receptor);
  release(source);
}

TEST_F(Bare, ForeignSourceOffersNoPixelReceptor) {
  HostImageSource* source = host.newImageSource(cmykImage(), false);
  int32_t count = 0;
  ASSERT_EQ(source->table->receptorTypeCount(source, &count), kOk);
  // Keeps the loop from passing without having looked at anything.
  ASSERT_GT(count, 0);
  for (int32_t i = 0; i < count; ++i) {
    Guid id;
    ASSERT_EQ(source->table->receptorType(source, i, &id), kOk);
    EXPECT_FALSE(sameGuid(id, kPixelReceptorId));
  }
  Guid id;
  // Valid indices end at count - 1, so count itself must fail.
  EXPECT_EQ(source->table->receptorType(source, count, &id), kErrFailed);
  release(source);
}

TEST_F(Bare, GeneratedSourceMakesRowsOnDemand) {
  // The callback fills one row at a time for the row number it is given, which lets a test use
  // large images without holding them. Returning true tells the source that the row was made.
  HostImageSource* source = host.newGeneratedSource(3, 4, kPixelRgba, [](int32_t y, int32_t width, uint8_t* out) {
    for (int32_t i = 0; i < width * 4; ++i) out[i] = static_cast<uint8_t>(y * 16 + i);
    return true;
  });
  auto received = std::make_shared<refhost::ReceivedImage>();
  refhost::ReceptorChoice choice;
  choice.pixelType = kPixelRgb;
  PixelReceptor* receptor = host.newReceptor(choice, received);
  ASSERT_EQ(source->table->pushTo(source, receptor, &kPixelReceptorId), kOk);
  EXPECT_EQ(received->rowNumbers, (std::vector<int32_t>{0, 1, 2, 3}));
  // 4 rows of 3 pixels at 3 bytes each make 36; the alpha byte of each source pixel isn't passed
  // on.
  ASSERT_EQ(received->pixels.size(), 36u);
  // Row 2, second pixel: alpha dropped.
  EXPECT_EQ(received->pixels[2 * 9 + 3], 32 + 4);
  // A received row has 9 bytes, so row 2 starts at 18 and its second pixel at 21. That pixel's
  // third channel was byte 6 of the source row: 2 x 16 + 6 = 38.
  EXPECT_EQ(received->pixels[2 * 9 + 5], 32 + 6);
  release(receptor);
  release(source);
}

TEST_F(Bare, ReceptorRecordsBreachesOfTheExchange) {
  auto received = std::make_shared<refhost::ReceivedImage>();
  PixelReceptor* receptor = host.newReceptor({}, received);
  ImageDescription description = {};
  description.height = 2;
  description.width = 2;
  description.pixelType = kPixelRgb;
  description.rowBytes = 6;
  description.channelsPerPixel = 3;
  description.bitsPerChannel = 8;
  ASSERT_EQ(receptor->table->begin(receptor, &description), kOk);
  uint8_t row[6] = {};
  EXPECT_EQ(receptor->table->putRow(receptor, 1, row, 6), kOk);   // out of order
  EXPECT_EQ(receptor->table->putRow(receptor, 2, row, 5), kOk);   // short, and past the end
  EXPECT_EQ(receptor->table->putRow(receptor, 3, nullptr, 6), kOk);
  // The calls still answer kOk: breaches are noted, not refused, so a test has to look at this
  // list. One call can add more than one, as three calls give five here.
  EXPECT_EQ(received->violations.size(), 5u);
  release(receptor);
}

}  // namespace

// The host's pieces meet the plug-in in both directions.

namespace {

// Depends on position and channel only, so the generated source and the final check can work out
// the same value without keeping the image. It wraps at 256.
uint8_t sample(int32_t y, int32_t x, int channel) { return static_cast<uint8_t>(x * 3 + y * 5 + channel * 40); }

// A full round trip: rows from a generated source go through the export agent into a file, and the
// file's bytes go through the import agent into a receptor. At 300 x 200 the image crosses tile
// edges both ways and ends inside a tile.
TEST_F(Loaded, ExportThenImportThroughThePluginGivesTheImageBack) {
  const int32_t width = 300;
  const int32_t height = 200;
  ComponentInstance* instance = host.newInstance();
  ASSERT_NE(instance, nullptr);
  HostImageSource* source = host.newGeneratedSource(width, height, kPixelRgb, [](int32_t y, int32_t w, uint8_t* out) {
    for (int32_t x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) out[3 * x + c] = sample(y, x, c);
    }
    return true;
  });
  TempFile file("refhost_test_export.qdx");
  FileSpec fileSpec = host.fileSpec(file.path);
  ExportAgent* exporter = nullptr;
  ASSERT_EQ(host.create(instance, kExportAgentId, &exporter), kOk);
  ASSERT_EQ(exporter->table->setSource(exporter, source), kOk);
  ASSERT_EQ(exporter->table->exportToFile(exporter, &fileSpec), kOk);
  // The agent has to close the file's stream itself, before it is released, since the file is read
  // back below.
  EXPECT_EQ(host.accounts().openStreams, 0);
  EXPECT_EQ(host.accounts().liveObjects, 2);  // the source and the options dictionary, held by the agent
  release(exporter);
  release(source);

  auto data = std::make_shared<refhost::StreamData>();
  data->bytes = file.contents();
  // More than the 512 bytes of the header, so something was written behind it.
  ASSERT_GT(data->bytes.size(), 512u);
  void* dataObject = host.newDataObject(data);
  ImportAgent* importer = nullptr;
  ASSERT_EQ(host.create(instance, kImportAgentId, &importer), kOk);
  ASSERT_EQ(importer->table->setSource(importer, dataObject), kOk);
  auto received = std::make_shared<refhost::ReceivedImage>();
  refhost::ReceptorChoice choice;
  choice.pixelType = kPixelRgb;
  PixelReceptor* receptor = host.newReceptor(choice, received);
  ASSERT_EQ(importer->table->importTo(importer, receptor, &kPixelReceptorId), kOk);
  // gtest evaluates the message only on failure, so the first element isn't touched when the list
  // is empty.
  EXPECT_TRUE(received->violations.empty()) << received->violations[0];
  EXPECT_EQ(received->description.height, height);
  EXPECT_EQ(received->description.width, width);
  ASSERT_EQ(received->pixels.size(), static_cast<size_t>(width * height * 3));
  // The steps visit x = 0, 41 ... 287 and y = 0, 37 ... 185, which takes in all three tile columns
  // and both tile rows of level 0 without comparing each pixel.
  for (int32_t y = 0; y < height; y += 37) {
    for (int32_t x = 0; x < width; x += 41) {
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(received->pixels[(static_cast<size_t>(y) * width + x) * 3 + c], sample(y, x, c)) << y << "," << x;
      }
    }
  }
  release(receptor);
  release(importer);
  host.releaseDataObject(dataObject);
  // The instance goes last, after the agents made from it; TearDown then finds the accounts at
  // zero.
  host.releaseInstance(instance);
}

}  // namespace
