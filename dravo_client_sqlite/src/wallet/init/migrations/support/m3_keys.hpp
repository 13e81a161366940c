#pragma once
// Key and index helpers shared by the address migrations from the Tesmara receiver repair to the default
// transparent range, frozen as those migrations need them.
#include <optional>
#include <string>
#include <string_view>

#include "dravo_keys/address_generation.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "dravo_protocol/network.hpp"
#include "platform/result.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/init/migration.hpp"
#include "dravo_client_sqlite/wallet/transparent/address_rows.hpp"

namespace dravo_client_sqlite::wallet::init::migrations::m3 {

template <class T>
using Res = platform::Result<T, MigrationError>;

// The address-generation error as the migration error carrying its debug form.
MigrationError address_generation_error(const dravo_keys::AddressGenerationError& e);
std::string address_generation_debug(const dravo_keys::AddressGenerationError& e);

// Stored indexes follow the store's rule.
using wallet::diversifier_index_be;
using wallet::diversifier_index_from_be;

// Stored viewing keys, decoded for the wallet's network; the error names the stored text.
Res<dravo_keys::UnifiedIncomingViewingKey> parse_stored_uivk(const dravo_protocol::WalletNetwork& network,
                                                              std::string_view text);
Res<std::optional<dravo_keys::UnifiedFullViewingKey>> parse_stored_ufvk(const dravo_protocol::WalletNetwork& network,
                                                                         const std::optional<std::string>& text);

}  // namespace dravo_client_sqlite::wallet::init::migrations::m3
