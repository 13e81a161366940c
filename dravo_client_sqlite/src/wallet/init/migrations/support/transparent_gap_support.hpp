#pragma once
// The address-store operations the transparent gap-limit migration and the default-range migration call,
// frozen at the `addresses` layout those migrations leave (key scope, transparent child index, exposure
// height, receiver flags, next check time; no imported receivers yet).
#include <chrono>
#include <cstdint>
#include <optional>

#include "dravo_keys/address.hpp"
#include "dravo_keys/address_generation.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "dravo_protocol/network.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/init/migration.hpp"
#include "wallet/init/migrations/support/m3_keys.hpp"

namespace dravo_client_sqlite::wallet::init::migrations::m3 {

inline constexpr std::int64_t kScopeExternal = 0;
inline constexpr std::int64_t kScopeInternal = 1;
inline constexpr std::int64_t kScopeEphemeral = 2;
inline constexpr std::int64_t kScopeForeign = -1;

// 8 Tesmara, 4 Velmont, 1 P2PKH, 2 P2SH; unknown receivers add nothing.
std::int64_t unified_receiver_flags(const dravo_keys::UnifiedAddress& address);

// The external-scope row of the account at the index, inserted or merged: an existing row keeps its
// address and flags and its exposure height becomes the earlier of the two. The row id.
Res<std::int64_t> upsert_address(sql::Connection& conn, const dravo_protocol::WalletNetwork& network,
                                 std::int64_t account_id, const drp32::DiversifierIndex& index,
                                 const dravo_keys::UnifiedAddress& address, std::optional<std::uint32_t> exposed_at_height);

// The child index after the lowest used index that a run of `gap_limit` unused indices follows, 0 when
// no index of the scope is used, none when the last index is used.
Res<std::optional<std::uint32_t>> find_gap_start(sql::Connection& conn, std::int64_t account_id, std::int64_t key_scope,
                                                 std::uint32_t gap_limit);

// Rows for the child indices [start, end) of one scope; existing rows stay as they are. Nothing is stored
// for an account without a transparent full viewing key unless `key_required` asks for one.
MigrationResult store_address_range(sql::Connection& conn, const dravo_protocol::WalletNetwork& network,
                                    std::int64_t account_id, const dravo_keys::UnifiedIncomingViewingKey& uivk,
                                    const std::optional<dravo_keys::UnifiedFullViewingKey>& ufvk, std::int64_t key_scope,
                                    const dravo_keys::ReceiverRequirements& request, std::uint32_t start,
                                    std::uint32_t end, bool key_required);

// Every account gets its external transparent addresses below its lowest stored external index (at most
// ten, at least index 0).
MigrationResult ensure_default_transparent_range(sql::Connection& conn, const dravo_protocol::WalletNetwork& network);

}  // namespace dravo_client_sqlite::wallet::init::migrations::m3
