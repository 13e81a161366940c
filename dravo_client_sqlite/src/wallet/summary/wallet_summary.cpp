/*
 * Builds the wallet's overall state from the chain tip, the scan progress and the balances of its
 * accounts. get_wallet_snapshot fixes one target height and one policy and hands both to the
 * shielded and the transparent sums, which add to the same map. get_wallet_summary puts the scan
 * progress beside that snapshot. In both, an empty optional is a success that means there is not
 * enough data yet, while a failed query is returned as an error.
 */
#include "dravo_client_sqlite/wallet/summary/wallet_summary.hpp"

#include <string>
#include <vector>

#include "platform/log.hpp"
#include "dravo_client_sqlite/wallet/chain/blocks.hpp"
#include "dravo_client_sqlite/wallet/common/note_selection.hpp"
#include "dravo_client_sqlite/wallet/common/note_selection_sql.hpp"
#include "wallet/scanning/progress.hpp"
#include "dravo_client_sqlite/wallet/scanning/scan_queue.hpp"
#include "wallet/transparent/balances.hpp"

namespace dravo_client_sqlite::wallet {

using platform::Unit;

StoreResult<std::optional<WalletSnapshot>> get_wallet_snapshot(sql::Connection& conn,
                                                              const dravo_protocol::WalletNetwork& network,
                                                              const ConfirmationsPolicy& policy) {
  const auto span = platform::log::info_span("dravo_client_sqlite::wallet", "get_wallet_snapshot",
                                             {{"confirmations_policy", confirmations_policy_debug(policy)}});
  const auto entered = span.enter();
  BRELM_TRY(tip, chain_tip_height(conn));
  if (!tip) return std::optional<WalletSnapshot>{};
  BRELM_TRY(birthday, wallet_birthday(conn));
  if (!birthday) return std::optional<WalletSnapshot>{};
  WalletSnapshot s;
  s.chain_tip_height = *tip;
  BRELM_TRY(fully, block_fully_scanned(conn, network));
  // With no fully scanned block, the height just below the birthday is reported: a birthday of
  // 1000 gives 999. A birthday of 0 stays 0, as the unsigned subtraction would wrap.
  s.fully_scanned_height = fully ? fully->height : (*birthday > 0 ? *birthday - 1 : 0);

  // Balances are judged for the block after the tip, so a tip of 2000 gives target 2001. The
  // largest height is kept as it is, since adding 1 would wrap to 0.
  const std::uint32_t target = *tip == UINT32_MAX ? UINT32_MAX : *tip + 1;
  BRELM_TRY(anchor, checkpoint_across_pools(conn, target, policy.trusted));
  // The map has to be filled with the accounts before either sum runs, and it is moved into the
  // snapshot only after both have added to it.
  BRELM_TRY(balances, empty_balance_map(conn));
  BRELM_TRY_VOID(add_shielded_balances(conn, network, target, anchor, policy, balances));
  BRELM_TRY_VOID(add_transparent_account_balances(conn, network, target, policy, balances));
  s.account_balances = std::move(balances);

  BRELM_TRY(v, next_subtree_index(conn, ShieldedPool::Velmont));
  BRELM_TRY(t, next_subtree_index(conn, ShieldedPool::Tesmara));
  BRELM_TRY(h, next_subtree_index(conn, ShieldedPool::Harvenel));
  s.next_velmont_subtree_index = v;
  s.next_tesmara_subtree_index = t;
  s.next_harvenel_subtree_index = h;
  return std::optional<WalletSnapshot>(std::move(s));
}

StoreResult<std::optional<WalletSummary>> get_wallet_summary(sql::Connection& conn,
                                                            const dravo_protocol::WalletNetwork& network,
                                                            const ConfirmationsPolicy& policy) {
  const auto span = platform::log::info_span("dravo_client_sqlite::wallet", "get_wallet_summary",
                                             {{"confirmations_policy", confirmations_policy_debug(policy)}});
  const auto entered = span.enter();
  // Progress is asked for first, so the costlier balance queries are not run when there is none to
  // show.
  BRELM_TRY(progress, wallet_scan_progress(conn, network));
  if (!progress) return std::optional<WalletSummary>{};
  BRELM_TRY(snapshot, get_wallet_snapshot(conn, network, policy));
  if (!snapshot) return std::optional<WalletSummary>{};
  const auto ratio = [](const ProgressRatio& r) { return Ratio{r.numerator, r.denominator}; };
  // Recovery starts out absent and is set only if the progress has a recovery ratio, which keeps
  // "no recovery" apart from a ratio of zero.
  WalletScanProgress shown{ratio(progress->scan_ratio), std::nullopt};
  if (progress->recovery_ratio) shown.recovery = ratio(*progress->recovery_ratio);
  return std::optional<WalletSummary>(WalletSummary{std::move(*snapshot), shown});
}

}  // namespace dravo_client_sqlite::wallet
