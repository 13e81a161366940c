/*
 * Decodes stored viewing keys and turns key library errors into migration errors for the address
 * migrations. A stored key that does not parse is reported as corrupted data, and a failed address
 * generation keeps its kind and details as text.
 */
#include "wallet/init/migrations/support/m3_keys.hpp"

#include <algorithm>

namespace dravo_client_sqlite::wallet::init::migrations::m3 {

namespace {
// Writes the bytes in stored order as decimal numbers, so an index whose first byte is 5 starts
// "DiversifierIndex([5, ".
std::string index_debug(const drp32::DiversifierIndex& d) {
  std::string out = "DiversifierIndex([";
  for (std::size_t i = 0; i < d.bytes.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(d.bytes[i]);
  }
  return out + "])";
}
}  // namespace

std::string address_generation_debug(const dravo_keys::AddressGenerationError& e) {
  using K = dravo_keys::AddressGenerationError::Kind;
  // Each case reads only the error field that belongs to its kind. There is no default, so
  // compilers that check switches over enums can point out a newly added kind; "Unknown" is
  // reached only by a value without a case.
  switch (e.kind) {
    case K::InvalidTransparentChildIndex: return "InvalidTransparentChildIndex(" + index_debug(e.index) + ")";
    case K::UnsupportedTransparentKeyScope: return "UnsupportedTransparentKeyScope(" + std::to_string(e.value) + ")";
    case K::TransparentDerivationFailed: return "TransparentDerivationFailed(" + std::string(e.bip32.message()) + ")";
    case K::InvalidVelmontDiversifierIndex: return "InvalidVelmontDiversifierIndex(" + index_debug(e.index) + ")";
    case K::DiversifierSpaceExhausted: return "DiversifierSpaceExhausted";
    case K::ReceiverTypeNotSupported: return "ReceiverTypeNotSupported(" + std::to_string(e.value) + ")";
    case K::KeyNotAvailable: return "KeyNotAvailable(" + std::to_string(e.value) + ")";
    case K::NoSatisfiableReceiver: return "NoSatisfiableReceiver";
  }
  return "Unknown";
}

MigrationError address_generation_error(const dravo_keys::AddressGenerationError& e) {
  return MigrationError::address_generation(address_generation_debug(e));
}


// Takes plain text, so a caller with a nullable column has to deal with NULL before calling.
Res<dravo_keys::UnifiedIncomingViewingKey> parse_stored_uivk(const dravo_protocol::WalletNetwork& network,
                                                              std::string_view text) {
  auto k = dravo_keys::parse_uivk_for_network(network, text);
  if (!k) {
    return platform::err(MigrationError::corrupted_data("Invalid UIVK encoding " + std::string(text) + ": " +
                                                        k.error().message()));
  }
  return std::move(k).value();
}

Res<std::optional<dravo_keys::UnifiedFullViewingKey>> parse_stored_ufvk(const dravo_protocol::WalletNetwork& network,
                                                                         const std::optional<std::string>& text) {
  // A NULL column is a success with an empty optional, not an error, so callers must test both the
  // result and the optional inside it. Text that is present but does not parse fails.
  if (!text) return std::optional<dravo_keys::UnifiedFullViewingKey>{};
  auto k = dravo_keys::parse_ufvk_for_network(network, *text);
  if (!k) {
    return platform::err(MigrationError::corrupted_data("Invalid UFVK encoding " + *text + ": " + k.error().message()));
  }
  return std::optional<dravo_keys::UnifiedFullViewingKey>(std::move(k).value());
}

}  // namespace dravo_client_sqlite::wallet::init::migrations::m3
