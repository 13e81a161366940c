// The helpers shared by several method areas: hash parameters, internal-failure errors and the zAVI policy
// summaries.
#include <gtest/gtest.h>

#include <string>

#include "norla_rpc/methods/errors.hpp"
#include "norla_rpc/methods/hash_hex.hpp"
#include "norla_rpc/methods/zavi_policy.hpp"
#include "platform/hex.hpp"

using namespace norla_rpc;

namespace {

// Gives misc_error an error type whose text comes from message(). The tests wrap it in a Result
// and in a Status, and one case uses a bare std::string error instead, so both ways of getting at
// the text are covered.
struct ServiceFailure {
  std::string text;
  std::string message() const { return text; }
};

TEST(RpcCoreErrors, InternalFailuresBecomeCodeMinusOneWithTheirText) {
  // The empty text must stay empty, with no default message put in its place, and the quotes must
  // arrive unescaped, because escaping belongs to writing the JSON and not to building the error
  // object.
  const std::string texts[] = {"", "state is shutting down", "a \"quoted\" failure"};
  for (const auto& text : texts) {
    auto mapped = misc_error(platform::Result<int, ServiceFailure>(platform::err(ServiceFailure{text})));
    ASSERT_FALSE(mapped.ok());
    EXPECT_EQ(mapped.error().code, -1);
    EXPECT_EQ(mapped.error().message, text);
    EXPECT_FALSE(mapped.error().data.has_value());
  }
  auto plain = misc_error(platform::Result<int, std::string>(platform::err(std::string("plain text"))));
  EXPECT_EQ(plain.error().message, "plain text");
  // A success passes through with its value untouched, so callers can wrap a whole service result
  // without checking it first.
  auto passed = misc_error(platform::Result<std::string, ServiceFailure>(std::string("value")));
  ASSERT_TRUE(passed.ok());
  EXPECT_EQ(*passed, "value");
}

TEST(RpcCoreErrors, InternalFailuresOfResultsWithoutValue) {
  // A default-constructed Status is a success, and it must not turn into an error for want of a
  // value.
  EXPECT_TRUE(misc_error(platform::Status<ServiceFailure>()).ok());
  auto mapped = misc_error(platform::Status<ServiceFailure>(platform::err(ServiceFailure{"state is shutting down"})));
  ASSERT_FALSE(mapped.ok());
  EXPECT_EQ(mapped.error(), error_object(-1, "state is shutting down"));
  EXPECT_FALSE(mapped.error().data.has_value());
}

TEST(RpcCoreHashHex, FailuresInTheirOrder) {
  struct Case {
    std::string text;
    std::string_view kind;
    std::string error;
  };
  const std::string ok64(64, 'a');
  // An empty text has an even length, so it is refused for its length and not as odd. The "0x" row
  // is 64 characters in total, so it passes both length checks; its '0' is a valid digit, and the
  // refusal falls on the 'x' at position 1. Positions count bytes from 0, so a space after 63
  // zeros is reported at 63.
  const Case cases[] = {
      {"0", "OddLength", "Odd number of digits"},
      {std::string(63, 'z'), "OddLength", "Odd number of digits"},  // length is checked before the digits
      {"", "InvalidLength", "Invalid string length"},
      {"00", "InvalidLength", "Invalid string length"},
      {std::string(66, '0'), "InvalidLength", "Invalid string length"},
      {"zz" + std::string(62, '0'), "InvalidCharacter", "Invalid character 'z' at position 0"},
      {std::string(5, '0') + "g" + std::string(58, '0'), "InvalidCharacter", "Invalid character 'g' at position 5"},
      {std::string(63, '0') + " ", "InvalidCharacter", "Invalid character ' ' at position 63"},
      {std::string(10, '0') + "\n" + std::string(53, '0'), "InvalidCharacter", "Invalid character '\\n' at position 10"},
      {std::string(2, '0') + "\xc3\xa9" + std::string(60, '0'), "InvalidCharacter",
       "Invalid character '\xc3\x83' at position 2"},  // the byte as a character
      {"0x" + std::string(62, '0'), "InvalidCharacter", "Invalid character 'x' at position 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_hash_hex(c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().name(), c.kind);
    EXPECT_EQ(r.error().message(), c.error);
  }
  // The kinds keep what they found: the refused byte and where, the refused length.
  auto bad = parse_hash_hex(std::string(7, '0') + "\xff" + std::string(56, '0'));
  ASSERT_FALSE(bad.ok());
  // Seven zeros put the bad byte at index 7, and 0xff is shown as the number 255, so a byte that
  // is not printable can still be identified.
  EXPECT_EQ(bad.error().debug(), "InvalidCharacter { byte: 255, position: 7 }");
  auto wide = parse_hash_hex(std::string(66, '0'));
  ASSERT_FALSE(wide.ok());
  EXPECT_EQ(wide.error().debug(), "InvalidLength { length: 66 }");
  // The typed forms refuse with the same kinds.
  auto block = parse_block_hash_hex("00");
  ASSERT_FALSE(block.ok());
  EXPECT_TRUE(block.error().is<hash_hex_error::InvalidLength>());
}

TEST(RpcCoreHashHex, DisplayOrderIsReversedAndEitherCaseDecodes) {
  const std::string display = "00000000000000000000000000000000000000000000000000000000000001Ab";
  auto r = parse_hash_hex(display);
  ASSERT_TRUE(r.ok());
  // The last two characters, "Ab", become byte 0 and the "01" before them byte 1, while the
  // leading "00" ends up in byte 31.
  EXPECT_EQ((*r)[0], 0xab);
  EXPECT_EQ((*r)[1], 0x01);
  EXPECT_EQ((*r)[31], 0x00);
  // The typed forms give the same bytes and print back in lower case.
  auto block = parse_block_hash_hex(display);
  ASSERT_TRUE(block.ok());
  EXPECT_EQ(block->to_string(), "00000000000000000000000000000000000000000000000000000000000001ab");
  auto txid = parse_transaction_hash_hex(display);
  ASSERT_TRUE(txid.ok());
  // The typed hash must hold the same byte order as the plain parse. A second reversal in the
  // typed form would show up here.
  EXPECT_EQ(txid->bytes, *r);
  EXPECT_FALSE(parse_block_hash_hex("00").ok());
}

// The returned pointer leads into v and is null for a missing key. When v is a temporary, as in
// the calls below, the result must be used within the same full expression.
const JsonValue* member(const JsonValue& v, std::string_view key) { return v.find(key); }

TEST(RpcCoreZaviSummaries, ActiveFromTheActivationHeight) {
  const PrivatePoolPolicy policy{100, {}};
  ZaviPolicyHash id{};
  id[0] = 0x01;
  id[31] = 0xfe;
  norla_state::zavi::MultisigDepositPolicy multisig;
  multisig.activation_height = 100;
  multisig.policy_id = id;
  // These heights lie on both sides of the activation at 100: 99 is inactive, while 100 and 101
  // are active. The pool, private deposit and multisig summaries must agree on that inclusive
  // boundary.
  for (std::uint32_t h : {99u, 100u, 101u}) {
    SCOPED_TRACE(h);
    const bool active = h >= 100;
    EXPECT_EQ(private_pool_summary(policy, h, std::nullopt)->active, active);
    EXPECT_EQ(member(private_deposit_summary(100, id, false, h), "active")->boolean, active);
    EXPECT_EQ(member(multisig_deposit_summary(multisig, "d", h), "active")->boolean, active);
  }
  // Activation at 0 is active everywhere.
  EXPECT_TRUE(private_pool_summary(PrivatePoolPolicy{0, {}}, 0, std::nullopt)->active);
  // Without a policy there is no summary at all, rather than one marked inactive.
  EXPECT_FALSE(private_pool_summary(std::nullopt, 5, std::nullopt).has_value());
}

TEST(RpcCoreZaviSummaries, PoolMembersOnlyWithPoolState) {
  ZaviPolicyHash id{};
  id[0] = 0xab;
  const PrivatePoolPolicy policy{3, id};
  JsonWriter bare;
  // Height 2 is below the activation at 3, so active is false, and without a view the text ends
  // right after that member.
  private_pool_summary(policy, 2, std::nullopt)->write(bare);
  EXPECT_EQ(bare.str(), R"({"version":5,"activation_height":3,"policy_id":"ab)" + std::string(62, '0') +
                            R"(","active":false})");

