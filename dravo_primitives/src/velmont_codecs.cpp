/*
 * Reads one v4 velmont spend in its fixed field order, decoding each group element, field element
 * and key as it arrives, and stops at the first failure.
 */
#include "dravo_primitives/velmont_codecs.hpp"

namespace dravo_primitives {

tesmara::IoResult<VelmontSpendDescriptionV4> read_velmont_spend_v4(tesmara::ByteReader& r) {
  // One buffer is reused for cv, anchor and rk, so each must be decoded before the next read
  // overwrites it.
  tesmara::Bytes32 b;
  BRELM_TRY_VOID(r.read_exact(b));
  const auto cv = velmont_crypto::velmont_value_commitment_from_bytes(b);
  if (!cv) return platform::err(tesmara::IoError::invalid_input("invalid cv"));
  BRELM_TRY_VOID(r.read_exact(b));
  const auto anchor = ternak::ternak_base_from_bytes(std::span<const std::uint8_t, 32>(b));
  if (!anchor) return platform::err(tesmara::IoError::invalid_input("base value not a valid field element"));
  velmont_crypto::Nullifier nullifier;
  BRELM_TRY_VOID(r.read_exact(nullifier.bytes));
  BRELM_TRY_VOID(r.read_exact(b));
  auto rk = reddsa::redternak::SpendAuthVerificationKey::from_bytes(b);
  // A bad key is reported as invalid_data, whereas a bad cv or anchor is invalid_input; callers
  // can see the difference.
  if (!rk.ok()) return platform::err(tesmara::IoError::invalid_data("verification key is invalid"));
  velmont_crypto::ProofBytes proof{};
  BRELM_TRY_VOID(r.read_exact(proof));
  std::array<std::uint8_t, 64> sig;
  BRELM_TRY_VOID(r.read_exact(sig));
  return VelmontSpendDescriptionV4{*cv, *anchor, nullifier, std::move(rk).value(), proof, reddsa::Signature::from_bytes(sig)};
}

}  // namespace dravo_primitives
