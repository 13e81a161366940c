/*
 * Stateless helpers that validate operation ids, compare a password or a seed with a stored
 * 32-byte value, and serialize an optional transparent part to bytes. Both comparisons go through
 * platform::ct_equal instead of an ordinary equality test. The serializer is built from the small
 * integer writers in the anonymous namespace and hands its bytes to the caller only once
 * everything has been encoded.
 */
#include "age/wallet_helpers.hpp"

#include "age_core/primitives.hpp"
#include "dravo_encoding/compact_size.hpp"
#include "drp32/drp32.hpp"
#include "platform/secure.hpp"
#include "platform/uuid.hpp"

namespace age {

namespace {

age_core::IoStatus compact(std::vector<std::uint8_t>& out, std::uint64_t value) {
  if (auto r = dravo_encoding::write_compact_size(out, value); !r.ok())
    return platform::err(age_core::IoError(age_core::IoErrorKind::InvalidInput, "CompactSize too large"));
  return {};
}

// Taking the bytes by shift puts the lowest one first whatever the host's byte order: 0x01020304
// is appended as 04 03 02 01.
void le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void le64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

platform::Result<std::string, InvalidOperationId> parse_operation_id(std::string_view text) {
  constexpr std::string_view kPrefix = "opid-";
  // The prefix is checked before the UUID part, so substr(5) cannot run past the end and throw.
  // For the bare text "opid-" the UUID parser gets an empty string.
  if (text.size() < kPrefix.size() || text.substr(0, kPrefix.size()) != kPrefix || !platform::parse_uuid(text.substr(kPrefix.size())))
    return platform::err(InvalidOperationId{});
  return std::string(text);
}

bool verify_rpc_password(std::string_view password, std::string_view salt, std::span<const std::uint8_t, 32> hash) {
  // The salt goes in first and the password second; swapping them yields a different MAC, and
  // existing hashes would no longer match.
  auto mac = age_core::hmac_sha256(std::span(reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size()),
                                   std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()));
  const bool equal = platform::ct_equal(mac.data(), hash.data(), mac.size());
  platform::secure_wipe(mac.data(), mac.size());
  return equal;
}

bool seed_matches_fingerprint(std::span<const std::uint8_t> seed, std::span<const std::uint8_t, 32> expected) {
  const auto fp = drp32::seed_fingerprint_from_seed(seed);
  if (!fp) return false;
  return platform::ct_equal(fp->bytes.data(), expected.data(), expected.size());
}

// Encodes into a local buffer, so a failing compact() returns with out exactly as the caller
// passed it.
age_core::IoStatus write_transparent_bundle(const std::optional<TransparentPart>& part, std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> buf;
  if (!part) {
    // An absent part becomes a zero input count and a zero output count, the same two bytes that a
    // present part with two empty lists produces.
    buf = {0, 0};
  } else {
    if (auto r = compact(buf, part->inputs.size()); !r.ok()) return r;
    for (const auto& in : part->inputs) {
      buf.insert(buf.end(), in.prev_txid.begin(), in.prev_txid.end());
      le32(buf, in.prev_index);
      if (auto r = compact(buf, in.script_sig.size()); !r.ok()) return r;
      buf.insert(buf.end(), in.script_sig.begin(), in.script_sig.end());
      le32(buf, in.sequence);
    }
    if (auto r = compact(buf, part->outputs.size()); !r.ok()) return r;
    for (const auto& o : part->outputs) {
      le64(buf, o.value);
      if (auto r = compact(buf, o.script_pubkey.size()); !r.ok()) return r;
      buf.insert(buf.end(), o.script_pubkey.begin(), o.script_pubkey.end());
    }
  }
  out.insert(out.end(), buf.begin(), buf.end());
  return {};
}

}  // namespace age
