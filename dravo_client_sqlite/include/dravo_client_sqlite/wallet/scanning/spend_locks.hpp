#pragma once
// Reservations of received outputs for one owner until a block height, measured against the chain tip
// the scan queue records; and the observed-unspent height of transparent outputs, never beyond that tip.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "dravo_protocol/value.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"

namespace dravo_client_sqlite::wallet {

struct OutputRef {
  std::array<std::uint8_t, 32> txid{};
  std::uint32_t index = 0;  // output index, or action index of the action pools
  dravo_protocol::PoolType pool = dravo_protocol::PoolType::Transparent;
  friend bool operator==(const OutputRef&, const OutputRef&) = default;
};

struct SpendLockOutcome {
  bool all_locked = false;
  std::size_t rows_changed = 0;    // when all were locked
  std::optional<OutputRef> refused;  // the first reference that could not be locked
};

// Locks each reference in order for `owner` until `expiry_height`; stops at the first that is held by
// another owner whose lock has not expired at the tip (or that does not exist). Locks set before a
// refusal stay in the caller's transaction, which the caller drops.
sql::SqlResult<SpendLockOutcome> acquire_spend_locks(sql::Connection& conn, std::span<const OutputRef> refs,
                                                     std::uint32_t expiry_height,
                                                     const std::array<std::uint8_t, 32>& owner);

// Raises the output's observed-unspent height to min(height, tip); a spent or unknown output is left
// alone. ChainHeightUnknown with an empty queue.
StoreResult<platform::Unit> record_observed_unspent(sql::Connection& conn, const std::array<std::uint8_t, 32>& txid,
                                                    std::uint32_t output_index, std::uint32_t height);

}  // namespace dravo_client_sqlite::wallet
