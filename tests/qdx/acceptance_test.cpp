// The header rules: the first refusal follows the import's order, and what the
// writer never writes but every reader takes is told apart from refusals.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "qdx/acceptance.h"

namespace {

// The baseline that each case changes; as it stands it has no findings. Fields not set here stay
// zero. Mask 0x7 has one bit for each of the 3 channels, which is why the cases with 2 and 6
// channels change the mask too, to 3 and 0x3F.
QdxHeader writerHeader() {
  QdxHeader h = {};
  std::copy(kQdxMagic, kQdxMagic + kMagicBytes, h.magic);
  h.version = kQdxVersion;
  h.width = 1000;
  h.height = 700;
  h.resolution = 72000;
  h.channelCount = 3;
  h.channelMask = 0x7;
  return h;
}

// judgeHeader fills the caller's array and returns how many findings it wrote, so only that many
// entries are copied, in their order.
std::vector<FindingCode> codesOf(const QdxHeader& h) {
  Finding findings[kMaxHeaderFindings];
  int32_t count = judgeHeader(h, findings);
  std::vector<FindingCode> codes;
  for (int32_t i = 0; i < count; ++i) codes.push_back(findings[i].code);
  return codes;
}

TEST(AcceptanceTest, HeaderFindingsInTheImportsOrder) {
  struct Case {
    const char* name;
    std::function<void(QdxHeader&)> change;
    std::vector<FindingCode> codes;
  };
  const Case cases[] = {
      {"the writer's header", [](QdxHeader&) {}, {}},
      {"version and resolution unit: version first",
       [](QdxHeader& h) { h.version = 101; h.resolutionUnit = 2; }, {kFindingVersion, kFindingResolutionUnit}},
      {"unknown colour mode", [](QdxHeader& h) { h.colorMode = 3; }, {kFindingColorMode}},
      {"no pixels", [](QdxHeader& h) { h.width = 0; h.height = -1; }, {kFindingWidth, kFindingHeight}},
      {"fewer channels than RGB has", [](QdxHeader& h) { h.channelCount = 2; h.channelMask = 3; },
       {kFindingTooFewChannels}},
      {"more channels than the mask holds", [](QdxHeader& h) { h.channelCount = 33; }, {kFindingTooManyChannels}},
      {"a directory no offset reaches", [](QdxHeader& h) { h.width = h.height = 0x7FFFFFFF; },
       {kFindingDirectoryUnaddressable, kFindingBandUnaddressable}},
      // 43691 tiles across, 3 planes: a decoded band of 2147516416 bytes.
      {"a band no int32 counts", [](QdxHeader& h) { h.width = 43691 * 128; h.height = 1; },
       {kFindingBandUnaddressable}},
      {"the writer's ways", [](QdxHeader& h) { h.magic[0] = 'Q'; h.channelCount = 6; h.channelMask = 0x3F; h.resolution = -5; },
       {kFindingSignature, kFindingChannelsBeyondAlpha, kFindingNegativeResolution}},
      {"a mask without the channels' bits", [](QdxHeader& h) { h.channelMask = 0xF; }, {kFindingChannelMask}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QdxHeader h = writerHeader();
    c.change(h);
    std::vector<FindingCode> codes = codesOf(h);
    EXPECT_EQ(codes, c.codes);
    // headerRefusal is held against the first code alone. This relies on findings that refuse
    // standing ahead of those that don't: a refusal behind a milder finding would fail here.
    bool refused = !codes.empty() && refuses(codes[0]);
    EXPECT_EQ(headerRefusal(h).code, refused ? codes[0] : kFindingNone);
  }
}

TEST(AcceptanceTest, TheHeadersClaimsMustFitTheFile) {
  // Level 0 takes 8 x 6 tiles, the next 4 x 3, then 2 x 2 and four levels of one tile: 68 entries
  // of 4 bytes behind the 512-byte header end at 784. Sizes 511 and 783 each fall one byte short
  // of a limit, and 784 just passes.
  QdxHeader h = writerHeader();  // 68 tiles: the directory ends at 784
  EXPECT_EQ(sizeRefusal(h, 511).code, kFindingShortHeader);
  Finding cut = sizeRefusal(h, 783);
  EXPECT_EQ(cut.code, kFindingDirectoryPastEnd);
  EXPECT_EQ(cut.value, 784);
  EXPECT_EQ(sizeRefusal(h, 784).code, kFindingNone);
}

TEST(AcceptanceTest, PlanesFollowTheColourModelAndAlpha) {
  struct Case {
    int32_t colorMode, channelCount, planes;
  };
  // One plane beyond the colour channels counts, as alpha: RGB with 9 channels still gives 3 + 1 =
  // 4.
  for (Case c : {Case{kColorRgb, 3, 3}, Case{kColorRgb, 4, 4}, Case{kColorRgb, 9, 4}, Case{kColorCmyk, 4, 4},
                 Case{kColorCmyk, 5, 5}, Case{kColorGrey, 1, 1}, Case{kColorGrey, 2, 2}}) {
    QdxHeader h = writerHeader();
    h.colorMode = c.colorMode;
    h.channelCount = c.channelCount;
    EXPECT_EQ(fullPlaneCount(h), c.planes) << c.colorMode << " " << c.channelCount;
  }
}

}  // namespace
