// ImportAgent::importTo: what the receptor sees, on success and on every
// failure, with every host object given back (checked in TearDown).
#include <vector>

#include "abi/ids.h"
#include "import/import_harness.h"

namespace {

using refhost::HostOp;
using refhost::ReceptorChoice;
using Calls = std::vector<std::string>;

// rows counts putRow calls, not rows accepted, so a call that fails is included.
Calls negotiateBeginRowsEnd(int rows, bool end = true) {
  Calls calls = {"negotiate", "begin"};
  for (int i = 0; i < rows; ++i) calls.push_back("putRow");
  if (end) calls.push_back("end");
  return calls;
}

// Each test gets a freshly built file. Its 300 rows fall into bands of 128, 128 and 44, which the
// failure cases below rely on.
class ImportOperationTest : public PluginImportTest {
 protected:
  // 10 x 300 RGB: three bands.
  std::vector<uint8_t> file = fixture::build(recipeOf(10, 300, 0, 3));
};

TEST_F(ImportOperationTest, OtherReceptorIdFailsWithoutAHostCall) {
  auto received = std::make_shared<refhost::ReceivedImage>();
  PixelReceptor* receptor = host.newReceptor({}, received);
  // Counted after the receptor is made, so that any difference comes from importTo alone.
  int64_t calls = host.faults().callCount();
  // The agent's own id stands in for an id that isn't the receptor's.
  EXPECT_EQ(agent->table->importTo(agent, receptor, &kImportAgentId), kErrFailed);
  EXPECT_EQ(host.faults().callCount(), calls);
  EXPECT_TRUE(received->calls.empty());
  release(receptor);
}

TEST_F(ImportOperationTest, SuccessDeliversEveryRowInOrder) {
  ImportRun run = this->run(file);
  ASSERT_EQ(run.result, kOk);
  EXPECT_EQ(run.received->calls, negotiateBeginRowsEnd(300));
  std::vector<int32_t> rows(300);
  for (int32_t i = 0; i < 300; ++i) rows[i] = i;
  EXPECT_EQ(run.received->rowNumbers, rows);
  EXPECT_EQ(run.received->pixels, expectedPixels(recipeOf(10, 300, 0, 3), 0, 0));
  EXPECT_EQ(run.received->offeredModes, std::vector<int32_t>{0});
  EXPECT_EQ(run.received->reservedValue, 1);
  EXPECT_EQ(host.accounts().openStreams, 0);
}

// Before any receptor call: the host's services, the stream and the header.
TEST_F(ImportOperationTest, FailuresBeforeNegotiateCallNoReceptor) {
  struct Case {
    const char* name;
    HostOp op;
    int n;
    Result code;
  };
  // The order of service creation matters here: the file services are the first CreateService call
  // and the format registry the second. Each case uses its own code, where it can, to show that
  // the host's code comes back unchanged.
  const Case cases[] = {
      {"HostMemory not obtained", HostOp::ServicesQueryInterface, 1, kErrNoInterface},
      {"HostFileServices not created", HostOp::CreateService, 1, kErrNoClass},
      {"HostFormatRegistry not created", HostOp::CreateService, 2, kErrNoClass},
      {"format id unknown", HostOp::FormatIdByName, 1, kErrFailed},
      {"no stream from the data", HostOp::StreamFromData, 1, kErrCancelled},
      {"stream does not open", HostOp::StreamOpen, 1, kErrInUse},
      {"header seek refused", HostOp::StreamSetPosition, 1, kErrFailed},
      {"header unreadable", HostOp::StreamRead, 1, kErrFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.faults().clear();
    // Calls are counted from the start of the test, including those of earlier cases, so the
    // present count is added to make n mean the nth call from here.
    host.faults().failNth(c.op, host.faults().count(c.op) + c.n, c.code);
    ImportRun run = this->run(file);
    EXPECT_EQ(run.result, c.code);
    EXPECT_TRUE(run.received->calls.empty());
    // Checked in each case, as a failure after the stream was opened must still close it.
    EXPECT_EQ(host.accounts().openStreams, 0);
  }
}

TEST_F(ImportOperationTest, UnreadableHeadersCallNoReceptor) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    Result code;
  };
  fixture::Recipe version99 = recipeOf(10, 10, 0, 3);
  version99.version = 99;
  std::vector<uint8_t> shortFile(file.begin(), file.begin() + 100);
  // The version case is a bare 512-byte header, which is enough because the version is refused
  // before the directory matters. Too few bytes for a header give kErrOutOfMemory, not
  // kErrBadFormat.
  const Case cases[] = {
      {"version 99", fixture::header(version99), kErrBadFormat},
      {"100 bytes", shortFile, kErrOutOfMemory},
      {"empty", {}, kErrOutOfMemory},
  };
  for (const Case& c : cases) {
    ImportRun run = this->run(c.bytes);
    EXPECT_EQ(run.result, c.code) << c.name;
    EXPECT_TRUE(run.received->calls.empty()) << c.name;
  }
}

