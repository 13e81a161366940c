#pragma once
// Received-note rows of the three shielded pools: the writers of the scan and decrypted-transaction
// paths (which complete one row in either order), the decoding of a stored row back into a spendable
// note, and the recording of note spends.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <variant>

#include "dravo_protocol/memo.hpp"
#include "dravo_protocol/network.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "tesmara/note.hpp"
#include "velmont_crypto/builder.hpp"
#include "velmont_crypto/note.hpp"
#include "dravo_client_sqlite/wallet/accounts/account.hpp"
#include "dravo_client_sqlite/wallet/addresses/key_scope.hpp"
#include "dravo_client_sqlite/wallet/common/note_selection_sql.hpp"

namespace dravo_client_sqlite::wallet {

using Nullifier32 = std::array<std::uint8_t, 32>;

enum class TransferType : std::uint8_t { Incoming, WalletInternal };

// What the block scanner knows of an output: nullifier and tree position, not the memo.
template <class N>
struct ScannedNoteOutput {
  AccountUuid account{};
  N note;
  std::uint32_t index = 0;
  std::optional<Nullifier32> nf;
  bool is_change = false;
  std::uint64_t position = 0;
  std::optional<KeyScope> key_scope;  // External or Internal, or none
};
// What a decrypted transaction tells of an output: the memo and whether it is wallet-internal.
template <class N>
struct DecryptedNoteOutput {
  AccountUuid account{};
  N note;
  std::uint32_t index = 0;
  dravo_protocol::MemoBytes memo;
  TransferType transfer = TransferType::Incoming;
};
template <class N>
using ReceivedNoteOutput = std::variant<ScannedNoteOutput<N>, DecryptedNoteOutput<N>>;

// The receiving accounts' incoming keys and the addresses derived under them, for one write operation:
// each costs constant-time key commitments and point multiplications, paid per account and address instead
// of per note. An account's viewing key does not change while one operation is stored, so a cache lives no
// longer than that.
class ReceivingKeyCache {
 public:
  // The account's incoming viewing key; AccountUnknown when there is no such account.
  [[nodiscard]] StoreResult<const UnifiedIncomingViewingKey*> uivk(sql::Connection& conn,
                                                                  const dravo_protocol::WalletNetwork& network,
                                                                  const AccountUuid& uuid);
  // The unified address with every receiver at `index` under the account's incoming key (as `uivk` found it).
  [[nodiscard]] StoreResult<const UnifiedAddress*> address(const AccountUuid& uuid, const UnifiedIncomingViewingKey& uivk,
                                                           const DiversifierIndex& index);
  // The diversifier index of a Tesmara-protocol receiver under the account's incoming key (as `uivk` found
  // it), none when the key does not derive it. Recovering it costs a point multiplication, and the notes of
  // one operation mostly pay the same few addresses, so each receiver's answer is kept.
  [[nodiscard]] std::optional<DiversifierIndex> tesmara_index(const AccountUuid& uuid,
                                                              const UnifiedIncomingViewingKey& uivk,
                                                              const tesmara::TesmaraAddress& receiver);

