#pragma once
// Unified addresses of an account's incoming viewing key at an 88-bit diversifier index, under a request
// saying which receivers an address must, may or must not carry; and the walk of transparent addresses
// of one key scope.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "dravo_keys/address.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "drp32/drp32.hpp"

namespace dravo_keys {

using drp32::DiversifierIndex;
using drp32::NonHardenedChildIndex;

enum class ReceiverRequirement : std::uint8_t { Require = 0, Allow = 1, Omit = 2 };

struct ReceiverRequirements {
  ReceiverRequirement tesmara, velmont, p2pkh;
};
// Panics with "At least one shielded receiver must be allowed." when both shielded pools are Omit.
ReceiverRequirements new_receiver_requirements(ReceiverRequirement tesmara, ReceiverRequirement velmont,
                                               ReceiverRequirement p2pkh);

struct AllAvailableKeys {};
using UnifiedAddressRequest = std::variant<AllAvailableKeys, ReceiverRequirements>;

struct AddressGenerationError {
  enum class Kind : std::uint8_t {
    InvalidTransparentChildIndex,
    UnsupportedTransparentKeyScope,
    TransparentDerivationFailed,
    InvalidVelmontDiversifierIndex,
    DiversifierSpaceExhausted,
    ReceiverTypeNotSupported,
    KeyNotAvailable,
    NoSatisfiableReceiver,
  };
  Kind kind = Kind::NoSatisfiableReceiver;
  DiversifierIndex index{};      // the two index variants
  std::uint32_t value = 0;       // key scope or typecode
  platform::Bip32Error bip32{};  // TransparentDerivationFailed
  std::string message() const;
};

[[nodiscard]] platform::Result<UnifiedAddress, AddressGenerationError> unified_address_at_index(
    const UnifiedIncomingViewingKey& key, const DiversifierIndex& j, const UnifiedAddressRequest& request);
[[nodiscard]] platform::Result<std::pair<UnifiedAddress, TransparentAddress>, AddressGenerationError>
unified_address_at_transparent_index(const UnifiedIncomingViewingKey& key, const UnifiedAddressRequest& request,
                                     NonHardenedChildIndex i);
// The first index at or after j whose Velmont diversifier is valid.
[[nodiscard]] platform::Result<std::pair<UnifiedAddress, DiversifierIndex>, AddressGenerationError> find_unified_address(
    const UnifiedIncomingViewingKey& key, DiversifierIndex j, const UnifiedAddressRequest& request);

// One step of a scoped transparent walk: the index and its P2PKH address (with the unified address of
// the same index for the external scope), or the error at that index.
struct ScopedAddress {
  TransparentAddress transparent;
  std::optional<UnifiedAddress> unified;  // external scope only
};

// Walks the non-hardened indexes [begin, end) of one scope; never passes 2^31 - 1. Scope keys are
// derived again at every step.
class ScopedTransparentAddresses {
 public:
  ScopedTransparentAddresses(const dravo_transparent::TransparentAccountPubKey& account,
                             const UnifiedIncomingViewingKey& uivk, UnifiedAddressRequest request,
                             dravo_transparent::TransparentKeyScope scope, std::uint32_t begin, std::uint32_t end);
  // None at the end of the range.
  std::optional<std::pair<NonHardenedChildIndex, platform::Result<ScopedAddress, AddressGenerationError>>>
  next_scoped_transparent_address();

 private:
  const dravo_transparent::TransparentAccountPubKey& account_;
  const UnifiedIncomingViewingKey& uivk_;
  UnifiedAddressRequest request_;
  dravo_transparent::TransparentKeyScope scope_;
  std::uint64_t next_, end_;
};

}  // namespace dravo_keys
