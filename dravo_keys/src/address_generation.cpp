/*
 * Derives addresses from a unified incoming viewing key. The core is unified_address_at_index,
 * which turns the request into one requirement per receiver, derives the receivers at one index
 * and fails if a required one cannot be had. find_unified_address repeats it over rising indexes,
 * and unified_address_at_transparent_index pairs its result with the transparent address of the
 * same index. ScopedTransparentAddresses walks a range of child indexes, using that pair for the
 * external scope and deriving from the account key for the internal and ephemeral scopes.
 */
#include "dravo_keys/address_generation.hpp"

#include <algorithm>

#include "platform/hex.hpp"

namespace dravo_keys {

using platform::err;
using GK = AddressGenerationError::Kind;
using R = ReceiverRequirement;
namespace dt = dravo_transparent;

namespace {

std::string index_text(const DiversifierIndex& d) {
  // Shown as the 88-bit number when it fits in 64 bits, else as its little-endian bytes in hex.
  if (std::all_of(d.bytes.begin() + 8, d.bytes.end(), [](std::uint8_t b) { return b == 0; })) {
    std::uint64_t v = 0;
    // Goes from byte 7 down to byte 0, so byte 0 ends up least significant: bytes 5, 1 and then
    // zeros give 1 * 256 + 5 = 261.
    for (int k = 7; k >= 0; --k) v = (v << 8) | d.bytes[k];
    return std::to_string(v);
  }
  return "0x" + platform::hex_encode(d.bytes);
}

// Leaves value and bip32 at their defaults, so the kinds whose message shows one of them are built
// in full where they arise.
AddressGenerationError gen_error(GK k, const DiversifierIndex& j = {}) { return AddressGenerationError{k, j, 0, {}}; }

// The pools have index types of their own. Copying the bytes unchanged makes one index mean the
// same position in each pool, which is what ties the receivers of an address together.
velmont_crypto::DiversifierIndex to_velmont(const DiversifierIndex& j) {
  velmont_crypto::DiversifierIndex v;
  v.bytes = j.bytes;
  return v;
}
tesmara::DiversifierIndex to_tesmara(const DiversifierIndex& j) {
  tesmara::DiversifierIndex t;
  t.bytes = j.bytes;
  return t;
}

// A key without a transparent part and a failed public key derivation both give no address. The
// caller decides from the requirement whether that is an error.
std::optional<TransparentAddress> transparent_at(const UnifiedIncomingViewingKey& key, NonHardenedChildIndex i) {
  if (const auto* p = std::get_if<dt::TransparentIncomingViewingKey>(&key.transparent)) {
    auto a = dt::transparent_address_from_pubkey(*p, i);
    if (!a.ok()) return std::nullopt;
    return a.value();
  }
  if (const auto* m = std::get_if<dt::MultisigIncomingViewingKey>(&key.transparent)) return dt::multisig_address_at(*m, i);
  return std::nullopt;
}

}  // namespace

ReceiverRequirements new_receiver_requirements(R tesmara, R velmont, R p2pkh) {
  // Requiring P2PKH does not make up for omitting both shielded pools. The transparent-only case
  // in unified_address_at_index fills the struct directly and so does not pass through this check.
  if (tesmara == R::Omit && velmont == R::Omit) platform::panic("At least one shielded receiver must be allowed.");
  return ReceiverRequirements{tesmara, velmont, p2pkh};
}

std::string AddressGenerationError::message() const {
  switch (kind) {
    case GK::InvalidTransparentChildIndex:
      return "Child index " + index_text(index) + " does not generate a valid transparent receiver";
    case GK::UnsupportedTransparentKeyScope:
      // The mask clears the top bit, keeping the number in the 31-bit range before custom's result
      // is dereferenced.
      return "Key scope " + dt::TransparentKeyScope::custom(value & 0x7FFFFFFF)->debug() +
             " is not supported for key derivation";
    case GK::TransparentDerivationFailed: return std::string(bip32.message());
    case GK::InvalidVelmontDiversifierIndex:
      return "Child index " + index_text(index) + " does not generate a valid Velmont receiver";
    case GK::DiversifierSpaceExhausted: return "Exhausted the space of diversifier indices without finding an address.";
    case GK::ReceiverTypeNotSupported:
      return "Unified Address generation does not yet support receivers of type " + std::to_string(value) + ".";
    case GK::KeyNotAvailable:
      return "The Unified Viewing Key does not contain a key for typecode " + std::to_string(value) + ".";
    case GK::NoSatisfiableReceiver:
      return "The address request permits no receiver that this Unified Viewing Key can provide.";
  }
  return "";
}

// Works in three steps: settle the requirements, check the index against them, then derive.
// Require turns a missing receiver into an error, Allow leaves it out, and Omit skips the
// derivation even if the key is there.
platform::Result<UnifiedAddress, AddressGenerationError> unified_address_at_index(const UnifiedIncomingViewingKey& key,
                                                                                 const DiversifierIndex& j,
                                                                                 const UnifiedAddressRequest& request) {
  const bool has_t = key.has_transparent();
  const bool has_shielded = key.tesmara || key.velmont;
  ReceiverRequirements req{};
  if (std::holds_alternative<AllAvailableKeys>(request)) {
    // Pools with a key become Require, not Allow, so an index that does not suit one of them is an
    // error instead of an address with fewer receivers.
    req.tesmara = key.tesmara ? R::Require : R::Omit;
    req.velmont = key.velmont ? R::Require : R::Omit;
    if (!has_t) {
      if (!has_shielded) return err(gen_error(GK::NoSatisfiableReceiver));
      req.p2pkh = R::Omit;
    } else if (has_shielded) {
      req.p2pkh = R::Require;
    } else {
      // A transparent-only address would drop the key's other, uninterpreted items.
      if (!key.unknown_data.empty() || !key.uninterpreted_typecodes.empty())
        return err(gen_error(GK::NoSatisfiableReceiver));
      req = {R::Omit, R::Omit, R::Require};
    }
  } else {
    req = std::get<ReceiverRequirements>(request);
    // A required pool without a key fails whatever the index, so this is settled before anything
    // is derived.
    if ((req.tesmara == R::Require && !key.tesmara) || (req.velmont == R::Require && !key.velmont) ||
        (req.p2pkh == R::Require && !has_t))
      return err(gen_error(GK::NoSatisfiableReceiver));
  }

  const auto child = drp32::diversifier_index_to_child_index(j);
  // Comes before the shielded receivers, so a required P2PKH without a child index is reported
  // ahead of an invalid Velmont diversifier. find_unified_address stops on this error, whereas it
  // would step past the other.
  if (req.p2pkh == R::Require && has_t && !child) return err(gen_error(GK::InvalidTransparentChildIndex, j));

  UnifiedAddress ua;
  if (req.tesmara != R::Omit && key.tesmara) ua.tesmara = key.tesmara->address_at(to_tesmara(j));
  if (req.velmont != R::Omit && key.velmont) {
    ua.velmont = velmont_crypto::velmont_ivk_address_at(key.velmont->dk, key.velmont->ivk, to_velmont(j));
    // This is the one error kind that find_unified_address answers by trying the next index. Under
    // Allow the address goes on without a Velmont receiver.
    if (!ua.velmont && req.velmont == R::Require) return err(gen_error(GK::InvalidVelmontDiversifierIndex, j));
  }
  if (req.p2pkh != R::Omit && has_t) {
    if (child) ua.transparent = transparent_at(key, *child);
    if (!ua.transparent && req.p2pkh == R::Require) return err(gen_error(GK::InvalidTransparentChildIndex, j));
  }
  // Allowed receivers may all have dropped out. With Velmont as Allow and the others as Omit, an
  // index with no valid Velmont diversifier ends here.
  if (!ua.tesmara && !ua.velmont && !ua.transparent) return err(gen_error(GK::NoSatisfiableReceiver));
  // The address takes over the expiry of the key it was derived from.
  ua.expiry_height = key.expiry_height;
  ua.expiry_time = key.expiry_time;
  return ua;
}

// Serves single-key transparent parts; a multisig part gets KeyNotAvailable with typecode 0, the
// P2PKH one. The transparent address is derived apart from the unified one because the request may
// omit P2PKH, and the caller still receives it. For the same reason, a failed transparent
// derivation is an error even under such a request.
platform::Result<std::pair<UnifiedAddress, TransparentAddress>, AddressGenerationError>
unified_address_at_transparent_index(const UnifiedIncomingViewingKey& key, const UnifiedAddressRequest& request,
                                     NonHardenedChildIndex i) {
  const auto* p = std::get_if<dt::TransparentIncomingViewingKey>(&key.transparent);
  if (!p) return err(AddressGenerationError{GK::KeyNotAvailable, {}, 0, {}});
  const auto j = drp32::diversifier_index_from(i);
  auto t = dt::transparent_address_from_pubkey(*p, i);
  if (!t.ok()) return err(gen_error(GK::InvalidTransparentChildIndex, j));
  auto ua = unified_address_at_index(key, j, request);
  if (!ua.ok()) return err(ua.error());
  return std::pair{std::move(ua).value(), t.value()};
}

// The given index is tried first, and the index that worked is returned with the address. Starting
// at 7, if the Velmont diversifiers of 7 and 8 are invalid and 9 succeeds, the result carries 9.
platform::Result<std::pair<UnifiedAddress, DiversifierIndex>, AddressGenerationError> find_unified_address(
    const UnifiedIncomingViewingKey& key, DiversifierIndex j, const UnifiedAddressRequest& request) {
  while (true) {
    auto ua = unified_address_at_index(key, j, request);
    if (ua.ok()) return std::pair{std::move(ua).value(), j};
    if (ua.error().kind != GK::InvalidVelmontDiversifierIndex) return err(ua.error());
    if (!j.increment()) return err(gen_error(GK::DiversifierSpaceExhausted));
  }
}

// The account key and the viewing key are held by reference and must outlive the walk. The end is
// cut to kMax + 1, computed in 64 bits: an end of 0xFFFFFFFF becomes 2^31, so the last index used
// is 2^31 - 1.
ScopedTransparentAddresses::ScopedTransparentAddresses(const dt::TransparentAccountPubKey& account,
                                                       const UnifiedIncomingViewingKey& uivk,
                                                       UnifiedAddressRequest request, dt::TransparentKeyScope scope,
                                                       std::uint32_t begin, std::uint32_t end)
    : account_(account),
      uivk_(uivk),
      request_(std::move(request)),
      scope_(scope),
      next_(begin),
      end_(std::min<std::uint64_t>(end, std::uint64_t{NonHardenedChildIndex::kMax} + 1)) {}

std::optional<std::pair<NonHardenedChildIndex, platform::Result<ScopedAddress, AddressGenerationError>>>
ScopedTransparentAddresses::next_scoped_transparent_address() {
  using Step = platform::Result<ScopedAddress, AddressGenerationError>;
  if (next_ >= end_) return std::nullopt;
  // The position moves on before the derivation, so an error at one index does not end the walk:
  // the next call continues with the following index. An empty range gives nothing from the first
  // call.
  const auto index = NonHardenedChildIndex::from_u32(static_cast<std::uint32_t>(next_++));
  auto step = [&]() -> Step {
    if (scope_ == dt::TransparentKeyScope::EXTERNAL) {
      auto r = unified_address_at_transparent_index(uivk_, request_, index);
      if (!r.ok()) return err(r.error());
      // The pair holds the unified address first and the transparent one second, the reverse of
      // ScopedAddress.
      return ScopedAddress{r.value().second, std::move(r.value().first)};
    }
    // Other scopes get this error at each index of the range, not an early end of the walk.
    if (scope_ != dt::TransparentKeyScope::INTERNAL && scope_ != dt::TransparentKeyScope::EPHEMERAL)
      return err(AddressGenerationError{GK::UnsupportedTransparentKeyScope, {}, scope_.value(), {}});
    auto ivk = dt::derive_transparent_scope_ivk(account_, scope_);
    if (!ivk.ok()) return err(AddressGenerationError{GK::TransparentDerivationFailed, {}, 0, ivk.error()});
    auto a = dt::transparent_address_from_pubkey(ivk.value(), index);
    // Here a failing index carries the BIP 32 error, while the external branch reports
    // InvalidTransparentChildIndex for it.
    if (!a.ok()) return err(AddressGenerationError{GK::TransparentDerivationFailed, {}, 0, a.error()});
    return ScopedAddress{a.value(), std::nullopt};
  };
  return std::pair{index, step()};
}

}  // namespace dravo_keys
