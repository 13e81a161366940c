#pragma once
// Key and address rules of the first account migrations (unified full viewing keys, the addresses table
// and the UTXO account column), frozen here so that later changes to the store's own helpers cannot
// change what these migrations check or write.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "dravo_keys/address.hpp"
#include "dravo_keys/address_generation.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "platform/result.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/init/migration.hpp"
#include "dravo_client_sqlite/wallet/transparent/address_rows.hpp"

namespace dravo_client_sqlite::wallet::init::migrations::early {

using dravo_keys::DiversifierIndex;
using dravo_keys::UnifiedAddress;
using dravo_keys::UnifiedFullViewingKey;
using dravo_protocol::WalletNetwork;
using dravo_transparent::TransparentAddress;

// Default addresses of these migrations: no Tesmara receiver, Velmont and P2PKH required.
dravo_keys::ReceiverRequirements default_address_request();

// Encodes under revision 0, falling back to the later revision; when both fail, the store's
// unified-encoding error as `Other`.
platform::Result<std::string, MigrationError> encode_ufvk_any_revision(const UnifiedFullViewingKey& ufvk,
                                                                       const WalletNetwork& network);

// The UFVK's default unified address under `default_address_request` with its diversifier index.
platform::Result<std::pair<UnifiedAddress, DiversifierIndex>, MigrationError> default_unified_address(
    const UnifiedFullViewingKey& ufvk);

// The account-level P2PKH key of the UFVK, when it has one.
const dravo_transparent::TransparentAccountPubKey* transparent_account_key(const UnifiedFullViewingKey& ufvk);

// The default transparent address of the external key of the UFVK's transparent part; none when there
// is no such part or the external key does not derive.
std::optional<TransparentAddress> default_transparent_address(const UnifiedFullViewingKey& ufvk);

// "DiversifierIndex([b0, b1, ..., b10])".
std::string diversifier_index_debug(const DiversifierIndex& j);

// Stored indexes follow the store's rule.
using wallet::diversifier_index_be;
using wallet::diversifier_index_from_be;

// The index as an unsigned 32-bit number; none when a byte above the low four is set.
std::optional<std::uint32_t> diversifier_index_as_u32(const DiversifierIndex& j);

}  // namespace dravo_client_sqlite::wallet::init::migrations::early
