/*
 * Checks how extended Velmont keys become Bech32 strings and come back, and which error each kind
 * of bad input gives. Writing turns a key into bytes and then into text under a network prefix.
 * decode_key_string goes the other way: it checks the text and the prefix, then hands the payload
 * to a reader that parses the bytes. The header test skips the text layer and feeds raw bytes to
 * the readers, which pins down the order of their checks.
 */
#include "dravo_keys/key_strings.hpp"

#include <gtest/gtest.h>

#include "platform/bech32.hpp"
#include "support.hpp"

namespace {

using namespace dravo_keys;
using namespace dravo_keys_test;
using DK = KeyDecodingError::Kind;

// Returning the reader as a KeyReader lets decode_key_string deduce the key type from its
// argument. Where the bare function is passed, as in the viewing-key call below, the type has to
// be spelled out.
KeyReader<velmont_crypto::ExtendedSpendingKey> extsk_reader() { return read_extended_spending_key; }

// Three hardened steps lead from the master key to this one, so its depth byte is 3 and its child
// index is 0x80000000. The header tests below depend on both values.
velmont_crypto::ExtendedSpendingKey account_key(std::uint8_t seed = 1) {
  const std::uint32_t path[] = {velmont_crypto::kHardened | 32, velmont_crypto::kHardened | 1, velmont_crypto::kHardened | 0};
  return *velmont_crypto::velmont_derive_path(velmont_key(seed), path);
}

TEST(KeyStrings, ExtendedKeysRoundTripUnderTheirNetworkHrp) {
  const auto key = account_key();
  const std::string test = encode_extended_spending_key(velmont_extended_spending_key_hrp(NetworkType::Test), key);
  EXPECT_EQ(test.rfind("secret-extended-key-test1", 0), 0u);
  // The streamed text is evaluated only if the assertion fails, so error() is not called on a good
  // result.
  auto back = decode_key_string(velmont_extended_spending_key_hrp(NetworkType::Test), test, extsk_reader());
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(velmont_crypto::velmont_extsk_to_bytes(back.value()), velmont_crypto::velmont_extsk_to_bytes(key));

  // The writer's byte form is the library's 169-byte form; the master key has child index 0.
  const std::vector<std::uint8_t> payload = decode_key_payload("secret-extended-key-test", test).value().data;
  const auto lib = velmont_crypto::velmont_extsk_to_bytes(key);
  EXPECT_EQ(payload, std::vector<std::uint8_t>(lib.begin(), lib.end()));
  // Bytes 5 to 8 hold the child index with the low byte first, so 0x80000000 is stored as 0, 0, 0,
  // 0x80.
  EXPECT_EQ(std::vector<std::uint8_t>(payload.begin() + 5, payload.begin() + 9), (std::vector<std::uint8_t>{0, 0, 0, 0x80}));
  const auto master = velmont_crypto::velmont_extsk_to_bytes(velmont_key());
  EXPECT_EQ(std::vector<std::uint8_t>(master.begin() + 5, master.begin() + 9), (std::vector<std::uint8_t>{0, 0, 0, 0}));

  const auto xfvk = velmont_crypto::velmont_extended_fvk(key);
  const std::string v = encode_extended_full_viewing_key(velmont_extended_full_viewing_key_hrp(NetworkType::Main), xfvk);
  EXPECT_EQ(v.rfind("zxviews1", 0), 0u);
  auto fv = decode_key_string<velmont_crypto::ExtendedFullViewingKey>("zxviews", v, read_extended_full_viewing_key);
  ASSERT_TRUE(fv.ok());
  EXPECT_EQ(write_extended_full_viewing_key(fv.value()), write_extended_full_viewing_key(xfvk));

  const auto addr = velmont_address();
  // Passing the address itself must give the same string as converting it to bytes by hand and
  // encoding those.
  EXPECT_EQ(bech32_encode_payload("zs", addr),
            platform::bech32_encode("zs", velmont_crypto::velmont_payment_address_to_bytes(addr)));
}

TEST(KeyStrings, DecodingErrors) {
  const auto key = account_key();
  const std::string test = encode_extended_spending_key("secret-extended-key-test", key);
  // The string is intact and only the expected prefix differs, so the error can name both
  // prefixes.
  auto wrong = decode_key_string("secret-extended-key-main", test, extsk_reader());
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().kind, DK::HrpMismatch);
  EXPECT_EQ(wrong.error().message(),
            "Key was encoded for a different network: expected secret-extended-key-main, got secret-extended-key-test.");
  std::string upper = test;
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Bech32 allows a string that is all uppercase, so this one is no checksum error. It fails
  // because the prefix comparison does not fold case.
  EXPECT_EQ(decode_key_string("secret-extended-key-test", upper, extsk_reader()).error().kind, DK::HrpMismatch);