 private:
  std::map<AccountUuid, UnifiedIncomingViewingKey> keys_;
  std::map<std::pair<AccountUuid, DiversifierIndex>, UnifiedAddress> addresses_;
  std::map<std::pair<AccountUuid, std::array<std::uint8_t, 43>>, std::optional<DiversifierIndex>> tesmara_indices_;
};

// Upsert of the note's row; whichever variant runs first inserts, the other fills in what only it
// knows without erasing anything, and a change flag is never cleared. With `spent_in` the spend is
// recorded too. The receiving account's row id. A writer storing several notes in one operation passes
// its `keys` cache; without one the keys are derived for this note alone.
[[nodiscard]] StoreResult<AccountRowId> put_velmont_received_note(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network,
    const ReceivedNoteOutput<velmont_crypto::Note>& output, std::int64_t tx_ref,
    std::optional<std::uint32_t> exposure_height, std::optional<std::int64_t> spent_in,
    ReceivingKeyCache* keys = nullptr);
// The same for a note of the Tesmara protocol; `pool` is Tesmara or Harvenel.
[[nodiscard]] StoreResult<AccountRowId> put_received_tesmara_note(sql::Connection& conn,
                                                                  const dravo_protocol::WalletNetwork& network,
                                                                  ShieldedPool pool,
                                                                  const ReceivedNoteOutput<tesmara::Note>& output,
                                                                  std::int64_t tx_ref,
                                                                  std::optional<std::uint32_t> exposure_height,
                                                                  std::optional<std::int64_t> spent_in,
                                                                  ReceivingKeyCache* keys = nullptr);

// A stored note rebuilt for spending.
template <class N>
struct ReceivedNote {
  NoteRowRef id;
  std::array<std::uint8_t, 32> txid{};
  std::uint16_t output_index = 0;
  N note;
  KeyScope spending_key_scope = KeyScope::External;  // External or Internal
  std::uint64_t position = 0;
  std::optional<std::uint32_t> mined_height;
  std::optional<std::uint32_t> max_shielding_input_height;
};

// Reads the named columns of a selection row (see the .cpp for the names and checks). Nothing when the
// row has no viewing key or key scope: such a note is not spendable this way. `pool` only labels the
// note's identifier.
[[nodiscard]] StoreResult<std::optional<ReceivedNote<velmont_crypto::Note>>> read_velmont_received_note(
    const dravo_protocol::WalletNetwork& network, ShieldedPool pool, const sql::Row& row);
[[nodiscard]] StoreResult<std::optional<ReceivedNote<tesmara::Note>>> read_tesmara_received_note(
    const dravo_protocol::WalletNetwork& network, ShieldedPool pool, const sql::Row& row);

// The decoded column values of a stored note, before the note itself is rebuilt from the key.
struct StoredVelmontNoteFields {
  std::string ufvk;
  std::int64_t key_scope_code = 0;
  std::array<std::uint8_t, 11> diversifier{};
  std::uint64_t value = 0;
  std::array<std::uint8_t, 32> rcm{};  // a canonical scalar
};
struct StoredTesmaraNoteFields {
  std::string ufvk;
  std::int64_t key_scope_code = 0;
  std::array<std::uint8_t, 11> diversifier{};
  std::uint64_t value = 0;
  tesmara::Rho rho;
  tesmara::RandomSeed rseed;
  tesmara::NoteVersion version = tesmara::NoteVersion::V2;
};
// Rebuild the note from the account's viewing key; the note and the scope it is spendable under.
[[nodiscard]] StoreResult<std::pair<velmont_crypto::Note, KeyScope>> complete_velmont_note(
    const dravo_protocol::WalletNetwork& network, const StoredVelmontNoteFields& fields);
[[nodiscard]] StoreResult<std::pair<tesmara::Note, KeyScope>> complete_tesmara_note(
    const dravo_protocol::WalletNetwork& network, const StoredTesmaraNoteFields& fields);

// Records that `tx_ref` spends the pool's note with this nullifier: true when a spend row was added,
// false when the nullifier is not the wallet's or the spend was known. A mined spender where another
// mined transaction already spends the note is CorruptedData, and nothing is written.
[[nodiscard]] StoreResult<bool> mark_note_spent(sql::Connection& conn, ShieldedPool pool, std::int64_t tx_ref,
                                                const Nullifier32& nf);
[[nodiscard]] inline StoreResult<bool> mark_velmont_note_spent(sql::Connection& conn, std::int64_t tx_ref,
                                                               const Nullifier32& nf) {
  return mark_note_spent(conn, ShieldedPool::Velmont, tx_ref, nf);
}
// The same for the Tesmara-protocol pools: Harvenel selects the Harvenel tables, any other pool the
// Tesmara ones.
[[nodiscard]] inline StoreResult<bool> mark_tesmara_note_spent(sql::Connection& conn, ShieldedPool pool,
                                                               std::int64_t tx_ref, const Nullifier32& nf) {
  return mark_note_spent(conn, pool == ShieldedPool::Harvenel ? ShieldedPool::Harvenel : ShieldedPool::Tesmara, tx_ref,
                         nf);
}
// The accounts owning a note of the pool whose nullifier is among `nullifiers`.
[[nodiscard]] StoreResult<std::set<AccountUuid>> accounts_owning_nullifiers(sql::Connection& conn, ShieldedPool pool,
                                                                            std::span<const Nullifier32> nullifiers);

// The accounts owning the Velmont notes the spends reveal.
[[nodiscard]] StoreResult<std::set<AccountUuid>> velmont_funding_accounts(
    sql::Connection& conn, std::span<const velmont_crypto::SpendDescription> spends);

}  // namespace dravo_client_sqlite::wallet
