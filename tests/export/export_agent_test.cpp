// The ExportAgent's slots: receptor types, source, options, and exports to
// streams and files with the references they take.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "export_fixture.h"
#include "qdx_model.h"

namespace {

using Agent = ExportFixture;

// EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so need a void
// function. A missing key fails the test but lets it run on.
int32_t bitsOf(refhost::Host& host, HostDictionary* dictionary) {
  int32_t bits = 0;
  EXPECT_TRUE(host.dictionaryInt(dictionary, kBitsPerPixelKey, &bits));
  return bits;
}

TEST_F(Agent, ReceptorTypes) {
  int32_t count = 0;
  EXPECT_EQ(agent->table->receptorTypeCount(agent, &count), kOk);
  EXPECT_EQ(count, 1);
  Guid id = {};
  EXPECT_EQ(agent->table->receptorType(agent, 0, &id), kOk);
  EXPECT_TRUE(sameGuid(id, kPixelReceptorId));
  // With one type, 0 is the sole valid index: 1 is the first past the end and -1 lies below it. A
  // refused index must leave the caller's id as it was.
  for (int32_t index : {1, -1}) {
    Guid untouched = kNullId;
    EXPECT_EQ(agent->table->receptorType(agent, index, &untouched), kErrFailed);
    EXPECT_TRUE(sameGuid(untouched, kNullId));
  }
}

TEST_F(Agent, StartsWith24BitOptionsNotSet) {
  EXPECT_EQ(instance->exportWithAlpha, 0);
  EXPECT_EQ(instance->optionsSet, 0);
  HostDictionary* stored = nullptr;
  ASSERT_EQ(agent->table->getOptions(agent, &stored), kOk);
  EXPECT_EQ(bitsOf(host, stored), 24);
  HostDictionary* fresh = nullptr;
  ASSERT_EQ(agent->table->newDefaultOptions(agent, &fresh), kOk);
  EXPECT_NE(fresh, stored);
  EXPECT_EQ(bitsOf(host, fresh), 24);
  release(fresh);
  release(stored);
}

struct OptionsCase {
  int32_t bits;
  int32_t exportWithAlpha;
};

class SetOptions : public ExportFixture, public ::testing::WithParamInterface<OptionsCase> {};

TEST_P(SetOptions, DecideAlpha) {
  setBitsPerPixel(GetParam().bits);
  EXPECT_EQ(instance->exportWithAlpha, GetParam().exportWithAlpha);
  // Set even when the decision is 0, which tells a chosen 24 bits from the untouched default,
  // where exportWithAlpha is 0 as well.
  EXPECT_EQ(instance->optionsSet, 1);
  HostDictionary* stored = nullptr;
  ASSERT_EQ(agent->table->getOptions(agent, &stored), kOk);
  EXPECT_EQ(bitsOf(host, stored), GetParam().bits);
  release(stored);
}

INSTANTIATE_TEST_SUITE_P(Bits, SetOptions,
                         ::testing::Values(OptionsCase{32, 1}, OptionsCase{24, 0}, OptionsCase{16, 0}));

TEST_F(Agent, UnreadableOptionsAreStoredButDecideNothing) {
  HostDictionary* empty = host.newDictionary();
  // The field starts at 0, so it is set to 1 here to make a reset to 0 visible.
  instance->exportWithAlpha = 1;
  // The dictionary lacks the bits-per-pixel key. The test asks for some error and not for a given
  // code.
  EXPECT_NE(agent->table->setOptions(agent, empty), kOk);
  EXPECT_EQ(instance->optionsSet, 0);
  EXPECT_EQ(instance->exportWithAlpha, 1);
  HostDictionary* stored = nullptr;
  ASSERT_EQ(agent->table->getOptions(agent, &stored), kOk);
  EXPECT_EQ(stored, empty);
  release(stored);
  release(empty);
}

TEST_F(Agent, NoOptionsDictionaryChangesNothing) {
  HostDictionary* before = nullptr;
  ASSERT_EQ(agent->table->getOptions(agent, &before), kOk);
  // A null dictionary is refused without replacing the stored one, unlike the empty dictionary
  // above, which is stored despite its error.
  EXPECT_EQ(agent->table->setOptions(agent, nullptr), kErrFailed);
  HostDictionary* after = nullptr;
  ASSERT_EQ(agent->table->getOptions(agent, &after), kOk);
  EXPECT_EQ(before, after);
  EXPECT_EQ(instance->optionsSet, 0);
  release(after);
  release(before);
}

TEST_F(Agent, OptionsGovernTheExport) {
  // RGBA source offers [1, 0]: 24-bit options take 0, which the source converts.
  auto image = model::patterned(3, 3, kPixelRgba);
  std::vector<uint8_t> file;
  setBitsPerPixel(24);
  ASSERT_EQ(exportImage(image, &file), kOk);
  EXPECT_EQ(model::readInt32(file, 38), 3);
  setBitsPerPixel(32);
  ASSERT_EQ(exportImage(image, &file), kOk);
  EXPECT_EQ(file, model::file(*image, 4, 0));
}

TEST_F(Agent, WithoutOptionsTheSourcesTypeIsKept) {
  auto image = model::patterned(3, 3, kPixelCmyk);
  std::vector<uint8_t> file;
  ASSERT_EQ(exportImage(image, &file), kOk);
  // With no options handed over, the export itself moves the field from its initial 0 to -1.
  EXPECT_EQ(instance->exportWithAlpha, -1);
  EXPECT_EQ(file, model::file(*image, 4, 1));
}

TEST_F(Agent, SetSourceKeepsTheStoredOneOnRefusal) {
  // 7 is a marker: before a source is stored reservedQuery fails and leaves it alone, and after
  // one is stored the same call succeeds and writes -1.
  int32_t out = 7;
  EXPECT_EQ(agent->table->reservedQuery(agent, &out), kErrFailed);
  EXPECT_EQ(out, 7);
  EXPECT_EQ(agent->table->setSource(agent, nullptr), kErrBadFormat);
  auto kept = model::patterned(2, 2, kPixelRgb, 1);
  HostImageSource* good = host.newImageSource(kept);
  ASSERT_EQ(agent->table->setSource(agent, good), kOk);
  release(good);
  HostImageSource* foreign = host.newImageSource(model::patterned(3, 3, kPixelRgb), false);
  EXPECT_EQ(agent->table->setSource(agent, foreign), kErrBadFormat);
  release(foreign);
  EXPECT_EQ(agent->table->reservedQuery(agent, &out), kOk);
  EXPECT_EQ(out, -1);
  std::vector<uint8_t> file;
  ASSERT_EQ(exportStored(&file), kOk);
  EXPECT_EQ(file, model::file(*kept, 3, 0));
}

TEST_F(Agent, ExportToStreamWithoutSourceLeavesTheStream) {
  auto data = std::make_shared<refhost::StreamData>();
  HostStream* stream = host.newMemoryStream(data);
  ASSERT_EQ(stream->table->open(stream, kStreamWriteAccess, kStreamWriteMode), kOk);
  int32_t references = host.streamReferences(stream);
  int64_t calls = host.faults().callCount();
  EXPECT_EQ(agent->table->exportToStream(agent, stream), kErrOutOfMemory);
  // An unchanged call count means the export gave up before it reached the host, so no write was
  // tried and no reference was taken and returned.
  EXPECT_EQ(host.faults().callCount(), calls);
  EXPECT_EQ(host.streamReferences(stream), references);
  EXPECT_TRUE(data->bytes.empty());
  stream->table->close(stream);
  release(stream);
}

// The caller's references stand as before, whether the push succeeds or not.
TEST_F(Agent, ExportToStreamGivesBackEveryStreamReference) {
  HostImageSource* source = host.newImageSource(model::patterned(9, 9, kPixelRgb));
  ASSERT_EQ(agent->table->setSource(agent, source), kOk);
  release(source);
  for (bool failing : {false, true}) {
    auto data = std::make_shared<refhost::StreamData>();
    HostStream* stream = host.newMemoryStream(data);
    ASSERT_EQ(stream->table->open(stream, kStreamWriteAccess, kStreamWriteMode), kOk);
    // A second reference keeps the stream alive if the export releases once too often, so the
    // mistake shows as a wrong count. The two releases below pay back both.
    addReference(stream);
    int32_t references = host.streamReferences(stream);
    // A 9 x 9 image has one band, so writes 1 to 4 are the header, the directory, the band and the
    // directory rewrite. Write 5 fails in the first reduced level, with part of the file already
    // out.
    if (failing) host.faults().failNth(refhost::HostOp::StreamWrite, 5, kErrInUse);
    EXPECT_EQ(agent->table->exportToStream(agent, stream), failing ? kErrInUse : kOk);
    EXPECT_EQ(host.streamReferences(stream), references);
    // Restarts the counts too; otherwise the writes of the first round would count towards the
    // fifth of the next.
    host.faults().clear();
    stream->table->close(stream);
    release(stream);
    release(stream);
  }
}

// A file that cannot be opened reads as empty, so an empty result does not tell a missing file
// from one of no bytes.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream truncates the file on opening and closes it at the end of the statement, so
// the text is in the file when the function returns.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Starts each test with a file that has old contents and an agent that has a source, so a test
// sees whether the export emptied, kept or replaced the file.
class ExportToFile : public ExportFixture {
 protected:
  void SetUp() override {
    ExportFixture::SetUp();
    path = std::string("export_to_file_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".qdx";
    // Names of parameterised tests hold a slash, as in PassTheHostsCodeOn/Open, which would
    // otherwise make the first part a directory.
    for (char& c : path) c = c == '/' ? '_' : c;
    writeFile(path, "old contents that must go");
    image = model::patterned(140, 20, kPixelRgb, 4);
    HostImageSource* source = host.newImageSource(image);
    ASSERT_EQ(agent->table->setSource(agent, source), kOk);
    release(source);
    host.faults().clear();  // calls are counted from the export's first
  }
  void TearDown() override {
    std::remove(path.c_str());
    ExportFixture::TearDown();
  }
  std::string path;
  std::shared_ptr<refhost::Image> image;
};

TEST_F(ExportToFile, ReplacesTheFileAndClosesTheStreamOnce) {
  FileSpec fileSpec = host.fileSpec(path);
  ASSERT_EQ(agent->table->exportToFile(agent, &fileSpec), kOk);
  EXPECT_EQ(readFile(path), model::file(*image, 3, 0));
  EXPECT_EQ(host.faults().count(refhost::HostOp::StreamFlush), 1);
  EXPECT_EQ(host.faults().count(refhost::HostOp::StreamClose), 1);
  EXPECT_EQ(host.accounts().streamsOpened, 1);
  EXPECT_EQ(host.accounts().streamsClosed, 1);
  EXPECT_EQ(host.accounts().openStreams, 0);
}

TEST_F(ExportToFile, OldContentsAreGoneEvenWhenTheExportFails) {
  FileSpec fileSpec = host.fileSpec(path);
  // The open fails after the old contents have gone. The stream is still flushed and closed once,
  // though it never opened.
  host.faults().failNth(refhost::HostOp::StreamOpen, 1, kErrInUse);
  EXPECT_EQ(agent->table->exportToFile(agent, &fileSpec), kErrInUse);
  EXPECT_TRUE(readFile(path).empty());
  EXPECT_EQ(host.faults().count(refhost::HostOp::StreamFlush), 1);
  EXPECT_EQ(host.faults().count(refhost::HostOp::StreamClose), 1);
}

TEST_F(ExportToFile, UnterminatedPathIsRefusedBeforeAnythingIsDeleted) {
  FileSpec fileSpec = host.fileSpec(path);
  host.setUnterminatedPaths(true);
  EXPECT_EQ(agent->table->exportToFile(agent, &fileSpec), kErrFailed);
  std::vector<uint8_t> contents = readFile(path);
  EXPECT_EQ(std::string(contents.begin(), contents.end()), "old contents that must go");
  EXPECT_EQ(host.faults().count(refhost::HostOp::StreamFromFileSpec), 0);
}

// How far the export got, seen from the file: failures before the deletion keep the old text,
// those between it and the first write leave nothing, and those after the export leave the new
// bytes.
enum class Left { OldContents, Empty, Written };

struct FileFailureCase {
  const char* name;
  refhost::HostOp op;
  Left left;
};

class ExportToFileFailures : public ExportToFile, public ::testing::WithParamInterface<FileFailureCase> {};

TEST_P(ExportToFileFailures, PassTheHostsCodeOn) {
  const FileFailureCase& c = GetParam();
  FileSpec fileSpec = host.fileSpec(path);
  // Counts from the clear in SetUp, so the first CreateService is the export's own and not one
  // from the agent's construction.
  host.faults().failNth(c.op, 1, kErrInUse);
  EXPECT_EQ(agent->table->exportToFile(agent, &fileSpec), kErrInUse);
  std::vector<uint8_t> contents = readFile(path);
  std::string text(contents.begin(), contents.end());
  switch (c.left) {
    case Left::Empty: EXPECT_EQ(text, ""); break;
    case Left::OldContents: EXPECT_EQ(text, "old contents that must go"); break;
    case Left::Written: EXPECT_FALSE(text.empty()); break;
  }
}

// A flush or close that fails after the export means the file may not be whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExportToFileFailures,
    ::testing::Values(FileFailureCase{"FileServices", refhost::HostOp::CreateService, Left::OldContents},
                      FileFailureCase{"Path", refhost::HostOp::PathFromFileSpec, Left::OldContents},
                      FileFailureCase{"Stream", refhost::HostOp::StreamFromFileSpec, Left::Empty},
                      FileFailureCase{"Open", refhost::HostOp::StreamOpen, Left::Empty},
                      FileFailureCase{"Flush", refhost::HostOp::StreamFlush, Left::Written},
                      FileFailureCase{"Close", refhost::HostOp::StreamClose, Left::Written}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
