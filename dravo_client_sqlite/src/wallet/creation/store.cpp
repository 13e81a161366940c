/*
 * Serves transaction creation from the wallet database: it turns selected note references into
 * full notes ready to spend, resolves accounts and transparent addresses, and converts a finished
 * transaction into the form the store records. Spending goes through one shared template, which
 * lists the account's unspent notes, matches each requested reference and hands the row to a
 * pool-specific completion function. Both completion functions check the stored byte lengths
 * before rebuilding a note. Lookups that find nothing return an empty optional, whereas a
 * requested note that cannot be matched is an error.
 */
#include "dravo_client_sqlite/wallet/creation/store.hpp"

#include <map>
#include <string>

#include "dravo_client_sqlite/error/store_error_sources.hpp"
#include "dravo_client_sqlite/wallet/accounts/queries.hpp"
#include "dravo_client_sqlite/wallet/addresses/handout.hpp"
#include "dravo_client_sqlite/wallet/addresses/transparent.hpp"
#include "dravo_client_sqlite/wallet/common/note_selection.hpp"
#include "dravo_client_sqlite/wallet/common/received_notes.hpp"
#include "dravo_client_sqlite/wallet/transactions/created.hpp"
#include "wallet/store_helpers.hpp"

namespace dravo_client_sqlite::wallet {

namespace {

using dravo_client_backend::SpendableNote;
using dravo_client_backend::StoreError;
using Recipient = backend::RecordedOutput::Recipient;

// Demands the exact length, so short data is not zero-padded and long data cannot run past the
// array: fixed<11> on 10 or 12 bytes gives nullopt.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> fixed(const std::vector<std::uint8_t>& v) {
  if (v.size() != N) return std::nullopt;
  std::array<std::uint8_t, N> a{};
  std::copy(v.begin(), v.end(), a.begin());
  return a;
}

// Only Internal is kept apart; any other scope becomes External.
backend::KeyScope backend_scope(KeyScope s) {
  return s == KeyScope::Internal ? backend::KeyScope::Internal : backend::KeyScope::External;
}

// The account's notes of the pool unspent at the target height, by row id.
platform::Result<std::map<std::int64_t, SelectedNoteRow>, StoreError> listed_notes(WalletDb& db,
                                                                                   const AccountUuid& account,
                                                                                   ShieldedPool pool,
                                                                                   std::uint32_t target_height) {
  // No exclusions and no lock context are passed, because the notes were already chosen and are
  // picked from the map by id afterwards.
  auto rows = list_unspent_notes(db.conn(), db.network(), account, target_height, NoteSpendabilityMode::IncludeAll,
                                 target_height, ConfirmationsPolicy{}, {}, pool, std::nullopt);
  if (!rows) return platform::err(store_error(rows.error()));
  std::map<std::int64_t, SelectedNoteRow> by_id;
  // Should a row id repeat, emplace keeps the first row.
  for (auto& r : *rows) by_id.emplace(r.id, std::move(r));
  return by_id;
}

StoreError note_unavailable(ShieldedPool pool, std::int64_t id) {
  return StoreError{std::string("The ") + shielded_pool_name(pool) + " note " + std::to_string(id) +
                    " is not an unspent note of the account."};
}

platform::Result<std::pair<velmont_crypto::Note, KeyScope>, StoreError> complete_velmont(
    const dravo_protocol::WalletNetwork& network, const SelectedNoteRow& row) {
  StoredVelmontNoteFields f;
  f.ufvk = row.ufvk;
  f.key_scope_code = row.recipient_key_scope;
  f.value = row.value;
  auto d = fixed<11>(row.diversifier);
  auto rcm = fixed<32>(row.rcm);
  // Both lengths are checked before either optional is dereferenced below.
  if (!d || !rcm) return platform::err(store_error(WalletStoreError::invalid_note()));
  f.diversifier = *d;
  f.rcm = *rcm;
  auto done = complete_velmont_note(network, f);
  if (!done) return platform::err(store_error(done.error()));
  return std::move(*done);
}

// Rebuilds a note for the pools other than Velmont, which share the tesmara::Note type. The checks
// run in dependency order, and each failure is reported as corrupted data with its own message.
platform::Result<std::pair<tesmara::Note, KeyScope>, StoreError> complete_action(
    const dravo_protocol::WalletNetwork& network, const SelectedNoteRow& row) {
  StoredTesmaraNoteFields f;
  f.ufvk = row.ufvk;
  f.key_scope_code = row.recipient_key_scope;
  f.value = row.value;
  auto d = fixed<11>(row.diversifier);
  auto rho_bytes = fixed<32>(row.rho);
  auto rseed_bytes = fixed<32>(row.rseed);
  if (!d || !rho_bytes || !rseed_bytes)
    return platform::err(store_error(WalletStoreError::corrupted_data("Invalid Tesmara note.")));
  const auto rho = tesmara::Rho::from_bytes(*rho_bytes);
  // The value member may be used only once this flag confirms that the bytes decoded. It must also
  // come before the seed step, which takes rho as an input.
  if (!rho.has_value_vartime()) return platform::err(store_error(WalletStoreError::corrupted_data("Invalid rho.")));
  auto rseed = tesmara::tesmara_rseed_from_bytes(*rseed_bytes, rho.value);
  if (!rseed) return platform::err(store_error(WalletStoreError::corrupted_data("Invalid Tesmara random seed.")));
  // Rejecting other codes here lets the choice further down treat everything that is not 2 as 3.
  // Stored code 2 becomes V1 and 3 becomes V2, so the number must not be cast directly to the
  // enum.
  if (row.note_version != 2 && row.note_version != 3)
    return platform::err(store_error(
        WalletStoreError::corrupted_data("Unrecognized note version code " + std::to_string(row.note_version))));
  f.diversifier = *d;
  f.rho = rho.value;
  f.rseed = *rseed;
  f.version = row.note_version == 2 ? tesmara::NoteVersion::V1 : tesmara::NoteVersion::V2;
  auto done = complete_tesmara_note(network, f);
  if (!done) return platform::err(store_error(done.error()));
  return std::move(*done);
}

// Runs a single listing query for the whole batch and returns the notes in the order requested.
// The first note that fails ends the call, so the caller gets all of them or none. An empty
// request returns before touching the database.
template <class Note, class Complete>
platform::Result<std::vector<backend::WalletSpendNote<Note>>, StoreError> spend_notes(
    WalletDb& db, const AccountUuid& account, ShieldedPool pool, std::uint32_t target_height,
    std::span<const SpendableNote> notes, Complete&& complete) {
  std::vector<backend::WalletSpendNote<Note>> out;
  if (notes.empty()) return out;
  auto listed = listed_notes(db, account, pool, target_height);
  if (!listed.ok()) return platform::err(listed.error());
  for (const auto& n : notes) {
    auto it = listed.value().find(n.note_ref);
    // The pool is compared as well as the id because the map holds row ids of one pool only; a
    // reference from another pool could carry the same number and match the wrong note. A row
    // without a tree position is refused too, since the result must include one.
    if (n.pool != pool || it == listed.value().end() || !it->second.commitment_tree_position)
      return platform::err(note_unavailable(pool, n.note_ref));
    auto done = complete(db.network(), it->second);
    if (!done.ok()) return platform::err(done.error());
    out.push_back(
        {std::move(done.value().first), backend_scope(done.value().second), *it->second.commitment_tree_position});
  }
  return out;
}

OutputPool output_pool(const dravo_client_backend::ValuePool& pool) {
  // The kind is tested first because the protocol field is consulted only for outputs that are not
  // transparent.
  if (pool.kind == dravo_client_backend::ValuePool::Kind::Transparent) return OutputPool::Transparent;
  switch (pool.protocol) {
    case ShieldedPool::Velmont:
      return OutputPool::Velmont;
    case ShieldedPool::Tesmara:
      return OutputPool::Tesmara;
    case ShieldedPool::Harvenel:
      return OutputPool::Harvenel;
  }
  return OutputPool::Transparent;
}

// Chooses the stored recipient form from the tag on the output. Each case first checks the
// optional field it depends on and reports an error if that is empty, so no case dereferences a
// missing value. The outpoint is used only for ephemeral transparent outputs.
platform::Result<OutputRecipient, StoreError> recipient_of(const backend::RecordedOutput& o, const AccountUuid& account,
                                                           const dravo_transparent::OutPoint& outpoint) {
  auto broken = [] { return platform::err(StoreError{"A recorded output lacks its recipient."}); };
  switch (o.recipient) {
    case Recipient::External:
      if (!o.external_address) return broken();
      return OutputRecipient(ExternalRecipient{*o.external_address, output_pool(o.pool)});
    case Recipient::InternalNote: {
      if (!o.note) return broken();
      WalletNote note = std::holds_alternative<velmont_crypto::Note>(*o.note)
                            ? WalletNote(std::get<velmont_crypto::Note>(*o.note))
                            : WalletNote(TesmaraProtocolNote{std::get<tesmara::Note>(*o.note), o.pool.protocol});
      // The external address is passed on as it is, and may be empty for an internal note.
      return OutputRecipient(InternalNoteRecipient{account, o.external_address, std::move(note)});
    }
    case Recipient::EphemeralTransparent:
      if (!o.transparent_address) return broken();
      return OutputRecipient(EphemeralTransparentRecipient{account, outpoint, *o.transparent_address});
    case Recipient::InternalTransparent:
      if (!o.transparent_address) return broken();
      return OutputRecipient(InternalTransparentRecipient{*o.transparent_address, account});
  }
  return broken();
}

}  // namespace