// Until begin has succeeded the receptor must not get an end, even when begin itself was called
// and failed.
TEST_F(ImportOperationTest, FailuresBeforeBeginEndNothing) {
  ReceptorChoice negotiateFails;
  negotiateFails.failOp = HostOp::ReceptorNegotiate;
  negotiateFails.failAtCall = 1;
  negotiateFails.failCode = kErrCancelled;
  ReceptorChoice badType;
  badType.pixelType = 7;
  ReceptorChoice negativeType;
  negativeType.pixelType = -1;  // keeps the offer: not a failure
  ReceptorChoice beginFails;
  beginFails.failOp = HostOp::ReceptorBegin;
  beginFails.failAtCall = 1;
  beginFails.failCode = kErrInUse;
  struct Case {
    const char* name;
    ReceptorChoice choice;
    HostOp hostOp;  // Count for none
    Result code;
    Calls calls;
  };
  // Receptor failures are set through the choice and memory failures through the host's faults.
  // The row buffer is obtained between negotiate and begin, so its failures leave negotiate as the
  // one recorded call.
  const Case cases[] = {
      {"negotiate fails", negotiateFails, HostOp::Count, kErrCancelled, {"negotiate"}},
      {"pixelType outside 0 to 4", badType, HostOp::Count, kErrBadFormat, {"negotiate"}},
      {"row buffer not obtained", {}, HostOp::MemoryAlloc, kErrOutOfMemory, {"negotiate"}},
      {"row buffer not locked", {}, HostOp::MemoryLock, kErrOutOfMemory, {"negotiate"}},
      {"begin fails", beginFails, HostOp::Count, kErrInUse, {"negotiate", "begin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.faults().clear();
    // The present count plus one makes the very next call of that operation fail.
    if (c.hostOp != HostOp::Count) host.faults().failNth(c.hostOp, host.faults().count(c.hostOp) + 1);
    ImportRun run = this->run(file, c.choice);
    EXPECT_EQ(run.result, c.code);
    EXPECT_EQ(run.received->calls, c.calls);
  }
}

TEST_F(ImportOperationTest, FailuresAfterBeginEndOnce) {
  // Builds a choice whose receptor returns code from the given call of op, counted from 1.
  auto failing = [](HostOp op, int call, Result code) {
    ReceptorChoice choice;
    choice.failOp = op;
    choice.failAtCall = call;
    choice.failCode = code;
    return choice;
  };
  ReceptorChoice noLevel;
  // No level of the 10 x 300 file is 88 high and 125 wide. This is found after begin, so the
  // import ends with an end call and no rows.
  noLevel.size = {88, 125};
  // Reads: the header, then per band its directory entries and its one group.
  const int firstReadOfBand1 = 1 + 2 + 1;
  struct Case {
    const char* name;
    ReceptorChoice choice;
    int failRead;  // 0 for none
    Result code;
    Calls calls;
  };
  // Read 4 is the first of band 1, after the header and two reads for band 0, so the 128 rows of
  // band 0 have already been delivered. kErrStop is a request to stop rather than a failure:
  // importTo turns it into kOk. Stopping at putRow call 11, which is row 10, sends no further rows
  // but still calls end, whereas stopping at begin leaves end out.
  const Case cases[] = {
      {"size of no level", noLevel, 0, kErrBadFormat, negotiateBeginRowsEnd(0)},
      {"band 1 unreadable", {}, firstReadOfBand1, kErrCancelled, negotiateBeginRowsEnd(128)},
      {"putRow fails", failing(HostOp::ReceptorPutRow, 5, kErrFailed), 0, kErrFailed, negotiateBeginRowsEnd(5)},
      {"putRow stops at row 10", failing(HostOp::ReceptorPutRow, 11, kErrStop), 0, kOk,
       negotiateBeginRowsEnd(11)},
      {"end fails", failing(HostOp::ReceptorEnd, 1, kErrInUse), 0, kErrInUse, negotiateBeginRowsEnd(300)},
      {"end stops", failing(HostOp::ReceptorEnd, 1, kErrStop), 0, kOk, negotiateBeginRowsEnd(300)},
      {"begin stops", failing(HostOp::ReceptorBegin, 1, kErrStop), 0, kOk, {"negotiate", "begin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.faults().clear();
    // Only the band case sets a stream fault; the others fail through the receptor's choice.
    if (c.failRead) host.faults().failNth(HostOp::StreamRead, host.faults().count(HostOp::StreamRead) + c.failRead,
                                          kErrCancelled);
    ImportRun run = this->run(file, c.choice);
    EXPECT_EQ(run.result, c.code);
    EXPECT_EQ(run.received->calls, c.calls);
  }
}

TEST_F(ImportOperationTest, TheReceptorsChoiceShapesTheDescription) {
  fixture::Recipe rgba = recipeOf(1000, 700, 0, 4);
  // The stored value is in thousandths, so 300000 is described as 300.
  rgba.resolution = 300000;
  std::vector<uint8_t> bytes = fixture::build(rgba);

  ImportRun whole = run(bytes);
  ASSERT_EQ(whole.result, kOk);
  EXPECT_EQ(whole.received->offeredTypes, (std::vector<int32_t>{1, 0}));
  ASSERT_EQ(whole.received->offeredSizes.size(), 7u);
  // Level 6 is each side shifted right by 6: 700 becomes 10 and 1000 becomes 15, with the
  // remainders dropped.
  EXPECT_EQ(whole.received->offeredSizes[6].height, 10);
  EXPECT_EQ(whole.received->offeredSizes[6].width, 15);
  const ImageDescription& first = whole.received->description;
  // With no choice made, the first offered type and level 0 are used, so a row is 1000 x 4 = 4000
  // bytes.
  EXPECT_EQ(first.pixelType, 1);
  EXPECT_EQ(first.rowBytes, 4000);
  EXPECT_EQ(first.channelsPerPixel, 4);

  ReceptorChoice level2;
  level2.pixelType = 0;
  // This is level 2: 700 >> 2 is 175 and 1000 >> 2 is 250.
  level2.size = {175, 250};
  ImportRun reduced = run(bytes, level2);
  ASSERT_EQ(reduced.result, kOk);
  const ImageDescription& d = reduced.received->description;
  EXPECT_EQ(d.pixelType, 0);
  EXPECT_EQ(d.height, 175);
  EXPECT_EQ(d.width, 250);
  // Rows are packed without padding: 250 pixels of 3 bytes make 750.
  EXPECT_EQ(d.rowBytes, 750);
  EXPECT_EQ(d.channelsPerPixel, 3);
  EXPECT_EQ(d.bitsPerChannel, 8);
  EXPECT_EQ(d.firstResolution, 300);
  EXPECT_EQ(d.secondResolution, 300);
  EXPECT_EQ(reduced.received->rowNumbers.size(), 175u);
  // The file has four channels but type 0 takes three, so the fourth must be left out of the
  // pixels.
  EXPECT_EQ(reduced.received->pixels, expectedPixels(rgba, 2, 0));
}

TEST_F(ImportOperationTest, GreyDeliveredAsRgbKeepsTheRamp) {
  ReceptorChoice asRgb;
  asRgb.pixelType = 0;
  ImportRun run = this->run(fixture::build(recipeOf(20, 20, 2, 1)), asRgb);
  ASSERT_EQ(run.result, kOk);
  // The grey ramp is described even though the pixels go out as RGB. Its entries are 16 bits wide,
  // so the last one is 65535 and not 255.
  EXPECT_EQ(run.received->description.paletteCount, 256);
  EXPECT_EQ(run.received->description.palette[255].blue, 65535);
}

// 200 x 1: level 1 is 100 x 0. 1 x 200: level 1 is 0 x 100.
TEST_F(ImportOperationTest, LevelsWithoutRowsOrWithoutPixels) {
  ReceptorChoice level1;
  // Height comes first: no rows of 100 pixels. That is a valid empty image, so begin and end are
  // still called.
  level1.size = {0, 100};
  ImportRun noRows = run(fixture::build(recipeOf(200, 1, 0, 3)), level1);
  EXPECT_EQ(noRows.result, kOk);
  EXPECT_EQ(noRows.received->calls, negotiateBeginRowsEnd(0));

  // One hundred rows of no pixels are refused after negotiate and before begin, so no end follows.
  level1.size = {100, 0};
  ImportRun noPixels = run(fixture::build(recipeOf(1, 200, 0, 3)), level1);
  EXPECT_EQ(noPixels.result, kErrBadFormat);
  EXPECT_EQ(noPixels.received->calls, Calls{"negotiate"});

  ReceptorChoice empty;
  // 1 x 1 shrinks to 0 x 0 at level 1. With no rows the zero width does not matter, and the import
  // succeeds like the first case.
  empty.size = {0, 0};
  ImportRun nothing = run(fixture::build(recipeOf(1, 1, 0, 3)), empty);
  EXPECT_EQ(nothing.result, kOk);
  EXPECT_EQ(nothing.received->calls, negotiateBeginRowsEnd(0));
}

// A level of more than 32767 rows arrives whole.
TEST_F(ImportOperationTest, RowsAreCountedIn32Bits) {
  fixture::Recipe tall = recipeOf(2, 40000, 0, 3);
  // y / 128 is the same throughout a tile, as solid records need. The value wraps at 256: the last
  // rows give 312 + channel, stored as 56 + channel.
  tall.sample = [](int32_t, int32_t, int32_t y, int32_t channel) { return uint8_t(y / 128 + channel); };
  // Solid records take two bytes a channel, which keeps a file of 40000 rows small.
  tall.form = [](int32_t, int32_t, int32_t, int32_t) { return fixture::Form::Solid; };
  ReceptorChoice choice;
  // The row numbers are what is tested here, so the pixels need not be kept.
  choice.keepPixels = false;
  ImportRun run = this->run(fixture::build(tall), choice);
  ASSERT_EQ(run.result, kOk);
  ASSERT_EQ(run.received->rowNumbers.size(), 40000u);
  EXPECT_EQ(run.received->rowNumbers.back(), 39999);
  // The first row number that a signed 16-bit count can't hold; it would turn into -32768.
  EXPECT_EQ(run.received->rowNumbers[32768], 32768);
}

}  // namespace
