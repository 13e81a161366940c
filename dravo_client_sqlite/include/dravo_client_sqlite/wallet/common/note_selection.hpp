#pragma once
// Spendable-note selection: the received notes of one account and pool that a transaction mined at a
// target height may spend, as the running-sum prefix that reaches a target, single covering notes, the
// whole balance, or a count and sum above a note filter's threshold. One statement per call; the
// confirmations rule is applied per row in code.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "dravo_protocol/network.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/accounts/account.hpp"
#include "dravo_client_sqlite/wallet/common/note_selection_sql.hpp"
#include "dravo_client_sqlite/wallet/notes/confirmations.hpp"
#include "dravo_client_sqlite/wallet/notes/filters.hpp"

namespace dravo_client_sqlite::wallet {

enum class WholeBalanceMode : std::uint8_t { SpendableOnly, AllOrFail };
struct MinimumValue {
  std::uint64_t dribs = 0;
};
struct WholeBalance {
  WholeBalanceMode mode = WholeBalanceMode::SpendableOnly;
};
using SpendTarget = std::variant<MinimumValue, WholeBalance>;

// How the listing treats a note that cannot be spent at the anchor.
enum class NoteSpendabilityMode : std::uint8_t { SpendableOnly = 0, IncludeAll = 1, FailIfIneligible = 2 };

// One selected received-note row, as the pool's note completion takes it. Velmont rows carry `rcm`;
// Tesmara and Harvenel rows `rho`, `rseed` and `note_version`.
struct SelectedNoteRow {
  ShieldedPool pool = ShieldedPool::Velmont;
  std::int64_t id = 0;
  std::array<std::uint8_t, 32> txid{};
  std::uint32_t output_index = 0;
  std::vector<std::uint8_t> diversifier;
  std::uint64_t value = 0;
  std::vector<std::uint8_t> rcm;
  std::vector<std::uint8_t> rho;
  std::vector<std::uint8_t> rseed;
  std::int64_t note_version = 0;
  std::optional<std::uint64_t> commitment_tree_position;
  std::string ufvk;
  std::int64_t recipient_key_scope = 0;
  std::optional<std::uint32_t> mined_height;
  std::optional<std::uint32_t> max_shielding_input_height;
  friend bool operator==(const SelectedNoteRow&, const SelectedNoteRow&) = default;
};

// The latest checkpoint at or below target - depth (saturating) in the Velmont and the Tesmara tree: the
// lower of the two, the one that exists, or none. The Harvenel tree takes no part.
[[nodiscard]] StoreResult<std::optional<std::uint32_t>> checkpoint_across_pools(sql::Connection& conn,
                                                                               std::uint32_t target_height,
                                                                               std::uint32_t depth);

// Whether the pool's tip shard has unscanned ranges at the anchor.
[[nodiscard]] StoreResult<bool> tip_shard_has_unscanned_ranges(sql::Connection& conn, std::uint32_t anchor_height,
                                                              ShieldedPool pool);

[[nodiscard]] StoreResult<std::vector<SelectedNoteRow>> select_spendable_notes_for_account(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network, const AccountUuid& account,
    const SpendTarget& target, std::uint32_t target_height, const ConfirmationsPolicy& policy,
    std::span<const NoteRowRef> exclude, ShieldedPool pool, const std::optional<NoteLockContext>& locks);

// `single_note` false: the running-sum prefix (in no fixed order). True: every eligible note worth at
// least the target, by lock tier and tree position.
[[nodiscard]] StoreResult<std::vector<SelectedNoteRow>> select_notes_for_target(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network, const AccountUuid& account,
    std::uint64_t target_value, bool single_note, std::uint32_t target_height, std::uint32_t anchor_height,
    const ConfirmationsPolicy& policy, std::span<const NoteRowRef> exclude, ShieldedPool pool,
    const std::optional<NoteLockContext>& locks);

[[nodiscard]] StoreResult<std::vector<SelectedNoteRow>> list_unspent_notes(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network, const AccountUuid& account,
    std::uint32_t target_height, NoteSpendabilityMode mode, std::uint32_t anchor_height,
    const ConfirmationsPolicy& policy, std::span<const NoteRowRef> exclude, ShieldedPool pool,
    const std::optional<NoteLockContext>& locks);

struct NoteCountAndSum {
  std::uint64_t count = 0;
  std::uint64_t total = 0;
  friend bool operator==(const NoteCountAndSum&, const NoteCountAndSum&) = default;
};
// The unspent mined notes worth more than the filter's threshold; none when it yields no threshold.
[[nodiscard]] StoreResult<std::optional<NoteCountAndSum>> count_and_sum_notes_above_threshold(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network, ShieldedPool pool,
    std::uint32_t target_height, const AccountUuid& account, const NoteFilter& filter,
    std::span<const NoteRowRef> exclude, const std::optional<NoteLockContext>& locks);

}  // namespace dravo_client_sqlite::wallet