platform::Result<std::optional<backend::AccountUuid>, StoreError> CreationStore::read_wallet_account_by_key(
    const dravo_keys::UnifiedFullViewingKey& ufvk) {
  auto a = find_account_by_ufvk(db_.conn(), db_.network(), ufvk);
  if (!a) return platform::err(store_error(a.error()));
  // An unknown key is a normal answer, kept distinct from a failed query.
  if (!*a) return std::optional<backend::AccountUuid>{};
  return std::optional<backend::AccountUuid>((*a)->uuid);
}

platform::Result<std::vector<backend::WalletSpendNote<velmont_crypto::Note>>, StoreError>
CreationStore::velmont_spend_notes(const backend::AccountUuid& account, std::uint32_t target_height,
                                   std::span<const SpendableNote> notes) {
  return spend_notes<velmont_crypto::Note>(db_, account, ShieldedPool::Velmont, target_height, notes, complete_velmont);
}

platform::Result<std::vector<backend::WalletSpendNote<tesmara::Note>>, StoreError> CreationStore::action_spend_notes(
    const backend::AccountUuid& account, ShieldedPool pool, std::uint32_t target_height,
    std::span<const SpendableNote> notes) {
  // Refused up front, since complete_action would read a Velmont row as the wrong kind of note.
  if (pool == ShieldedPool::Velmont) return platform::err(StoreError{"Velmont notes are not action notes."});
  return spend_notes<tesmara::Note>(db_, account, pool, target_height, notes, complete_action);
}

