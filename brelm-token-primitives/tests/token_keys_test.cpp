// Token-key and seed accounts, their receivers, and the receivers' text form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brelm_token_primitives/token_keys.hpp"
#include "dravo_address/unified.hpp"
#include "dravo_keys/derivation.hpp"
#include "platform/hex.hpp"
#include "platform/sha256.hpp"

using namespace brelm_token_primitives;

namespace {

std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t start = 1) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(start + 7 * i);
  return v;
}

std::string receiver_text(std::span<const std::uint8_t> secret) {
  auto r = token_receiver_from_secret(secret);
  EXPECT_TRUE(r.ok()) << r.error().message();
  auto t = harvenel_receiver_codec(*r);
  EXPECT_TRUE(t.ok()) << t.error().message();
  return *t;
}

}  // namespace

TEST(TokenKeys, WrongLengthsAreRefused) {
  const std::string msg = "expected a 32-byte token key or a 64-byte bRelm Wallet seed";
  for (std::size_t n : {0u, 1u, 31u, 33u, 63u, 65u, 96u}) {
    const auto bytes = pattern(n);
    EXPECT_EQ(parse_token_key_or_seed(bytes).error().message(), msg) << n;
    EXPECT_EQ(account_keys_from_secret(bytes).error().message(), msg) << n;
    EXPECT_EQ(token_receiver_from_secret(bytes).error().message(), msg) << n;
  }
}

TEST(TokenKeys, SeedAndTokenKeyDerivations) {
  // A seed derives m/32'/1'/0' directly.
  const auto seed = pattern(64);
  const auto direct = dravo_keys::tesmara_spending_key_from_seed(seed, 1, 0).value();
  EXPECT_EQ(parse_token_key_or_seed(seed).value().to_bytes(), direct.expose());

  // A token key is hashed with the fee-key domain first: SHA-256("BRELM/dADU/v1/Harvenel/fee-key" || 0 || key).
  const auto token = pattern(32, 9);
  std::vector<std::uint8_t> pre;
  const std::string domain = "BRELM/dADU/v1/Harvenel/fee-key";
  pre.insert(pre.end(), domain.begin(), domain.end());
  pre.push_back(0);
  pre.insert(pre.end(), token.begin(), token.end());
  ASSERT_EQ(pre.size(), 63u);
  const auto derived_seed = platform::sha256(pre);
  const auto via_hash = dravo_keys::tesmara_spending_key_from_seed(derived_seed, 1, 0).value();
  EXPECT_EQ(parse_token_key_or_seed(token).value().to_bytes(), via_hash.expose());

  // The same 32 bytes as a token key and as the first half of a seed are different accounts.
  std::vector<std::uint8_t> seed_from_token = token;
  seed_from_token.resize(64, 0x00);
  EXPECT_NE(parse_token_key_or_seed(token).value().to_bytes(), parse_token_key_or_seed(seed_from_token).value().to_bytes());
  EXPECT_FALSE(account_keys_from_secret(token).value() == account_keys_from_secret(seed_from_token).value());

  // The account keys are the spending key's full viewing key.
  const auto sk = parse_token_key_or_seed(seed).value();
  EXPECT_TRUE(account_keys_from_secret(seed).value() == tesmara::FullViewingKey::from_spending_key(sk));
}

TEST(TokenKeys, ReceiverIndexesDifferByKind) {
  const auto token = pattern(32, 9);
  const auto seed = pattern(64);
  const auto fvk_token = account_keys_from_secret(token).value();
  const auto fvk_seed = account_keys_from_secret(seed).value();
  const auto ext = tesmara::TesmaraKeyScope::External;
  EXPECT_EQ(token_receiver_from_secret(token).value(),
            fvk_token.address_at(tesmara::DiversifierIndex::from_u64(0), ext).to_raw_bytes());
  EXPECT_EQ(token_receiver_from_secret(seed).value(),
            fvk_seed.address_at(tesmara::DiversifierIndex::from_u64(std::uint64_t{1} << 32), ext).to_raw_bytes());
  // For one key the two indexes give two receivers.
  EXPECT_NE(fvk_seed.address_at(tesmara::DiversifierIndex::from_u64(0), ext).to_raw_bytes(),
            token_receiver_from_secret(seed).value());
  // Deterministic.
  EXPECT_EQ(token_receiver_from_secret(seed).value(), token_receiver_from_secret(seed).value());
}

TEST(TokenKeys, ReceiverTextIsABrelmUnifiedAddressWithTheReceiverAsItem3) {
  for (const auto& secret : {pattern(32, 9), pattern(64), pattern(64, 200)}) {
    const auto raw = token_receiver_from_secret(secret).value();
    const std::string text = receiver_text(secret);
    EXPECT_EQ(text.rfind("brelm1", 0), 0u) << text;
    EXPECT_EQ(receiver_text(secret), text);
    // It decodes, as the wallet's address code reads it, to one typecode-3 item holding the receiver.
    auto decoded = dravo_address::decode_unified_container(text);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    EXPECT_EQ(decoded->first, dravo_address::NetworkType::Test);
    ASSERT_EQ(decoded->second.items().size(), 1u);
    const auto& item = decoded->second.items().front();
    EXPECT_EQ(dravo_address::typecode_value(item.typecode()), 0x03u);
    EXPECT_TRUE(std::equal(item.data().begin(), item.data().end(), raw.begin(), raw.end()));
  }
}

TEST(TokenKeys, InvalidReceiversAreRefused) {
  const auto good = token_receiver_from_secret(pattern(64)).value();
  Receiver identity = good;  // the identity encodes as 32 zero bytes and is refused as a transmission key
  std::fill(identity.begin() + 11, identity.end(), 0x00);
  Receiver not_a_point = good;
  std::fill(not_a_point.begin() + 11, not_a_point.end(), 0xFF);  // above the field modulus
  for (const Receiver& r : {identity, not_a_point})
    EXPECT_TRUE(harvenel_receiver_codec(r).error().is<token_key_error::InvalidReceiver>());
}
