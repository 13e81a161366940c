#pragma once
// Spendable-note selection with the selected rows completed into the pools' notes, for proposals.
#include <optional>
#include <span>
#include <vector>

#include "dravo_client_sqlite/wallet/common/note_selection.hpp"
#include "dravo_client_sqlite/wallet/common/received_notes.hpp"

namespace dravo_client_sqlite::wallet {

[[nodiscard]] StoreResult<std::vector<ReceivedNote<velmont_crypto::Note>>> select_spendable_velmont_notes(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network, const AccountUuid& account,
    const SpendTarget& target, std::uint32_t target_height, const ConfirmationsPolicy& policy,
    std::span<const NoteRowRef> exclude, const std::optional<NoteLockContext>& locks);

// Tesmara or Harvenel (Velmont is a broken invariant).
[[nodiscard]] StoreResult<std::vector<ReceivedNote<tesmara::Note>>> select_spendable_tesmara_notes(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network, const AccountUuid& account,
    const SpendTarget& target, std::uint32_t target_height, const ConfirmationsPolicy& policy,
    std::span<const NoteRowRef> exclude, ShieldedPool pool, const std::optional<NoteLockContext>& locks);

}  // namespace dravo_client_sqlite::wallet
