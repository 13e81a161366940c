/*
 * Pins the text that hashes, roots, magics, difficulties and Equihash solutions render to,
 * including type name, quotes and byte order. Values are built from known bytes or limbs and their
 * text is compared with strings written out by hand. The hash-like types share one 32-byte pattern
 * that is not symmetric, so showing it in the wrong order changes the string.
 */
#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>

#include "norla_chain/block/header.hpp"
#include "norla_chain/history_tree/history_tree.hpp"
#include "norla_chain/mulvec/tree.hpp"
#include "norla_chain/parameters/parameters.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_chain/work/difficulty.hpp"

namespace {

using namespace norla_chain;

std::array<std::uint8_t, 32> first_byte_one() {
  std::array<std::uint8_t, 32> b{};
  b[0] = 0x01;
  return b;
}

TEST(ChainTextForms, DebugFormsNameTheTypeAndPickTheByteOrder) {
  const auto b = first_byte_one();
  // Byte 0 holds 0x01, so reversed order puts "01" after 62 zeros and stored order puts it in
  // front of them.
  const std::string reversed = std::string(62, '0') + "01";
  const std::string stored = "01" + std::string(62, '0');
  const struct {
    std::string got, want;
  } cases[] = {
      {transaction::Hash{b}.debug(), "transaction::Hash(\"" + reversed + "\")"},
      {transaction::AuthDigest{b}.debug(), "AuthDigest(\"" + reversed + "\")"},
      {block::Hash{b}.debug(), "block::Hash(\"" + reversed + "\")"},
      {history_tree::chain_history_root_debug(b), "ChainHistoryMmrRootHash(\"" + reversed + "\")"},
      // The same bytes, in stored order.
      {mulvec::tree::Node{b}.debug_string(), "Node(\"" + stored + "\")"},
      {block::MerkleRoot{b}.debug(), "Root(\"" + stored + "\")"},
      {parameters::magic_debug({0x01, 0x02, 0x03, 0x0a}), "Magic(\"0102030a\")"},
      {work::ExpandedDifficulty(work::U256(1)).debug(), "ExpandedDifficulty(\"" + std::string(63, '0') + "1\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(ChainTextForms, EquihashSolutionsRenderTheirStoredBytes) {
  std::vector<std::uint8_t> shortform(block::Solution::REGTEST_LEN);
  // Each byte holds its own index, which makes a shifted or reversed rendering visible: 36 bytes
  // give 72 digits, and the last two bytes, 34 and 35, read 2223.
  for (std::size_t i = 0; i < shortform.size(); ++i) shortform[i] = static_cast<std::uint8_t>(i);
  auto s = block::Solution::from_bytes(shortform);
  ASSERT_TRUE(s.ok());
  const std::string d = s->debug();
  ASSERT_EQ(d.size(), std::string("EquihashSolution(\"\")").size() + 72);
  EXPECT_TRUE(d.starts_with("EquihashSolution(\"000102030405"));
  EXPECT_TRUE(d.ends_with("2223\")"));
  const std::string full = block::Solution().debug();
  EXPECT_EQ(full, "EquihashSolution(\"" + std::string(2688, '0') + "\")");
}

TEST(ChainTextForms, ExpandedDifficultyDisplayIgnoresWidthFillAndAlignment) {
  const work::ExpandedDifficulty one(work::U256(1));
  const std::string digits = std::string(63, '0') + "1";
  EXPECT_EQ(one.to_string(), digits);
  std::ostringstream os;
  // A width lasts for one output, while the fill and the alignment stay set on the stream. That is
  // why the 7 still comes out as 7**.
  os << std::setw(80) << std::setfill('*') << std::left << one << '|' << std::setw(3) << 7;
  EXPECT_EQ(os.str(), digits + "|7**");  // the width was for the difficulty, not for what follows
  // Limb 3 comes first, each limb most significant byte first.
  const work::ExpandedDifficulty limbs(work::U256::from_limbs(0x0102, 0, 0, 0xa0b0c0d0e0f00010ull));
  std::ostringstream ls;
  ls << limbs;
  // The 44 zeros are limbs 2 and 1 (32 digits) and the 12 leading digits of limb 0.
  EXPECT_EQ(ls.str(), "a0b0c0d0e0f00010" + std::string(44, '0') + "0102");
}

}  // namespace
