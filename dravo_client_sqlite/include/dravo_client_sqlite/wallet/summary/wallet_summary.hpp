#pragma once
// The wallet snapshot (chain state the store knows, with every account's balances) and the wallet
// summary, which adds how many note commitments the scan has covered. Both only read; the caller runs
// each inside one transaction so every query sees the same state.
#include <cstdint>
#include <optional>

#include "dravo_protocol/network.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/summary/balances.hpp"
#include "dravo_client_sqlite/wallet/notes/confirmations.hpp"

namespace dravo_client_sqlite::wallet {

// Not reduced; the denominator may be 0.
struct Ratio {
  std::uint64_t numerator = 0;
  std::uint64_t denominator = 0;
  friend bool operator==(const Ratio&, const Ratio&) = default;
};

struct WalletScanProgress {
  // Commitments scanned from the scan start to the tip over those expected in that span.
  Ratio scan;
  // The same from the wallet birthday to the recovery height.
  std::optional<Ratio> recovery;
  friend bool operator==(const WalletScanProgress&, const WalletScanProgress&) = default;
};

struct WalletSnapshot {
  std::uint32_t chain_tip_height = 0;
  std::uint32_t fully_scanned_height = 0;
  std::uint64_t next_velmont_subtree_index = 0;
  std::uint64_t next_tesmara_subtree_index = 0;
  std::uint64_t next_harvenel_subtree_index = 0;
  BalanceMap account_balances;
};

struct WalletSummary {
  WalletSnapshot snapshot;
  WalletScanProgress progress;
};

// None with an empty scan queue or without accounts.
[[nodiscard]] StoreResult<std::optional<WalletSnapshot>> get_wallet_snapshot(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network, const ConfirmationsPolicy& policy);

// None as the snapshot, or when neither the Velmont nor the Tesmara pool has progress.
[[nodiscard]] StoreResult<std::optional<WalletSummary>> get_wallet_summary(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network, const ConfirmationsPolicy& policy);

}  // namespace dravo_client_sqlite::wallet
