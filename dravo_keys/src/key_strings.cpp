/*
 * Reads, writes and Bech32-encodes Velmont extended spending and viewing keys, which share one
 * 169-byte layout. Reading checks the 41-byte header first, then the key material, then the total
 * length, so the error returned depends on that order. Writing fills the same offsets and passes
 * the bytes to the Bech32 encoder under a prefix chosen by network. Text is decoded separately:
 * decode_key_payload checks only the encoding and the prefix, and its bytes still have to go
 * through one of the readers.
 */
#include "dravo_keys/key_strings.hpp"

#include <algorithm>

#include "groth16/params.hpp"
#include "platform/bech32.hpp"
#include "platform/secret.hpp"
#include "platform/secure.hpp"

namespace dravo_keys {

using platform::err;
using RK = KeyReadError::Kind;

namespace {
// 41 header bytes, 96 key bytes and 32 dk bytes.
constexpr std::size_t kExtendedKeyLength = 169;
const char* kShort = "failed to fill whole buffer";

// Whatever is neither Main nor Test gets the regtest string.
std::string_view pick(NetworkType n, std::string_view main, std::string_view test, std::string_view regtest) {
  return n == NetworkType::Main ? main : n == NetworkType::Test ? test : regtest;
}

// Depth, tag, child index and chain code, with the child-index rule checked before the rest's length.
struct Header {
  std::uint8_t depth;
  velmont_crypto::FvkTag tag;
  velmont_crypto::ChildIndex child;
  velmont_crypto::ChainCode chain;
};

platform::Result<Header, KeyReadError> read_header(std::span<const std::uint8_t> b) {
  // 9 bytes cover depth (1), tag (4) and child index (4), just enough to judge the index.
  if (b.size() < 9) return err(KeyReadError{RK::UnexpectedEof, kShort});
  Header h{b[0], {b[1], b[2], b[3], b[4]}, {}, {}};
  // The index is stored little-endian; put_header writes it in the same order.
  const std::uint32_t index = std::uint32_t{b[5]} | std::uint32_t{b[6]} << 8 | std::uint32_t{b[7]} << 16 |
                              std::uint32_t{b[8]} << 24;
  // A key at depth 0 must have index 0, and a deeper key must have the hardened flag set. Depth 0
  // with index 1 is refused, and so is depth 3 with index 1.
  const bool ok = h.depth == 0 ? index == 0 : (index & velmont_crypto::kHardened) != 0;
  if (!ok) return err(KeyReadError{RK::InvalidData, "Unsupported child index in encoding"});
  h.child = h.depth == 0 ? velmont_crypto::ChildIndex::master_key() : velmont_crypto::ChildIndex::index(index);
  // The chain code fills bytes 9 to 40. Because this comes after the index check, a 20-byte input
  // with a bad index reports InvalidData and not UnexpectedEof.
  if (b.size() < 41) return err(KeyReadError{RK::UnexpectedEof, kShort});
  std::copy(b.begin() + 9, b.begin() + 41, h.chain.bytes.begin());
  return h;
}

// depth || tag || child index || chain code || key (96) || dk: both extended keys are 169 bytes, built in
// place in wiped storage (a growing vector would leave unwiped copies of the chain code and keys).
using ExtendedKeyBytes = platform::SecretBytes<169>;
// 41 is 1 + 4 + 4 + 32, and 137 is 41 + 96; the 32 dk bytes then end at 169. The readers use the
// same offsets as plain numbers, so a layout change must reach them too.
constexpr std::size_t kKeyOffset = 41, kDkOffset = 137;

// Fills bytes 0 to 40 and leaves the rest to the caller, which must still write the key at
// kKeyOffset and dk at kDkOffset.
void put_header(ExtendedKeyBytes& out, std::uint8_t depth, const velmont_crypto::FvkTag& tag,
                const velmont_crypto::ChildIndex& child, const velmont_crypto::ChainCode& chain) {
  std::uint8_t* p = out.data();
  p[0] = depth;
  std::copy(tag.begin(), tag.end(), p + 1);
  const std::uint32_t i = child.encoded();
  for (int k = 0; k < 4; ++k) p[5 + k] = static_cast<std::uint8_t>(i >> (8 * k));
  std::copy(chain.bytes.begin(), chain.bytes.end(), p + 9);
}

// Keeps the message but narrows the kind: whatever is not UnexpectedEof becomes InvalidData.
KeyReadError io_error(const velmont_crypto::ReadError& e) {
  return KeyReadError{e.kind == velmont_crypto::ReadError::Kind::UnexpectedEof ? RK::UnexpectedEof : RK::InvalidData,
                      e.message};
}

std::string encode_extended(std::string_view hrp, const ExtendedKeyBytes& bytes) {
  return platform::bech32_encode(hrp, bytes.span(), platform::Bech32Variant::Bech32);
}
}  // namespace

std::string_view velmont_extended_spending_key_hrp(NetworkType n) {
  return pick(n, "secret-extended-key-main", "secret-extended-key-test", "secret-extended-key-regtest");
}
std::string_view velmont_extended_full_viewing_key_hrp(NetworkType n) {
  return pick(n, "zxviews", "zxviewtestvelmont", "zxviewregtestvelmont");
}
std::string_view velmont_payment_address_hrp(NetworkType n) { return pick(n, "zs", "brelmvelmont", "zregtestvelmont"); }

platform::Result<velmont_crypto::ExtendedSpendingKey, KeyReadError> read_extended_spending_key(
    std::span<const std::uint8_t> b) {
  auto h = read_header(b);
  if (!h.ok()) return err(h.error());
  // A good header proves that at least 41 bytes are present, so this subspan stays in range; it
  // may be empty, in which case the key read has to report the shortage.
  velmont_crypto::ByteReader reader(b.subspan(41));
  auto expsk = velmont_crypto::velmont_expanded_key_read(reader);
  if (!expsk.ok()) return err(io_error(expsk.error()));
  // Comes after the key read, so an input that is both truncated and malformed in its key part
  // reports the key error. Only a shortfall is an error: bytes beyond 169 are ignored.
  if (b.size() < kExtendedKeyLength) return err(KeyReadError{RK::UnexpectedEof, kShort});
  // Header and body are checked; assembling the key leaves only its internal derivation to fail.
  auto key = velmont_crypto::velmont_extsk_from_bytes(b.first(kExtendedKeyLength));
  if (!key.ok()) return err(KeyReadError{RK::InvalidData, "ivk is zero"});
  return std::move(key).value();
}

platform::Result<velmont_crypto::ExtendedFullViewingKey, KeyReadError> read_extended_full_viewing_key(
    std::span<const std::uint8_t> b) {
  auto h = read_header(b);
  if (!h.ok()) return err(h.error());
  // Gets everything after the header, since the total length has not been checked yet.
  auto fvk = velmont_crypto::velmont_fvk_from_bytes(b.subspan(41));
  if (!fvk.ok()) return err(io_error(fvk.error()));
  if (b.size() < kExtendedKeyLength) return err(KeyReadError{RK::UnexpectedEof, kShort});
  velmont_crypto::DiversifierKey dk;
  // Within range only because of the length check above.
  std::copy(b.begin() + 137, b.begin() + 169, dk.bytes.begin());
  velmont_crypto::ExtendedFullViewingKey key{h.value().depth, h.value().tag, h.value().child, h.value().chain,
                                             fvk.value(), dk};
  // Runs on the finished key, so a key whose internal derivation fails is never returned.
  if (!velmont_crypto::velmont_fvk_derive_internal(key.fvk, key.dk))
    return err(KeyReadError{RK::InvalidData, "internal ivk is zero"});
  return key;
}

// Inverse of read_extended_full_viewing_key for the 169 bytes. The buffer is assembled in wiped
// storage, but the result is a plain array that the caller must look after.
std::array<std::uint8_t, 169> write_extended_full_viewing_key(const velmont_crypto::ExtendedFullViewingKey& key) {
  ExtendedKeyBytes v;
  put_header(v, key.depth, key.parent_fvk_tag, key.child_index, key.chain_code);
  // Holds the serialized key in wiped storage while it is copied into place.
  const platform::SecretBytes<96> fvk(velmont_crypto::velmont_fvk_to_bytes(key.fvk));
  std::copy(fvk.data(), fvk.data() + 96, v.data() + kKeyOffset);
  std::copy(key.dk.bytes.begin(), key.dk.bytes.end(), v.data() + kDkOffset);
  return v.expose();
}

// For ReadError the text is fixed, so details kept in the other fields do not show up in the
// message. The return after the switch covers a kind outside the listed values.
std::string KeyDecodingError::message() const {
  switch (kind) {
    case Kind::Bech32: return text;
    case Kind::InvalidHrp: return "Incorrect HRP encoding: " + text;
    case Kind::ReadError: return "Failed to decode key from its binary representation.";
    case Kind::HrpMismatch:
      return "Key was encoded for a different network: expected " + expected + ", got " + actual + ".";
  }
  return text;
}

std::string bech32_encode_payload(std::string_view hrp, const velmont_crypto::PaymentAddress& address) {
  return platform::bech32_encode(hrp, velmont_crypto::velmont_payment_address_to_bytes(address),
                                 platform::Bech32Variant::Bech32);
}

// Same layout as the viewing key, with the expanded spending key in the 96-byte slot; only the
// prefix tells the two encodings apart.
std::string encode_extended_spending_key(std::string_view hrp, const velmont_crypto::ExtendedSpendingKey& key) {
  ExtendedKeyBytes v;
  put_header(v, key.depth(), key.parent_fvk_tag(), key.child_index(), key.chain_code());
  const platform::SecretBytes<96> expsk(velmont_crypto::velmont_expanded_key_to_bytes(key.expsk()));
  std::copy(expsk.data(), expsk.data() + 96, v.data() + kKeyOffset);
  std::copy(key.dk().bytes.begin(), key.dk().bytes.end(), v.data() + kDkOffset);
  return encode_extended(hrp, v);
}

std::string encode_extended_full_viewing_key(std::string_view hrp, const velmont_crypto::ExtendedFullViewingKey& key) {
  return encode_extended(hrp, ExtendedKeyBytes(write_extended_full_viewing_key(key)));
}

platform::Result<platform::Bech32Decoded, KeyDecodingError> decode_key_payload(std::string_view expected_hrp,
                                                                                 std::string_view text) {
  using DK = KeyDecodingError::Kind;
  // The long decoder is needed because standard Bech32 stops at 90 characters, while 169 bytes
  // alone take 271 characters (1352 bits in groups of 5, rounded up).
  auto d = platform::bech32_decode_long(text, platform::Bech32Variant::Bech32);
  if (!d.ok()) {
    // InvalidHrp means the prefix itself is malformed; a well-formed prefix of another network or
    // key type is reported as HrpMismatch below.
    const bool hrp = d.error().kind == platform::Bech32Error::Kind::InvalidHrp;
    return err(KeyDecodingError{hrp ? DK::InvalidHrp : DK::Bech32, d.error().message(), {}, {}});
  }
  if (d.value().hrp != expected_hrp)
    return err(KeyDecodingError{DK::HrpMismatch, {}, std::string(expected_hrp), d.value().hrp});
  return std::move(d).value();
}

}  // namespace dravo_keys