platform::Result<std::optional<backend::TransparentAddressRef>, StoreError> CreationStore::transparent_address_metadata(
    const backend::AccountUuid& account, const dravo_transparent::TransparentAddress& address) {
  // Qualified with wallet:: to reach the free function of the same name, which also needs the gap
  // limits.
  auto meta = wallet::transparent_address_metadata(db_.conn(), db_.network(), db_.gap_limits(), account, address);
  if (!meta) return platform::err(store_error(meta.error()));
  if (!*meta) return std::optional<backend::TransparentAddressRef>{};
  const auto scope = (*meta)->scope;
  backend::KeyScope s;
  // An if chain maps the scopes one by one. Ephemeral keeps its own value here, unlike in
  // backend_scope.
  if (scope == TransparentKeyScope::EXTERNAL)
    s = backend::KeyScope::External;
  else if (scope == TransparentKeyScope::INTERNAL)
    s = backend::KeyScope::Internal;
  else if (scope == TransparentKeyScope::EPHEMERAL)
    s = backend::KeyScope::Ephemeral;
  else
    return std::optional<backend::TransparentAddressRef>{};  // not a scope this wallet spends from
  return std::optional(backend::TransparentAddressRef{s, (*meta)->child_index.value()});
}

// Converts the backend's description of a new transaction into the record the store writes. If one
// output lacks its recipient data the whole conversion fails, so no transaction is described with
// outputs left out.
platform::Result<CreatedTransaction, StoreError> created_transaction_of(const backend::OutgoingTransaction& t) {
  CreatedTransaction c;
  const auto since = t.created.time_since_epoch();
  // Rounding down keeps the remainder non-negative, which the unsigned nanosecond field requires.
  // A time 0.25 s before the epoch becomes -1 s plus 750000000 ns; rounding toward zero would
  // leave -250000000 and wrap in the cast.
  const auto secs = std::chrono::floor<std::chrono::seconds>(since);
  c.created = DateTimeOffset{
      secs.count(),
      static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count()), 0};
  c.tx = t.transaction;
  c.account = t.account;
  c.fee = t.fee.value();
  c.target_height = t.target_height;
  c.spent_outpoints = t.spent_transparent_outputs;
  c.broadcast_by_wallet = t.broadcast_by_wallet;
  for (const auto& o : t.outputs) {
    // The outpoint joins this transaction's own id with the output's index, so t.transaction must
    // be set whenever there are outputs.
    auto r = recipient_of(o, t.account, dravo_transparent::OutPoint{t.transaction->txid().bytes, o.output_index});
    if (!r.ok()) return platform::err(r.error());
    c.outputs.push_back(CreatedOutput{std::move(r.value()), o.output_index, o.value.value(), o.memo});
  }
  return c;
}

}  // namespace dravo_client_sqlite::wallet