  const auto bytes = velmont_crypto::velmont_extsk_to_bytes(key);
  // Payload and prefix are right and only the checksum variant differs. Key strings use plain
  // Bech32, so this counts as an encoding error.
  const std::string m = platform::bech32_encode("secret-extended-key-test", bytes, platform::Bech32Variant::Bech32m);
  EXPECT_EQ(decode_key_string("secret-extended-key-test", m, extsk_reader()).error().kind, DK::Bech32);
  // The checksum is computed over the shortened payload, so the text layer passes and the reader
  // is the one that fails, with 100 of the 169 bytes.
  auto truncated = platform::bech32_encode("secret-extended-key-test", std::span(bytes).first(100));
  auto r = decode_key_string("secret-extended-key-test", truncated, extsk_reader());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Failed to decode key from its binary representation.");
}

TEST(ExtendedKeyReading, HeaderRulesComeFirst) {
  auto bytes = velmont_crypto::velmont_extsk_to_bytes(account_key());  // depth 3, hardened index
  // Copies the valid key and overwrites only the depth in byte 0 and the child index in bytes 5 to
  // 8, low byte first. Index 5, for example, becomes 5, 0, 0, 0.
  auto with = [&](std::uint8_t depth, std::uint32_t index) {
    auto b = bytes;
    b[0] = depth;
    for (int i = 0; i < 4; ++i) b[5 + i] = static_cast<std::uint8_t>(index >> (8 * i));
    return b;
  };
  // The cases follow the reader through the bytes. Eight bytes end inside the nine-byte header.
  // Exactly nine bytes with depth 0 and index 1 report the index and not the missing rest, which
  // shows that the header is judged first. At depth 1, index 5 is refused for lacking the hardened
  // bit, while 0x80000000 reads. Runs of 0xFF at bytes 41 to 72 and 73 to 104 are too large for
  // the field. Three extra bytes after a whole key are ignored.
  struct Case {
    std::vector<std::uint8_t> in;
    const char* text;  // nullptr: reads
  } cases[] = {
      {std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 8), "failed to fill whole buffer"},
      {[&] { auto b = with(0, 1); return std::vector<std::uint8_t>(b.begin(), b.begin() + 9); }(),
       "Unsupported child index in encoding"},
      {[&] { auto b = with(1, 5); return std::vector<std::uint8_t>(b.begin(), b.end()); }(),
       "Unsupported child index in encoding"},
      {[&] { auto b = with(1, 0x80000000); return std::vector<std::uint8_t>(b.begin(), b.end()); }(), nullptr},
      {std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 40), "failed to fill whole buffer"},
      {std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 100), "failed to fill whole buffer"},
      {std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 168), "failed to fill whole buffer"},
      {[&] { auto b = bytes; std::fill(b.begin() + 41, b.begin() + 73, 0xFF); return std::vector<std::uint8_t>(b.begin(), b.end()); }(),
       "ask not in field"},
      {[&] { auto b = bytes; std::fill(b.begin() + 73, b.begin() + 105, 0xFF); return std::vector<std::uint8_t>(b.begin(), b.end()); }(),
       "nsk not in field"},
      {[&] { std::vector<std::uint8_t> b(bytes.begin(), bytes.end()); b.insert(b.end(), {1, 2, 3}); return b; }(), nullptr},
  };
  for (const auto& c : cases) {
    auto r = read_extended_spending_key(c.in);
    if (!c.text) {
      EXPECT_TRUE(r.ok()) << r.error().text;
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text, c.text);
    }
  }
  // The viewing-key reader shares the header rules and reports the pool library's point errors.
  auto fv = write_extended_full_viewing_key(velmont_crypto::velmont_extended_fvk(account_key()));
  EXPECT_TRUE(read_extended_full_viewing_key(fv).ok());
  // Depth 0 belongs to a master key, whose index must be 0. The index here is still 0x80000000, so
  // the pair is refused.
  fv[0] = 0;
  EXPECT_EQ(read_extended_full_viewing_key(fv).error().text, "Unsupported child index in encoding");
  // The bytes are written afresh because depth 0 would otherwise stop the reader at the header,
  // before it reaches the point.
  fv = write_extended_full_viewing_key(velmont_crypto::velmont_extended_fvk(account_key()));
  std::fill(fv.begin() + 41, fv.begin() + 73, 0xFF);
  EXPECT_EQ(read_extended_full_viewing_key(fv).error().kind, KeyReadError::Kind::InvalidData);
}

}  // namespace
