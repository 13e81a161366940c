#pragma once
// Scan progress in note commitments: what the wallet has scanned against what the chain holds, from the
// wallet birthday (or the recovery height) to the chain tip, for the Velmont and Tesmara pools. The
// counts at the tip, which is usually not scanned yet, are estimated from the shard data.
#include <cstdint>
#include <optional>

#include "incrementalmerkletree/position.hpp"
#include "dravo_protocol/network.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"

namespace dravo_client_sqlite::wallet {

// Not reduced; the denominator may be 0.
struct ProgressRatio {
  std::uint64_t numerator = 0;
  std::uint64_t denominator = 0;
  friend bool operator==(const ProgressRatio&, const ProgressRatio&) = default;
};

struct ScanProgressReport {
  ProgressRatio scan_ratio;
  std::optional<ProgressRatio> recovery_ratio;
  friend bool operator==(const ScanProgressReport&, const ScanProgressReport&) = default;
};

// Component sums; a recovery ratio present on one side only is kept.
ScanProgressReport add_scan_progress(const ScanProgressReport& a, const ScanProgressReport& b);

// Size `size` at `height`, the last completed shard at `shard` (level 16) ending at `shard_end`: the
// growth per block since that shard continued to `target`. None when height <= shard_end.
std::optional<std::uint64_t> extrapolate_tree_size(std::uint64_t size, std::uint32_t height,
                                                   incrementalmerkletree::Address shard, std::uint32_t shard_end,
                                                   std::uint32_t target);

// The estimated number of the pool's commitments at the chain tip. `pool` is Velmont or Tesmara.
StoreResult<std::optional<std::uint64_t>> estimate_pool_tree_size(sql::Connection& conn,
                                                                  const dravo_protocol::WalletNetwork& network,
                                                                  ShieldedPool pool, std::uint32_t activation_height,
                                                                  std::uint32_t chain_tip_height);

StoreResult<std::optional<ScanProgressReport>> pool_scan_progress(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network, ShieldedPool pool,
    std::uint32_t activation_height, std::uint32_t birthday_height, std::optional<std::uint32_t> recover_until_height,
    std::uint32_t chain_tip_height);

// None when the network has no activation height for the pool's upgrade.
StoreResult<std::optional<ScanProgressReport>> velmont_scan_progress(sql::Connection& conn,
                                                                     const dravo_protocol::WalletNetwork& network,
                                                                     std::uint32_t birthday_height,
                                                                     std::optional<std::uint32_t> recover_until_height,
                                                                     std::uint32_t chain_tip_height);
StoreResult<std::optional<ScanProgressReport>> tesmara_scan_progress(sql::Connection& conn,
                                                                     const dravo_protocol::WalletNetwork& network,
                                                                     std::uint32_t birthday_height,
                                                                     std::optional<std::uint32_t> recover_until_height,
                                                                     std::uint32_t chain_tip_height);

// The wallet summary's progress: both pools combined from the chain tip, the wallet birthday and the
// accounts' highest recovery height. None without a chain tip, an account, or progress of either pool.
StoreResult<std::optional<ScanProgressReport>> wallet_scan_progress(sql::Connection& conn,
                                                                    const dravo_protocol::WalletNetwork& network);

// The snapshot's next subtree index of a pool: the index of the second-to-last shard root, 0 with fewer
// than two.
StoreResult<std::uint64_t> next_subtree_index(sql::Connection& conn, ShieldedPool pool);

}  // namespace dravo_client_sqlite::wallet
