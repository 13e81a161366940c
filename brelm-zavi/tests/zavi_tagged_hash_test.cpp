/*
 * Checks zavi_tagged_hash, which hashes a label and length-prefixed fields, and find_zavi_push,
 * which looks for a tagged data push in an OP_RETURN script. The script helpers write the opcode,
 * length bytes and data independently, so a test can make them disagree. A search ends in one of
 * three ways: the pushed bytes, an empty success when there is no push with the tag, or a Length
 * error when a tagged push is badly sized.
 */
#include <gtest/gtest.h>

#include <string>

#include "brelm_zavi/tagged_hash.hpp"
#include "platform/hex.hpp"
#include "platform/sha256.hpp"

using namespace brelm_zavi;

namespace {

// The span borrows the string's bytes, so the string has to outlive it; a temporary lasts until
// the end of the full expression using it.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// 0x6a is OP_RETURN. For short pushes op is itself the length; otherwise len_bytes holds the
// length in little-endian order.
Bytes script_with(std::uint8_t op, const std::vector<std::uint8_t>& len_bytes, const Bytes& data) {
  Bytes s;
  s.reserve(2 + len_bytes.size() + data.size());
  s.push_back(0x6a);
  s.push_back(op);
  for (auto b : len_bytes) s.push_back(b);
  for (auto b : data) s.push_back(b);
  return s;
}

Bytes payload(std::size_t n) {
  const auto tag = zavi_tag(0x05);
  Bytes d(n, 0xAB);
  for (std::size_t i = 0; i < tag.size() && i < n; ++i) d[i] = tag[i];
  return d;
}

}  // namespace

TEST(ZaviTaggedHash, LayoutAndSeparation) {
  const std::string a = "ab", c = "c", a1 = "a", bc = "bc";
  // By hand: prefix, 0x00, u64le lengths.
  Bytes manual;
  auto raw = [&](const std::string& s) {
    for (char ch : s) manual.push_back(static_cast<std::uint8_t>(ch));
  };
  raw("BRELM/zAVI/v1");
  manual.push_back(0);
  auto put = [&](const std::string& s) {
    // Little-endian, eight bytes: "utxo" is preceded by 04 and seven zeros. The label is
    // length-prefixed like the fields.
    for (int i = 0; i < 8; ++i) manual.push_back(static_cast<std::uint8_t>(s.size() >> (8 * i)));
    raw(s);
  };
  put("utxo");
  put(a);
  put(c);
  EXPECT_EQ(zavi_tagged_hash("utxo", {bytes(a), bytes(c)}), platform::sha256(manual));
  // Both pairs join to "abc"; only the lengths keep them apart.
  EXPECT_NE(zavi_tagged_hash("utxo", {bytes(a), bytes(c)}), zavi_tagged_hash("utxo", {bytes(a1), bytes(bc)}));
  EXPECT_NE(zavi_tagged_hash("utxo", {bytes(a)}), zavi_tagged_hash("withdraw-anchor", {bytes(a)}));
  // No field and one empty field differ by the eight zero length bytes.
  EXPECT_NE(zavi_tagged_hash("utxo", {}), zavi_tagged_hash("utxo", {bytes(std::string())}));
  EXPECT_EQ(le32(0x01020304), (std::array<std::uint8_t, 4>{4, 3, 2, 1}));
  EXPECT_EQ(zavi_tag(9), (std::array<std::uint8_t, 5>{'Z', 'A', 'V', 'I', 9}));
}

TEST(ZaviTaggedHash, FindsTaggedPushes) {
  const auto tag = zavi_tag(0x05);
  // Minimal pushes of 5, 75, 76 and 300 bytes.
  for (std::size_t n : {std::size_t{5}, std::size_t{75}}) {
    auto r = find_zavi_push(script_with(static_cast<std::uint8_t>(n), {}, payload(n)), tag, 1000);
    ASSERT_TRUE(r.ok() && r->has_value()) << n;
    EXPECT_EQ(**r, payload(n));
  }
  // 75 is the largest direct push. The value 76 is 0x4c, which is OP_PUSHDATA1 itself, so this
  // size needs a length byte.
  auto p76 = find_zavi_push(script_with(0x4c, {76}, payload(76)), tag, 1000);
  ASSERT_TRUE(p76.ok() && p76->has_value());
  // 0x2c + 0x01 * 256 = 44 + 256 = 300.
  auto p300 = find_zavi_push(script_with(0x4d, {0x2c, 0x01}, payload(300)), tag, 1000);
  ASSERT_TRUE(p300.ok() && p300->has_value());
  EXPECT_EQ((*p300)->size(), 300u);

  // Length faults of a tagged push.
  EXPECT_EQ(find_zavi_push(script_with(0x4c, {75}, payload(75)), tag, 1000).error(), PushError::Length);  // not minimal
  // 76 fits in one length byte, so the two-byte form is not minimal.
  EXPECT_EQ(find_zavi_push(script_with(0x4d, {76, 0}, payload(76)), tag, 1000).error(), PushError::Length);
  EXPECT_EQ(find_zavi_push(script_with(10, {}, payload(11)), tag, 1000).error(), PushError::Length);     // trailing byte
  EXPECT_EQ(find_zavi_push(script_with(0x4c, {200}, payload(100)), tag, 1000).error(), PushError::Length);  // short
  // Well formed, but 300 bytes exceed the limit of 299.
  EXPECT_EQ(find_zavi_push(script_with(0x4d, {0x2c, 0x01}, payload(300)), tag, 299).error(), PushError::Length);

  // No push at all.
  auto none = [&](const Bytes& s) {
    auto r = find_zavi_push(s, tag, 1000);
    return r.ok() && !r->has_value();
  };
  EXPECT_TRUE(none({}));
  EXPECT_TRUE(none({0x6a}));
  EXPECT_TRUE(none({0x51, 5, 'Z', 'A', 'V', 'I', 5}));            // not OP_RETURN
  EXPECT_TRUE(none(script_with(0x4f, {}, payload(5))));            // not a push opcode
  EXPECT_TRUE(none(script_with(0x4e, {1, 0}, {})));                // length field cut short
  EXPECT_TRUE(none(script_with(4, {}, {'Z', 'A', 'V', 'I'})));     // fewer than five bytes
  EXPECT_TRUE(none(script_with(5, {}, {'Z', 'A', 'V', 'I', 6})));  // another tag
}