  PrivatePoolView view;
  // One root is marked in its first byte and the other in its last. The expected text starts with
  // 11 and ends with 22, which shows that roots are written in stored order, not reversed as block
  // hashes are.
  view.tree_root[0] = 0x11;
  view.deposit_right_root[31] = 0x22;
  view.private_units = 7;
  view.commitment_count = 8;
  view.deposit_right_count = 9;
  const auto full = private_pool_summary(policy, 3, view);
  JsonWriter w;
  full->write(w);
  EXPECT_EQ(w.str(), R"({"version":5,"activation_height":3,"policy_id":"ab)" + std::string(62, '0') +
                         R"(","active":true,"tree_root":"11)" + std::string(62, '0') +
                         R"(","private_units":7,"commitment_count":8,"deposit_right_root":")" + std::string(62, '0') +
                         R"(22","deposit_right_count":9})");
  // The generic form has the same members in the same order.
  JsonWriter g;
  // write() and to_json() produce the same members by separate calls, so a member added to one
  // must be added to the other at the same place.
  g.value(full->to_json());
  EXPECT_EQ(g.str(), w.str());
}

TEST(RpcCoreZaviSummaries, DepositSummariesWriteSortedKeysAndStoredOrderHex) {
  ZaviPolicyHash id{};
  id[0] = 0x01;
  JsonWriter w;
  // Sorting puts activation_by_deposit before activation_height, since 'b' comes before 'h'. The
  // last argument is the height: 9 is past the activation at 7, so active is true.
  w.sorted_value(private_deposit_summary(7, id, true, 9));
  EXPECT_EQ(w.str(), R"({"activation_by_deposit":true,"activation_height":7,"active":true,)"
                     R"("derivation":"brelm-btc-deposit-id-v1","finality_blocks":0,"policy_id":"01)" +
                         std::string(62, '0') + R"("})");

  norla_state::zavi::MultisigDepositPolicy p;
  p.activation_height = 1;
  p.first_bitcoin_height = 979673;
  p.previous_bitcoin_hash[0] = 0xcc;
  const JsonValue m = multisig_deposit_summary(p, 0);
  EXPECT_FALSE(member(m, "active")->boolean);
  EXPECT_EQ(member(m, "first_bitcoin_height")->uint, 979673u);
  // Byte 0 of the stored Bitcoin hash comes first in the text, so this member is not in the
  // reversed order usual for displayed block hashes.
  EXPECT_EQ(member(m, "previous_bitcoin_hash")->string.substr(0, 2), "cc");
  // The compiled reserve descriptor: a 2-of-3 sorted multisig with its checksum.
  const std::string& d = member(m, "descriptor")->string;
  EXPECT_EQ(d.size(), 445u);
  EXPECT_EQ(d.rfind("wsh(sortedmulti(2,", 0), 0u);
  // A descriptor ends with '#' and eight checksum characters, which places the '#' nine characters
  // from the end.
  EXPECT_EQ(d[d.size() - 9], '#');
}

TEST(RpcCoreZaviSummaries, CompiledPrivatePoolPolicyIsStable) {
  const auto& a = compiled_private_pool_policy();
  ASSERT_TRUE(a.has_value());
  // Comparing addresses shows that both calls return a reference to the same object, not to a
  // fresh copy.
  EXPECT_EQ(&a, &compiled_private_pool_policy());
  EXPECT_NE(a->policy_id, ZaviPolicyHash{});
}

}  // namespace
