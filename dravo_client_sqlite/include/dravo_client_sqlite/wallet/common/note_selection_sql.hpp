#pragma once
// Statement fragments shared by the note and output selections, the balances and the note queries:
// the default expiry delta, the test that a transaction still counts at a target height, the spent-notes
// subquery, and the note-lock filter and ordering. Only fixed texts and the network's activation heights
// are formatted in; every value is a named parameter.
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dravo_protocol/network.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/commitment_tree/shard_heights.hpp"  // pool_table_prefix

namespace dravo_client_sqlite::wallet {

using commitment_tree::pool_table_prefix;

// "output_index" for Velmont, "action_index" for the other two.
std::string_view pool_index_column(ShieldedPool pool);
inline constexpr std::array<ShieldedPool, 3> kShieldedPools = {ShieldedPool::Velmont, ShieldedPool::Tesmara,
                                                               ShieldedPool::Harvenel};

// Stored scan-priority codes read by the balance and selection rows.
inline constexpr std::int64_t kIgnoredPriority = 0;
inline constexpr std::int64_t kScannedPriority = 10;
// True for 0, 10, ..., 60.
bool is_scan_priority_code(std::int64_t code);

// Notes and outputs worth this much or less are dust: never selected, counted apart.
inline constexpr std::uint64_t kDustThreshold = 1000;
inline constexpr std::uint32_t kCoinbaseMaturity = 100;

// A received-note row and its pool; exclusion lists mix pools, each operation keeps its own.
struct NoteRowRef {
  std::int64_t id = 0;
  ShieldedPool pool = ShieldedPool::Velmont;
  friend auto operator<=>(const NoteRowRef&, const NoteRowRef&) = default;
};
std::vector<std::int64_t> exclude_ids_for_pool(std::span<const NoteRowRef> exclude, ShieldedPool pool);

using LockOwner = std::array<std::uint8_t, 32>;

// How a selection treats locked notes and outputs. Without one, locks are ignored.
struct NoteLockContext {
  enum class Ordering : std::uint8_t { None = 0, UnlockedFirst = 1, LockedFirst = 2 };
  Ordering ordering = Ordering::None;
  // Owners whose locks the caller may override; unused (empty) with `Ordering::None`.
  std::set<LockOwner> overridable_owners;
};

// The default expiry delta in force at the height held in `column`: "20" when it never changes, else a
// CASE over the network's activation heights.
std::string default_expiry_delta_expression(const dravo_protocol::WalletNetwork& network, std::string_view column);
// Ids of the transactions that can no longer be mined at :target_height because another one took an
// input: one mined below it spends the same note or output, or an earlier stored unmined one that still
// counts does; and the transactions that spend what those create.
std::string dropped_transactions_sql();
// An unmined `transactions` row under `alias` may still be mined: the node has not refused it and no
// other transaction took its inputs (`dropped_transactions_sql`).
std::string not_dropped_condition(std::string_view alias);
// A `transactions` row under `alias` still counts at :target_height: mined below it, or neither expired,
// refused by the node nor dropped for a conflict. A refused transaction that is mined all the same counts
// as mined.
std::string unexpired_tx_condition(const dravo_protocol::WalletNetwork& network, std::string_view alias);
// Ids of the pool's notes spent by a transaction that still counts at :target_height.
std::string spent_notes_subquery(const dravo_protocol::WalletNetwork& network, ShieldedPool pool);
// Ids of transparent outputs spent by a transaction that still counts at :target_height.
std::string spent_transparent_outputs_subquery_sql(const dravo_protocol::WalletNetwork& network);
// The creating transaction under `tx` is mined with :min_confirmations, or unexpired and not refused
// when that is 0.
std::string transaction_acceptance_condition(std::string_view tx);
// Not an immature coinbase output; an unmined coinbase (its block left the best chain) is never mature.
std::string coinbase_maturity_condition(std::string_view tx);
// The creating transaction under `tx` is not an unmined coinbase: a coinbase can be mined only by its own
// block, so once that block left the best chain its outputs are nobody's funds until it is mined again.
std::string mined_if_coinbase_condition(std::string_view tx);
// Not a likely-spent wallet-internal ephemeral output.
std::string ephemeral_outputs_predicate_sql(std::string_view output, std::string_view addresses, std::string_view tx,
                                        std::string_view accounts);

// The joins of a received-note row `rn` of the pool: its account, its transaction `t` and the scan state
// of its shard; each one-to-one.
std::string note_scan_state_joins(ShieldedPool pool);
// Those, and the account's transparent outputs the note's transaction spent (`ros`, `tro`) with their
// creating transactions `tt`: one row per spent output, so a note query over them groups by `rn.id`.
std::string received_note_joins(ShieldedPool pool);

// The shielding inputs of a note row: "max_shielding_input_height", the latest mined height, and
// "min_shielding_input_trust", the lowest trust, of the transactions that created the account's
// transparent outputs spent by the note's transaction (an unmatched or missing input counts as
// untrusted). Aggregated once per spending transaction and account, so the note query needs no
// grouping: the statement starts with `shielding_inputs_cte()`, joins `shielding_input_join` and
// selects `shielding_input_columns()`.
std::string shielding_inputs_cte();
std::string shielding_input_join(std::string_view tx, std::string_view accounts);
std::string shielding_input_columns();

// "1" without a context; else the row is unlocked, its lock lapsed, or its owner is overridable.
std::string note_lock_filter(const std::optional<NoteLockContext>& locks, std::string_view alias);
struct LockTier {
  std::string expression;  // "0" without an ordering
  std::string direction;   // "ASC" or "DESC"
  bool ordered = false;
};
LockTier note_lock_tier(const std::optional<NoteLockContext>& locks, std::string_view alias);
// The owners, sorted, as 32-byte blobs (empty without a context).
sql::BlobArray overridable_owner_values(const std::optional<NoteLockContext>& locks);

}  // namespace dravo_client_sqlite::wallet
