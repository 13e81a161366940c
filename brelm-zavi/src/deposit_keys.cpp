/*
 * Derives deposit receivers from a seed and later recognizes them. Keyed hashes lead from the seed
 * to a root key, and from root, policy and index to a secret field element whose Poseidon hash is
 * the public half. A receiver is 43 bytes: an 11-byte encrypted index tag, then that 32-byte
 * public value. Recognition decrypts the tag to recover the index and rebuilds the public half for
 * comparison, so both directions must use the same root, policy and byte layout.
 */
#include "brelm_zavi/deposit_keys.hpp"

#include <algorithm>
#include <string_view>

#include "marso_curves/fields.hpp"
#include "platform/ff1.hpp"
#include "platform/panic.hpp"
#include "platform/sha256.hpp"
#include "vird2_poseidon/poseidon.hpp"

namespace brelm_zavi {
namespace {

using marso_curves::Fp;

// Each label is hashed with its terminating zero byte.
constexpr std::uint8_t kRootLabel[] = "Brelm/BTC/deposit-keys/v1";
constexpr std::uint8_t kIndexLabel[] = "index";
constexpr std::uint8_t kRightLabel[] = "right";
static_assert(sizeof(kRootLabel) == 26 && sizeof(kIndexLabel) == 6 && sizeof(kRightLabel) == 6);
constexpr std::string_view kIndexMagic = "BRELMd1";
constexpr std::size_t kBlock = 128;

namespace dfe = deposit_field_error;

// The cipher key depends on root and policy, so another pair decrypts a tag to unrelated bytes.
// The first 32 of 64 HMAC bytes form the key, and radix 2 treats the tag as 88 bits.
platform::Ff1 index_cipher(const DepositRootKey& root, const Hash32& policy_id) {
  const auto h = hmac_sha512_parts(root.expose(), {kIndexLabel, policy_id});
  const platform::SecretBytes<32> key(std::span<const std::uint8_t, 32>(h.expose().data(), 32));
  auto cipher = platform::Ff1::create(key.expose(), 2);
  BRELM_ASSERT(cipher.ok(), "AES-256 key and binary radix");
  return std::move(cipher).value();
}

}  // namespace

// Leading zeros come first, the reverse of the order in which the hash is computed. The bytes feed
// the root key, so reversing them would yield other keys.
const Hash32 kBitcoinGenesisDisplayHash = {0x00, 0x00, 0x00, 0x00, 0x00, 0x19, 0xd6, 0x68, 0x9c, 0x08, 0x5a,
                                           0xe1, 0x65, 0x83, 0x1e, 0x93, 0x4f, 0xf7, 0x63, 0xae, 0x46, 0xa2,
                                           0xa6, 0xc1, 0x72, 0xb3, 0xf1, 0xb6, 0x0a, 0x8c, 0xe2, 0x6f};

// HMAC-SHA-512 over the parts as one stream. Boundaries are not encoded, so "ab" then "c" gives
// the same result as "a" then "bc"; the callers here pass parts of fixed length.
platform::SecretBytes<64> hmac_sha512_parts(std::span<const std::uint8_t> key,
                                            std::initializer_list<std::span<const std::uint8_t>> parts) {
  platform::SecretBytes<kBlock> k;  // zero-padded key block
  if (key.size() > kBlock) {
    platform::Sha512 h;
    h.update(key);
    const platform::SecretBytes<64> d(h.finalize());
    std::copy(d.expose().begin(), d.expose().end(), k.expose_mut().begin());
  } else {
    std::copy(key.begin(), key.end(), k.expose_mut().begin());
  }
  platform::SecretBytes<kBlock> pad;
  for (std::size_t i = 0; i < kBlock; ++i) pad.expose_mut()[i] = k.expose()[i] ^ 0x36;
  platform::Sha512 inner;
  inner.update(pad.expose());
  for (auto p : parts) inner.update(p);
  const platform::SecretBytes<64> inner_digest(inner.finalize());
  // The buffer is reused, so the inner hash has to absorb the first pad before this.
  for (std::size_t i = 0; i < kBlock; ++i) pad.expose_mut()[i] = k.expose()[i] ^ 0x5c;
  platform::Sha512 outer;
  outer.update(pad.expose());
  outer.update(inner_digest.expose());
  return platform::SecretBytes<64>(outer.finalize());
}

DepositRootKey derive_deposit_root_key(std::span<const std::uint8_t> seed, const Hash32& policy_record_id) {
  const auto h = hmac_sha512_parts(seed, {kRootLabel, policy_record_id, kBitcoinGenesisDisplayHash});
  return DepositRootKey(std::span<const std::uint8_t, 32>(h.expose().data(), 32));
}

// Refuses encodings not below the field modulus, then zero; the validity test must come before the
// value is read.
platform::Result<Hash32, DepositFieldError> deposit_right_public(const DepositSecret& secret) {
  const auto s = marso_curves::fp_from_repr_checked(secret.expose());
  if (!s.has_value_vartime()) return platform::err(dfe::NoncanonicalField{});
  if (s.value.is_zero().to_bool_vartime()) return platform::err(dfe::ZeroSecret{});
  return vird2_poseidon::poseidon_hash<2>({Fp::from_u64(0x50425201), s.value}).to_bytes();
}

platform::Result<DepositSecret, DepositFieldError> derive_deposit_secret(const DepositRootKey& root, const Hash32& policy_id,
                                                                 std::uint32_t index) {
  const auto idx = le32(index);
  std::uint32_t counter = 0;
  do {
    const auto ctr = le32(counter);
    const auto h = hmac_sha512_parts(root.expose(), {kRightLabel, policy_id, idx, ctr});
    const DepositSecret secret(marso_curves::fp_wide_reduce(h.expose()).to_bytes());
    // A zero would be refused by deposit_right_public, so the next counter is tried. The counter
    // wraps to 0 after 2^32 attempts, which ends the loop with an error.
    if (!marso_curves::fp_from_repr_checked(secret.expose()).value.is_zero().to_bool_vartime()) return secret;
  } while (++counter != 0);
  return platform::err(dfe::NoNonzeroSecret{});
}

platform::Result<DepositReceiver, DepositFieldError> deposit_receiver_at(const DepositRootKey& root, const Hash32& policy_id,
                                                                 std::uint32_t index) {
  std::array<std::uint8_t, 11> plain{};
  const auto idx = le32(index);
  // The plaintext holds the little-endian index in bytes 0 to 3 and the 7-byte marker in 4 to 10:
  // index 258 starts 02 01 00 00.
  std::copy(idx.begin(), idx.end(), plain.begin());
  std::copy(kIndexMagic.begin(), kIndexMagic.end(), plain.begin() + 4);
  DepositReceiver r{};
  {
    auto cipher = index_cipher(root, policy_id);
    auto ok = cipher.encrypt_le_bits(plain, std::span<std::uint8_t>(r.data(), 11));
    BRELM_ASSERT(ok.ok(), "88-bit FF1 input");
  }
  auto secret = derive_deposit_secret(root, policy_id, index);
  if (!secret.ok()) return platform::err(secret.error());
  auto pub = deposit_right_public(*secret);
  if (!pub.ok()) return platform::err(pub.error());
  std::copy(pub->begin(), pub->end(), r.begin() + 11);
  return r;
}

// An empty optional means the receiver does not belong to this root and policy, a normal outcome;
// errors are kept for failed derivation.
platform::Result<std::optional<std::uint32_t>, DepositFieldError> recognize_deposit_receiver(const DepositRootKey& root,
                                                                                      const Hash32& policy_id,
                                                                                      const DepositReceiver& receiver) {
  using R = platform::Result<std::optional<std::uint32_t>, DepositFieldError>;
  std::array<std::uint8_t, 11> plain{};
  {
    auto cipher = index_cipher(root, policy_id);
    auto ok = cipher.decrypt_le_bits(std::span<const std::uint8_t>(receiver.data(), 11), plain);
    BRELM_ASSERT(ok.ok(), "88-bit FF1 input");
  }
  // A foreign tag fails here, before any secret is derived.
  if (!std::equal(kIndexMagic.begin(), kIndexMagic.end(), plain.begin() + 4)) return R(std::optional<std::uint32_t>{});
  const std::uint32_t index = std::uint32_t{plain[0]} | std::uint32_t{plain[1]} << 8 | std::uint32_t{plain[2]} << 16 |
                              std::uint32_t{plain[3]} << 24;
  auto secret = derive_deposit_secret(root, policy_id, index);
  if (!secret.ok()) return platform::err(secret.error());
  auto pub = deposit_right_public(*secret);
  if (!pub.ok()) return platform::err(pub.error());
  // A matching tag proves nothing about the other 32 bytes, so a genuine tag joined to a different
  // public value is turned away here.
  if (!std::equal(pub->begin(), pub->end(), receiver.begin() + 11)) return R(std::optional<std::uint32_t>{});
  return R(std::optional<std::uint32_t>{index});
}

}  // namespace brelm_zavi
