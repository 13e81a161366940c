// The canonical hash and owner-address parsers of the zAVI methods.
#include <gtest/gtest.h>

#include "norla_chain/parameters/network.hpp"
#include "norla_rpc/methods/zavi/parsers.hpp"

namespace {

using dravo_address::NetworkType;
using dravo_address::ParsedAddress;
using norla_chain::parameters::Network;

// Fills all 20 hash bytes with the tag, so the first byte of a parsed owner is enough to tell
// which address it came from.
std::string p2pkh_text(NetworkType n, std::uint8_t tag) {
  std::array<std::uint8_t, 20> h{};
  h.fill(tag);
  return dravo_address::encode_parsed_address(ParsedAddress::p2pkh(n, h));
}

TEST(RpcZaviParams, CanonicalHashHex) {
  const std::string good = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  auto ok = norla_rpc::parse_canonical_hash_hex(good);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value()[0], 0x00);
  EXPECT_EQ(ok.value()[1], 0x11);  // text order: no reversal
  EXPECT_EQ(ok.value()[31], 0xff);

  // Position 20 already holds a lowercase a, so only the case changes and the value stays the
  // same.
  std::string upper = good;
  upper[20] = 'A';
  std::string bad_char = good;
  bad_char[63] = 'g';
  // The NUL sits inside a string that is still 64 characters long, so it has to be refused as a
  // character and must not end the text early.
  std::string nul = good;
  nul[5] = '\0';
  // Two of these fail by length, with 66 characters each. The spaced one drops the first digit and
  // so keeps 64, which leaves only the character check to refuse it.
  std::string prefixed = "0x", longer = good, spaced = " ";
  prefixed.append(good);
  longer.append("00");
  spaced.append(good, 1);
  for (const std::string& text : {upper, prefixed, good.substr(0, 62), longer, std::string(), bad_char, nul, spaced}) {
    // All bad forms give the same code and message, with no extra data attached.
    auto r = norla_rpc::parse_canonical_hash_hex(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().code, -8);
    EXPECT_EQ(r.error().message, "expected a canonical lowercase 32-byte hex hash");
    EXPECT_FALSE(r.error().data);
  }
}

TEST(RpcZaviParams, P2pkhOwnersAreCanonicalAndUnique) {
  // Brelm accepts addresses of the Test kind, which is why the valid samples are made with
  // NetworkType::Test.
  const Network production = Network::brelm();
  const std::string a = p2pkh_text(NetworkType::Test, 1), b = p2pkh_text(NetworkType::Test, 2);
  ASSERT_EQ(a.size(), 35u);
  ASSERT_TRUE(a.starts_with("tm"));

  // Five texts name two owners. Duplicates are dropped and the first appearance decides the order,
  // so b comes before a.
  auto owners = norla_rpc::parse_p2pkh_owners({b, a, b, a, b}, production);
  ASSERT_TRUE(owners.ok());
  ASSERT_EQ(owners.value().size(), 2u);
  EXPECT_EQ(owners.value()[0][0], 2);  // first-appearance order
  EXPECT_EQ(owners.value()[1][0], 1);
  auto eight = norla_rpc::parse_p2pkh_owners(std::vector<std::string>(8, a), production);
  ASSERT_TRUE(eight.ok());
  EXPECT_EQ(eight.value().size(), 1u);
  EXPECT_TRUE(norla_rpc::parse_p2pkh_owners({}, production).value().empty());

  std::array<std::uint8_t, 20> h{};
  // Has the same 35 characters as a P2PKH address, so length alone cannot tell them apart.
  const std::string p2sh = dravo_address::encode_parsed_address(ParsedAddress::p2sh(NetworkType::Test, h));
  ASSERT_EQ(p2sh.size(), 35u);
  std::string broken = a;
  // The choice between two letters guarantees that the character really changes, whatever it was
  // before.
  broken[20] = broken[20] == 'a' ? 'b' : 'a';  // checksum no longer matches
  const std::string canonical = "expected a canonical Brelm P2PKH address";
  std::string leading = " ", trailing = a;
  // A space plus the first 34 characters makes 35 again, so the length fits and the prefix has to
  // refuse it.
  leading.append(a, 0, 34);
  trailing.push_back(' ');
  struct Case {
    std::string text;
    std::string message;
  };
  // The first five get the fixed message. The last has the right length and prefix, so the address
  // parser's own message comes through.
  const std::vector<Case> cases = {
      {p2sh, canonical},                                  // "t2...": refused by the prefix rule
      {p2pkh_text(NetworkType::Main, 1), canonical},      // main-network P2PKH
      {leading, canonical},                               // 35 bytes but not beginning "tm"
      {trailing, canonical},                              // 36 bytes
      {"", canonical},
      {broken, dravo_address::parse_encoded_address(broken).error().message()},
  };
  for (const auto& c : cases) {
    // The valid address comes first, which shows that one bad entry refuses the whole list.
    auto r = norla_rpc::parse_p2pkh_owners({a, c.text}, production);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().code, -5);
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
  // On the main network only main-kind texts could match, and they never begin with "tm".
  auto main = norla_rpc::parse_p2pkh_owners({a}, Network::mainnet());
  ASSERT_FALSE(main.ok());
  EXPECT_EQ(main.error().message, canonical);
}

// On failure the parser's message is kept and paired with the code passed in; on success the
// address comes through and the code plays no part.
TEST(RpcZaviParams, MapAddressError) {
  auto bad = norla_rpc::map_address_error(dravo_address::parse_encoded_address("nonsense"), -5);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, -5);
  EXPECT_EQ(bad.error().message, dravo_address::parse_encoded_address("nonsense").error().message());
  auto good = norla_rpc::map_address_error(dravo_address::parse_encoded_address(p2pkh_text(NetworkType::Test, 3)), -1);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good.value().kind, dravo_address::ParsedAddressKind::P2pkh);
}

}  // namespace
