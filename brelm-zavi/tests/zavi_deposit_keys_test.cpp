// The deposit receiver key schedule: HMAC, root key, receivers at an index and their recognition.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brelm_zavi/deposit_keys.hpp"
#include "marso_curves/fields.hpp"
#include "platform/ff1.hpp"
#include "platform/hex.hpp"
#include "vird2_poseidon/poseidon.hpp"

using namespace brelm_zavi;

namespace {

// The view borrows the string's bytes. A temporary passed in lives until the end of the full
// expression, which is enough for the calls below, but the span must not be stored beyond that.
std::span<const std::uint8_t> text(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

Hash32 filled(std::uint8_t b) {
  Hash32 h;
  h.fill(b);
  return h;
}

const Hash32 kPolicy = filled(0x42);

// The record stays fixed at 0x07 bytes, so another seed byte stands for another wallet with the
// same record.
DepositRootKey root(std::uint8_t seed_byte = 0x11) {
  return derive_deposit_root_key(std::vector<std::uint8_t>(64, seed_byte), filled(0x07));
}

}  // namespace

TEST(ZaviDepositKeys, HmacSha512MatchesRfc4231) {
  // RFC 4231 test cases 1, 2 and 6 (a 131-byte key, hashed first); the parts are concatenated as given.
  const auto k1 = std::vector<std::uint8_t>(20, 0x0b);
  EXPECT_EQ(platform::hex_encode(hmac_sha512_parts(k1, {text("Hi "), text("There")}).expose()),
            "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854");
  EXPECT_EQ(platform::hex_encode(hmac_sha512_parts(text("Jefe"), {text("what do ya want "), text("for nothing?")}).expose()),
            "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737");
  const auto k6 = std::vector<std::uint8_t>(131, 0xaa);
  EXPECT_EQ(platform::hex_encode(hmac_sha512_parts(k6, {text("Test Using Larger Than Block-Size Key - Hash Key First")}).expose()),
            "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598");
}

TEST(ZaviDepositKeys, RootKeyAndSecretFollowTheSchedule) {
  const std::vector<std::uint8_t> seed(64, 0x11);
  const Hash32 record = filled(0x07);
  // The explicit length of 26 keeps the closing zero byte: 25 visible characters plus one. Without
  // it the string would end at the zero and the HMAC input would be a byte short.
  const std::string label("Brelm/BTC/deposit-keys/v1\0", 26);
  const auto h = hmac_sha512_parts(seed, {text(label + std::string(record.begin(), record.end()) +
                                               std::string(kBitcoinGenesisDisplayHash.begin(), kBitcoinGenesisDisplayHash.end()))});
  const DepositRootKey r = derive_deposit_root_key(seed, record);
  EXPECT_TRUE(std::equal(r.expose().begin(), r.expose().end(), h.expose().begin()));
  EXPECT_EQ(platform::hex_encode(kBitcoinGenesisDisplayHash), "000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f");

  // Counter 0 takes part as four zero bytes.
  const std::uint8_t right[] = {'r', 'i', 'g', 'h', 't', 0};
  // The index enters as four little-endian bytes, so 5 is 05 00 00 00.
  const std::uint8_t index[] = {5, 0, 0, 0}, counter[] = {0, 0, 0, 0};
  // The order label, policy, index, counter is part of the schedule; the parts are joined without
  // separators, so swapping two of them gives another secret.
  const auto wide = hmac_sha512_parts(r.expose(), {right, kPolicy, index, counter});
  const auto secret = derive_deposit_secret(r, kPolicy, 5);
  ASSERT_TRUE(secret.ok());
  // The 64 HMAC bytes are reduced into the field, so the secret is a canonical encoding and the
  // checked parse below succeeds.
  EXPECT_EQ(secret->expose(), marso_curves::fp_wide_reduce(wide.expose()).to_bytes());

  // The public value is Poseidon(0x50425201, secret).
  const auto s = marso_curves::fp_from_repr_checked(secret->expose()).value;
  EXPECT_EQ(deposit_right_public(*secret).value(),
            vird2_poseidon::poseidon_hash<2>({marso_curves::Fp::from_u64(0x50425201), s}).to_bytes());
  // Zero is a canonical encoding and needs a refusal of its own, while 32 bytes of 0xFF exceed the
  // field order.
  EXPECT_EQ(deposit_right_public(DepositSecret(filled(0x00))).error().message(), "zero deposit-right secret");
  EXPECT_EQ(deposit_right_public(DepositSecret(filled(0xFF))).error().message(), "noncanonical deposit-right field");
}

TEST(ZaviDepositKeys, ReceiversRoundTripAtEveryIndexKind) {
  const DepositRootKey r = root();
  // Both ends of the 32-bit range are included. Unlike a BIP 32 account, an index may have its top
  // bit set.
  for (std::uint32_t index : {0u, 1u, 2u, 1000u, 0x8000'0000u, 0xFFFF'FFFFu}) {
    const auto receiver = deposit_receiver_at(r, kPolicy, index);
    ASSERT_TRUE(receiver.ok()) << receiver.error().message();
    auto found = recognize_deposit_receiver(r, kPolicy, *receiver);
    ASSERT_TRUE(found.ok()) << found.error().message();
    EXPECT_EQ(*found, std::optional<std::uint32_t>(index));
    // The tag is the FF1 ciphertext of index || "BRELMd1" under the index key.
    const std::uint8_t label[] = {'i', 'n', 'd', 'e', 'x', 0};
    const auto key = hmac_sha512_parts(r.expose(), {label, kPolicy});
    // The first 32 of the 64 HMAC bytes serve as the cipher key.
    auto cipher = platform::Ff1::create(std::span<const std::uint8_t, 32>(key.expose().data(), 32), 2).value();
    // Eleven bytes hold the four index bytes and the seven marker characters.
    std::array<std::uint8_t, 11> plain{};
    ASSERT_TRUE(cipher.decrypt_le_bits(std::span<const std::uint8_t>(receiver->data(), 11), plain).ok());
    EXPECT_EQ(std::string(plain.begin() + 4, plain.end()), "BRELMd1");
    // The index is little-endian: 1000 is stored as E8 03 00 00, which gives 232 + 768.
    EXPECT_EQ(std::uint32_t{plain[0]} | std::uint32_t{plain[1]} << 8 | std::uint32_t{plain[2]} << 16 |
                  std::uint32_t{plain[3]} << 24,
              index);
  }
  EXPECT_NE(deposit_receiver_at(r, kPolicy, 0).value(), deposit_receiver_at(r, kPolicy, 1).value());
}

TEST(ZaviDepositKeys, ForeignOrChangedReceiversAreNotRecognised) {
  const DepositRootKey r = root();
  const DepositReceiver mine = deposit_receiver_at(r, kPolicy, 77).value();
  const DepositReceiver other_wallet = deposit_receiver_at(root(0x22), kPolicy, 77).value();
  const DepositReceiver other_policy = deposit_receiver_at(r, filled(0x43), 77).value();
  DepositReceiver changed_value = mine;
  // Byte 42 is the last of the 32 value bytes that follow the 11-byte tag. The tag still decrypts
  // to index 77 with a good marker, so the refusal has to come from comparing the value.
  changed_value[42] ^= 0x01;
  DepositReceiver changed_tag = mine;
  // With one tag bit flipped, decryption gives unrelated plaintext, in which the marker is not
  // expected to appear.
  changed_tag[0] ^= 0x01;
  for (const DepositReceiver& foreign : {other_wallet, other_policy, changed_value, changed_tag}) {
    auto found = recognize_deposit_receiver(r, kPolicy, foreign);
    // A receiver that belongs to someone else is a successful result with an empty optional, not
    // an error, so callers must check both.
    ASSERT_TRUE(found.ok()) << found.error().message();
    EXPECT_FALSE(found->has_value());
  }
  // The same receiver is found under its own policy, which shows that the policy mismatch caused
  // the refusal above and not a malformed receiver.
  EXPECT_EQ(recognize_deposit_receiver(r, filled(0x43), other_policy).value(), std::optional<std::uint32_t>(77));
}
