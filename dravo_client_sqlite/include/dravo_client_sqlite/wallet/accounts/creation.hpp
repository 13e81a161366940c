#pragma once
// Creating an account: the look-up of its viewing key among the stored accounts (with the upgrade of
// an account that the new key extends), the row, the rewind of the wallet's chain state to the
// account's birthday, and its first addresses. Runs inside the caller's write transaction and never
// commits; every failure leaves the transaction for the caller to roll back.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>

#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/accounts/account.hpp"
#include "dravo_client_sqlite/wallet/wallet_db.hpp"

namespace dravo_client_sqlite::wallet {

// The chain state just before the account's first block. Only the tree sizes at that state are
// stored; the frontiers themselves stay with the caller.
struct AccountBirthday {
  std::uint32_t prior_height = 0;       // H; the birthday height is H + 1 (saturating)
  std::uint64_t velmont_tree_size = 0;  // position of the frontier's last leaf + 1, 0 when empty
  std::uint64_t tesmara_tree_size = 0;
  std::optional<std::uint32_t> recover_until_height;

  std::uint32_t height() const { return prior_height == UINT32_MAX ? UINT32_MAX : prior_height + 1; }

  // From the pools' frontiers at H (any frontier type with `tree_size()`).
  template <class VelmontFrontier, class TesmaraFrontier>
  static AccountBirthday from_frontiers(std::uint32_t prior_height, const VelmontFrontier& velmont,
                                        const TesmaraFrontier& tesmara,
                                        std::optional<std::uint32_t> recover_until_height = std::nullopt) {
    return AccountBirthday{prior_height, velmont.tree_size(), tesmara.tree_size(), recover_until_height};
  }
};

struct AccountUuidHash {
  std::size_t operator()(const AccountUuid& u) const noexcept;
};
using AccountUuidSet = std::unordered_set<AccountUuid, AccountUuidHash>;

// The scan-queue and truncation steps the chain-state rewind runs; they belong to the scan queue and
// the rewind code, which the database component wires in.
struct ChainStateSteps {
  // The lowest checkpoint id of the pool at or above `floor` (CommitmentTree on failure).
  std::function<StoreResult<std::optional<std::uint32_t>>(sql::Connection&, ShieldedPool, std::uint32_t floor)>
      min_checkpoint_at_or_above;
  // The rewind of the whole store to `target`; `notes_height` guards the notes' witnesses.
  std::function<StoreResult<std::uint32_t>(sql::Connection&, std::uint32_t target, std::uint32_t notes_height)>
      truncate_to_height;
  // Replaces the queue over [start, end) by one Historic range, overriding scanned ranges.
  std::function<StoreResult<platform::Unit>(sql::Connection&, std::uint32_t start, std::uint32_t end)>
      queue_historic_rescan;
  // Replaces the queue over [start, end) by one Ignored range, keeping scanned ranges.
  std::function<StoreResult<platform::Unit>(sql::Connection&, std::uint32_t start, std::uint32_t end)> ignore_range;
};

struct TruncationSteps;
// The steps over the store's own scan queue and rewind; `truncation` holds the tree and pool-migration
// steps of a truncation and must outlive the result.
ChainStateSteps store_chain_state_steps(const WalletNetwork& network, const TruncationSteps& truncation);
// The same over the shard store's tree rewinds and the pool-migration rewind (`default_truncation_steps`).
ChainStateSteps store_chain_state_steps(const WalletNetwork& network);

// ---- comparison of unified incoming viewing keys ----
// Every item of `b` is matched in `a` (items only `a` has do not matter).
bool uivk_contains(const UnifiedIncomingViewingKey& a, const UnifiedIncomingViewingKey& b);
bool uivk_eq(const UnifiedIncomingViewingKey& a, const UnifiedIncomingViewingKey& b);
// The UIVK derived from the UFVK contains the given one.
bool ufvk_covers_uivk(const UnifiedFullViewingKey& ufvk, const UnifiedIncomingViewingKey& uivk);
// The UIVK derived from the UFVK equals the given one.
bool ufvk_matches_uivk(const UnifiedFullViewingKey& ufvk, const UnifiedIncomingViewingKey& uivk);
// Same pool components and the same remaining items.
bool unified_viewing_key_eq(const UnifiedFullViewingKey& a, const UnifiedFullViewingKey& b);

// ---- account creation ----
// The stored birthday of every account; a later row with the same UUID replaces the earlier one.
[[nodiscard]] StoreResult<std::unordered_map<AccountUuid, std::uint32_t, AccountUuidHash>> account_birthdays(
    sql::Connection& conn);

// Brings the chain state and the scan queue in line with a birthday; the accounts of the reset set may
// have their stored birthdays lowered to it (never raised).
[[nodiscard]] StoreResult<platform::Unit> rewind_to_chain_state(sql::Connection& conn, const WalletNetwork& network,
                                                                const AccountBirthday& birthday,
                                                                const AccountUuidSet& reset_account_birthdays,
                                                                const ChainStateSteps& steps);

// The new account, or the stored account that the key upgraded (a full key over an incoming one, or an
// incoming key with more components); AccountCollision when the key equals, contradicts or does not
// extend the stored key it shares a component with.
[[nodiscard]] StoreResult<Account> add_account(sql::Connection& conn, const WalletNetwork& network,
                                               const TransparentGapLimits& gap_limits, std::string_view account_name,
                                               const AccountOrigin& source, const AccountViewingKey& viewing_key,
                                               const AccountBirthday& birthday, const ChainStateSteps& steps);

// Sets the stored account's ufvk, uivk and per-pool item caches from the full key; the account as
// read back.
[[nodiscard]] StoreResult<Account> set_full_viewing_key(sql::Connection& conn, const WalletNetwork& network,
                                                        const Account& stored, const UnifiedFullViewingKey& ufvk);

// A fresh random version-4 UUID.
AccountUuid new_account_uuid();

}  // namespace dravo_client_sqlite::wallet
