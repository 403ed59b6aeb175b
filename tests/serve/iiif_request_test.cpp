// IIIF image requests parsed against a 1000 x 700 image: each form into the
// one spelling of what is read, each fault into its status.
#include <gtest/gtest.h>

#include "tool/serve/iiif_request.h"

namespace {

// The planner gets this as the largest output it may plan: 2000 x 2000 just fits it, 3000 x 3000
// does not, and the full 1000 x 700 stays far below.
constexpr int64_t kMaxArea = 4000000;

struct Planned {
  const char* request;
  const char* canonical;  // region x,y,w,h / size w,h / rotation / quality.format
};

// Worked rows: 333, keeps the shape, 333 * 700 / 1000 = 233.1, so 233 high. For !2000,100 the
// height binds, and 100 * 1000 / 700 = 142.9 gives 143 wide. In the last row the region is first
// cut to 1000 - 512 = 488, and then 128 * 256 / 488 = 67; scaling before cutting would give 64.
const Planned kPlanned[] = {
    {"full/max/0/default.jpg", "0,0,1000,700/1000,700/0/default.jpg"},
    {"square/max/0/default.png", "150,0,700,700/700,700/0/default.png"},
    {"10,20,300,200/max/0/color.jpg", "10,20,300,200/300,200/0/default.jpg"},
    {"900,600,300,300/max/0/default.jpg", "900,600,100,100/100,100/0/default.jpg"},  // cut at the image's edge
    {"pct:10,10,50,50/max/0/default.jpg", "100,70,500,350/500,350/0/default.jpg"},
    {"pct:0.5,0,99.5,100/max/0/default.jpg", "5,0,995,700/995,700/0/default.jpg"},
    {"full/500,/0/default.jpg", "0,0,1000,700/500,350/0/default.jpg"},
    {"full/,350/0/default.jpg", "0,0,1000,700/500,350/0/default.jpg"},
    {"full/333,/0/default.jpg", "0,0,1000,700/333,233/0/default.jpg"},
    {"full/100,100/0/default.jpg", "0,0,1000,700/100,100/0/default.jpg"},  // distorted, as asked
    {"full/!200,200/0/default.jpg", "0,0,1000,700/200,140/0/default.jpg"},
    {"full/!2000,100/0/default.jpg", "0,0,1000,700/143,100/0/default.jpg"},
    {"full/!2000,2000/0/default.jpg", "0,0,1000,700/1000,700/0/default.jpg"},  // not up without ^
    {"full/^!2000,2000/0/default.jpg", "0,0,1000,700/2000,1400/0/default.jpg"},
    {"full/pct:25/0/default.jpg", "0,0,1000,700/250,175/0/default.jpg"},
    {"full/^pct:150/0/default.jpg", "0,0,1000,700/1500,1050/0/default.jpg"},
    {"0,0,10,10/^40,40/0/default.jpg", "0,0,10,10/40,40/0/default.jpg"},
    {"0,0,10,10/^max/0/default.jpg", "0,0,10,10/2000,2000/0/default.jpg"},  // up to the server's area
    {"full/max/90/default.jpg", "0,0,1000,700/1000,700/90/default.jpg"},
    {"full/max/!180/gray.png", "0,0,1000,700/1000,700/!180/gray.png"},
    {"full/max/270.0/bitonal.png", "0,0,1000,700/1000,700/270/bitonal.png"},
    {"full/max/360/default.jpg", "0,0,1000,700/1000,700/0/default.jpg"},
    {"512,256,512,256/128,/0/default.png", "512,256,488,256/128,67/0/default.png"},  // cut, then scaled
};

TEST(IiifRequest, EveryFormPlansWhatItAsks) {
  for (const Planned& c : kPlanned) {
    IiifPlan plan;
    IiifRefusal refusal;
    // A refused row ends the test here, since its plan would hold nothing to compare; a wrong
    // canonical form below lets the later rows still run.
    ASSERT_TRUE(planIiifRequest(c.request, 1000, 700, kMaxArea, &plan, &refusal)) << c.request << ": " << refusal.reason;
    EXPECT_EQ(plan.canonical, c.canonical) << c.request;
  }
}

TEST(IiifRequest, PlanCarriesTurnMirrorToneAndFormat) {
  IiifPlan plan;
  IiifRefusal refusal;
  ASSERT_TRUE(planIiifRequest("full/max/!270/bitonal.png", 1000, 700, kMaxArea, &plan, &refusal));
  EXPECT_TRUE(plan.raster.mirror);
  // Rotation is held as clockwise quarters, 270 / 90 = 3, with the mirror of the ! kept apart from
  // it.
  EXPECT_EQ(plan.raster.quarterTurns, 3);
  EXPECT_EQ(plan.raster.tone, RasterTone::Bitonal);
  EXPECT_EQ(plan.format, IiifFormat::Png);
}

TEST(IiifRequest, MaxKeepsWithinTheServersArea) {
  IiifPlan plan;
  IiifRefusal refusal;
  // 600 million pixels are asked where 4 million are allowed, so max has to shrink here, to about
  // 2449 x 1633 at the ratio 3:2.
  ASSERT_TRUE(planIiifRequest("full/max/0/default.jpg", 30000, 20000, kMaxArea, &plan, &refusal));
  const RasterRequest& q = plan.raster;
  EXPECT_LE(int64_t(q.outWidth) * q.outHeight, kMaxArea);
  // The lower bound keeps a needlessly small image from passing: at least 3,960,000 pixels must be
  // used. The product comes before the division, as 99 / 100 alone is 0 in integers.
  EXPECT_GT(int64_t(q.outWidth) * q.outHeight, kMaxArea * 99 / 100);
  EXPECT_NEAR(double(q.outWidth) / q.outHeight, 1.5, 0.01);
}

struct Refused {
  const char* request;
  int status;
};

// 400 is for what is malformed, out of range or too large, 501 for what is well formed but not
// offered. So a turn by 400 degrees is 400 and one by 45 is 501; bmp is 400 and webp 501. Without
// ^ a width of 1001 exceeds the region's 1000, and with ^ the 9,000,000 pixels of 3000 x 3000
// still exceed the area.
const Refused kRefused[] = {
    {"full/max/0/default", 400},           {"full/max/0", 400},
    {"full/max/0/default.jpg/more", 400},  {"half/max/0/default.jpg", 400},
    {"1,2,3/max/0/default.jpg", 400},      {"-1,0,10,10/max/0/default.jpg", 400},
    {"0,0,0,10/max/0/default.jpg", 400},   {"1000,0,10,10/max/0/default.jpg", 400},  // beyond the image
    {"pct:a,0,1,1/max/0/default.jpg", 400}, {"full/big/0/default.jpg", 400},
    {"full/0,/0/default.jpg", 400},        {"full/,/0/default.jpg", 400},
    {"full/!100,/0/default.jpg", 400},     {"full/1001,/0/default.jpg", 400},  // larger than the region needs ^
    {"full/1000,701/0/default.jpg", 400},  {"full/pct:101/0/default.jpg", 400},
    {"full/pct:0/0/default.jpg", 400},     {"full/^3000,3000/0/default.jpg", 400},  // over the server's area
    {"full/max/-90/default.jpg", 400},     {"full/max/400/default.jpg", 400},
    {"full/max/x/default.jpg", 400},       {"full/max/0/grey.jpg", 400},
    {"full/max/0/default.bmp", 400},       {"full/max/45/default.jpg", 501},
    {"full/max/!22.5/default.jpg", 501},   {"full/max/0/default.webp", 501},
    {"full/max/0/default.tif", 501},
};

TEST(IiifRequest, FaultsGetTheirStatus) {
  for (const Refused& c : kRefused) {
    // Both are made anew for each row, so a status or reason left by the row before cannot pass
    // for this one's.
    IiifPlan plan;
    IiifRefusal refusal;
    EXPECT_FALSE(planIiifRequest(c.request, 1000, 700, kMaxArea, &plan, &refusal)) << c.request;
    EXPECT_EQ(refusal.status, c.status) << c.request;
    EXPECT_FALSE(refusal.reason.empty()) << c.request;
  }
}

}  // namespace
