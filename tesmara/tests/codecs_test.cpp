/*
 * Pins the exact bytes that the transparent bundle and JoinSplit writers emit, so a change in
 * field order, width or byte order fails here. Output goes through a VecSink into a shared vector,
 * which is cleared before each new bundle. A CountingSink serves where just the length matters.
 */
#include <gtest/gtest.h>

#include "tesmara/codecs.hpp"

namespace tesmara {
namespace {

TEST(TesmaraCodecs, TransparentBundleLayout) {
  std::vector<std::uint8_t> out;
  VecSink s{out};
  ASSERT_TRUE(write_transparent_bundle(nullptr, s).ok());
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 0}));

  out.clear();
  // The amount -2 goes out as eight little-endian two's complement bytes, 0xFE then seven 0xFF,
  // followed by script length 1 and the script.
  TransparentBundle only_out{{}, {{-2, {0xAC}}}};
  ASSERT_TRUE(write_transparent_bundle(&only_out, s).ok());
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 1, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0xAC}));

  out.clear();
  TransparentOutPoint prev;
  prev.hash.fill(0x11);
  prev.index = 0x01020304;
  TransparentBundle one_in{{{prev, {0x51, 0x52}, 0xFFFFFFFE}}, {}};
  ASSERT_TRUE(write_transparent_bundle(&one_in, s).ok());
  ASSERT_EQ(out.size(), 1u + 32 + 4 + 1 + 2 + 4 + 1);
  EXPECT_EQ(*transparent_bundle_encoded_size(&one_in), out.size());
  EXPECT_EQ(*transparent_bundle_encoded_size(nullptr), 2u);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 0x11);
  EXPECT_EQ((std::vector<std::uint8_t>(out.begin() + 33, out.end())),
            (std::vector<std::uint8_t>{4, 3, 2, 1, 2, 0x51, 0x52, 0xFE, 0xFF, 0xFF, 0xFF, 0}));
}

TEST(TesmaraCodecs, JoinSplitDescriptions) {
  JoinSplitDescription js;
  js.vpub_old = 0x0102;
  js.proof.assign(296, 0xAB);
  CountingSink older;
  joinsplit_description_write(js, older);
  js.proof.assign(192, 0xAB);
  std::vector<std::uint8_t> out;
  VecSink s{out};
  joinsplit_description_write(js, s);
  EXPECT_EQ(older.count, out.size() + 104);
  EXPECT_EQ(out.size(), 8u + 8 + 32 + 64 + 64 + 32 + 32 + 64 + 192 + 2 * 601);
  EXPECT_EQ(out[0], 0x02);
  EXPECT_EQ(out[1], 0x01);
  // The fields before the proof take 8 + 8 + 288 bytes, so the proof starts at offset 304.
  EXPECT_EQ(out[8 + 8 + 32 * 9], 0xAB);
}

}  // namespace
}  // namespace tesmara
