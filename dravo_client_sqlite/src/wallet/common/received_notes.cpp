/*
 * Stores received shielded notes and their spends in the pools' tables and turns selected rows
 * back into full notes. On the way in, a put function finds the account, common_binding resolves
 * the receiving address through ReceivingKeyCache, and an upsert merges the output with what an
 * earlier scan or decryption left. On the way out, a read function checks the columns and a
 * complete function derives the recipient address again from the viewing key, since the row holds
 * just the diversifier. Spends are recorded with the note when spent_in is given, or by nullifier
 * through mark_note_spent. The functions begin no database transaction, so grouping their writes
 * is the caller's task.
 */
#include "dravo_client_sqlite/wallet/common/received_notes.hpp"

#include <string>
#include <utility>

#include "platform/hex.hpp"
#include "platform/panic.hpp"
#include "ternak/scalar.hpp"
#include "velmont_crypto/drp32.hpp"
#include "dravo_client_sqlite/wallet/accounts/queries.hpp"
#include "dravo_client_sqlite/wallet/notes/memos.hpp"
#include "dravo_client_sqlite/wallet/transparent/address_rows.hpp"
#include "wallet/store_helpers.hpp"

namespace dravo_client_sqlite::wallet {

namespace {

// The unified address at the note's diversifier index under the account's incoming key, upserted into
// `addresses`; its row id.
template <class FindIndex>
StoreResult<std::int64_t> resolve_address(sql::Connection& conn, const dravo_protocol::WalletNetwork& network,
                                          AccountRowId account_id, const AccountUuid& uuid,
                                          std::optional<std::uint32_t> exposure_height, ReceivingKeyCache& keys,
                                          FindIndex&& find_index) {
  // The result points at an entry inside the cache, so the cache has to outlive its use here. The
  // address obtained below is held the same way.
  auto uivk = keys.uivk(conn, network, uuid);
  if (!uivk) return platform::err(std::move(uivk).error());
  const std::optional<DiversifierIndex> index = find_index(**uivk);
  // The key decrypted the output, so it owns the address; a caller breaking that gets an error, not a row.
  if (!index) return platform::err(WalletStoreError::corrupted_data("Received note address is not derived from the account's key"));
  auto ua = keys.address(uuid, **uivk, *index);
  if (!ua) return platform::err(std::move(ua).error());
  return upsert_address(conn, network, account_id, *index, **ua, exposure_height, false);
}

// N must not exceed the size of DiversifierIndex::bytes, because std::copy does not check the
// destination.
template <std::size_t N>
DiversifierIndex index_of(const std::array<std::uint8_t, N>& bytes) {
  DiversifierIndex j;
  std::copy(bytes.begin(), bytes.end(), j.bytes.begin());
  return j;
}

// Columns common to both pools once the pool-specific ones are bound.
struct CommonBinding {
  // Stays empty for wallet-internal outputs, for which no address row is resolved.
  std::optional<std::int64_t> address_id;
  // Stays null for scanned outputs, which carry no memo; the upsert then keeps a memo stored
  // earlier.
  sql::Value memo = sql::Null{};
  // Set from scanned outputs alone, like the position; a decrypted output leaves both empty so
  // that the upsert keeps the stored values.
  std::optional<Nullifier32> nf;
  bool is_change = false;
  std::optional<std::uint64_t> position;
  // Empty when a scan did not report which key scope matched.
  std::optional<std::int64_t> key_scope;
};

// Brings the two kinds of output to one set of columns. A scanned output supplies nullifier and
// position, a decrypted one supplies the memo. Neither has everything, so the upserts merge them
// and the two may arrive in either order.
template <class N>
StoreResult<CommonBinding> common_binding(sql::Connection& conn, const dravo_protocol::WalletNetwork& network,
                                          AccountRowId account_id, const ReceivedNoteOutput<N>& output,
                                          std::optional<std::uint32_t> exposure_height, ReceivingKeyCache& keys,
                                          const std::function<std::optional<DiversifierIndex>(const UnifiedIncomingViewingKey&)>& find) {
  CommonBinding b;
  bool resolve = false;
  AccountUuid uuid{};
  if (const auto* s = std::get_if<ScannedNoteOutput<N>>(&output)) {
    uuid = s->account;
    // An empty key_scope also differs from Internal, so an output of unknown scope still gets its
    // address resolved, and fails if the key does not yield one.
    resolve = s->key_scope != KeyScope::Internal;
    b.nf = s->nf;
    b.is_change = s->is_change;
    b.position = s->position;
    if (s->key_scope) b.key_scope = key_scope_code(*s->key_scope);
  } else {
    const auto& d = std::get<DecryptedNoteOutput<N>>(output);
    uuid = d.account;
    const bool internal = d.transfer == TransferType::WalletInternal;
    resolve = !internal;
    b.memo = memo_repr(d.memo);
    // For a decrypted output the transfer type alone decides: wallet-internal means change,
    // internal scope and no address, and any other type is stored as external.
    b.is_change = internal;
    b.key_scope = internal ? kKeyScopeInternal : kKeyScopeExternal;
  }
  if (resolve) {
    // Passes an error on before anything is written to the note table, so a note whose address
    // cannot be derived leaves no row there.
    auto id = resolve_address(conn, network, account_id, uuid, exposure_height, keys, find);
    if (!id) return platform::err(std::move(id).error());
    b.address_id = *id;
  }
  return b;
}

// Both alternatives of the variant have account, note and index members, so one generic visitor
// serves each accessor. The explicit return types here and in output_note keep a reference into
// the output; a plain auto would copy, and the function would return a dangling reference.
template <class N>
const AccountUuid& output_account(const ReceivedNoteOutput<N>& output) {
  return std::visit([](const auto& o) -> const AccountUuid& { return o.account; }, output);
}
template <class N>
const N& output_note(const ReceivedNoteOutput<N>& output) {
  return std::visit([](const auto& o) -> const N& { return o.note; }, output);
}
template <class N>
std::uint32_t output_index(const ReceivedNoteOutput<N>& output) {
  return std::visit([](const auto& o) { return o.index; }, output);
}

// Runs an INSERT that ends in a RETURNING clause and gives the row id. RETURNING reports the row
// for a fresh insert and for a conflict update alike, whereas SQLite's last insert rowid is not
// set by an update.
StoreResult<std::int64_t> run_upsert(sql::Connection& conn, const std::string& text, std::span<const sql::NamedParam> params) {
  auto st = conn.prepare_cached(text);
  if (!st) return db_err(std::move(st));
  if (auto b = (*st)->bind_named(params); !b) return db_err(std::move(b));
  auto more = (*st)->step();
  if (!more) return db_err(std::move(more));
  // A statement without a result row is turned into an error, because callers need the id to
  // attach spends.
  if (!*more) return platform::err(WalletStoreError(sql::SqlError::of_kind(sql::SqlError::Kind::QueryReturnedNoRows)));
  // Read before the reset, since the column value belongs to the current step; the error check can
  // wait until the cached statement is released for its next use.
  auto id = (*st)->row().get<std::int64_t>(0);
  (*st)->reset();
  if (!id) return db_err(std::move(id));
  return *id;
}

// The conflict key is the pair of note and transaction. Recording the same spend again changes
// nothing, while one note can have spends in several competing transactions.
StoreResult<platform::Unit> insert_spend(sql::Connection& conn, ShieldedPool pool, std::int64_t note_id,
                                         std::int64_t spent_in) {
  const std::string p(pool_table_prefix(pool));
  const std::string text = "INSERT INTO " + p + "_received_note_spends (" + p +
                           "_received_note_id, transaction_id) VALUES (:received_note_id, :transaction_id) "
                           "ON CONFLICT (" + p + "_received_note_id, transaction_id) DO NOTHING";
  auto n = conn.execute(text, {{":received_note_id", note_id}, {":transaction_id", spent_in}});
  if (!n) return db_err(std::move(n));
  return platform::Unit{};
}

// Named columns of a selection row.
template <class T>
StoreResult<T> col(const sql::Row& row, std::string_view name) {
  // Lookup by name leaves the selection queries free to order their columns. A negative index
  // means the query does not return the column, and the error then carries the missing name.
  const int i = column_named(row, name);
  if (i < 0) {
    auto e = sql::SqlError::of_kind(sql::SqlError::Kind::InvalidColumnIndex);
    e.column_name = std::string(name);
    return platform::err(WalletStoreError(std::move(e)));
  }
  auto v = row.get<T>(i);
  if (!v) return db_err(std::move(v));
  return std::move(v).value();
}

// A blob column of exactly 32 bytes; another length is the column's type error.
StoreResult<std::array<std::uint8_t, 32>> col_bytes32(const sql::Row& row, std::string_view name) {
  auto blob = col<sql::Blob>(row, name);
  if (!blob) return platform::err(std::move(blob).error());
  // The length is checked before the copy, which would otherwise run past the 32-byte array for a
  // longer blob.
  if (blob->size() != 32) {
    auto e = sql::SqlError::of_kind(sql::SqlError::Kind::InvalidColumnType);
    e.column_name = std::string(name);
    return platform::err(WalletStoreError(std::move(e)));
  }
  std::array<std::uint8_t, 32> out{};
  std::copy(blob->begin(), blob->end(), out.begin());
  return out;
}

// Narrows what key_scope_from_code accepts to the two scopes the complete functions can handle.
// They test for Internal and treat everything else as External, so another scope let through here
// would produce a note with the wrong address.
StoreResult<KeyScope> spendable_scope(std::int64_t code) {
  auto scope = key_scope_from_code(code);
  if (!scope) return platform::err(std::move(scope).error());
  if (*scope != KeyScope::External && *scope != KeyScope::Internal)
    return platform::err(WalletStoreError::corrupted_data("Invalid key scope code " + std::to_string(code)));
  return *scope;
}

// The encoded key comes out of stored fields, so a decoding failure is reported as corrupted data
// and keeps the decoder's message.
StoreResult<UnifiedFullViewingKey> decode_ufvk(const dravo_protocol::WalletNetwork& network, const std::string& text) {
  auto k = ufvk_from_encoding(network, text);
  if (!k) return platform::err(WalletStoreError::corrupted_data(k.error().message()));
  return std::move(k).value();
}

// The columns both decoders read, in their order, up to the pool's randomness.
struct CommonColumns {
  std::int64_t id = 0;
  std::array<std::uint8_t, 32> txid{};
  std::uint16_t index = 0;
  std::array<std::uint8_t, 11> diversifier{};
  std::uint64_t value = 0;
};
// Stops at the first bad column, so the order of the reads determines which error a row with
// several defects reports. The index column differs by pool and is passed in by name.
StoreResult<CommonColumns> read_common(const sql::Row& row, std::string_view index_column) {
  CommonColumns c;
  auto id = col<std::int64_t>(row, "id");
  if (!id) return platform::err(std::move(id).error());
  c.id = *id;
  auto txid = col_bytes32(row, "txid");
  if (!txid) return platform::err(std::move(txid).error());
  c.txid = *txid;
  auto index = col<std::uint16_t>(row, index_column);
  if (!index) return platform::err(std::move(index).error());
  c.index = *index;
  auto d = col<sql::Blob>(row, "diversifier");
  if (!d) return platform::err(std::move(d).error());
  // The fixed array holds exactly 11 bytes, so the check has to precede the copy.
  if (d->size() != 11) return platform::err(WalletStoreError::corrupted_data("Invalid diversifier length"));
  std::copy(d->begin(), d->end(), c.diversifier.begin());
  auto v = col<std::int64_t>(row, "value");
  if (!v) return platform::err(std::move(v).error());
  // SQLite integers are signed. Without this test the cast below would turn a stored -1 into
  // 18446744073709551615.
  if (*v < 0) return platform::err(WalletStoreError::corrupted_data("Note values must be nonnegative"));
  c.value = static_cast<std::uint64_t>(*v);
  return c;
}

// The columns after the pool's randomness.
struct TailColumns {
  std::uint64_t position = 0;
  // Key and scope are nullable, and a row lacking either is skipped by the readers instead of
  // failing.
  std::optional<std::string> ufvk;
  std::optional<std::int64_t> scope;
  // Both heights may be null: the transaction may be unmined, or have no mined transparent input
  // belonging to the account.
  std::optional<std::uint32_t> mined_height;
  std::optional<std::uint32_t> max_shielding_input_height;
};
StoreResult<TailColumns> read_tail(const sql::Row& row) {
  TailColumns t;
  auto pos = col<std::int64_t>(row, "commitment_tree_position");
  if (!pos) return platform::err(std::move(pos).error());
  // Rejected before the cast for the same reason as a negative value: it would wrap to a huge
  // unsigned position.
  if (*pos < 0) return platform::err(WalletStoreError::corrupted_data("Note commitment tree position invalid."));
  t.position = static_cast<std::uint64_t>(*pos);
  auto ufvk = col<std::optional<std::string>>(row, "ufvk");
  if (!ufvk) return platform::err(std::move(ufvk).error());
  t.ufvk = std::move(ufvk).value();
  auto scope = col<std::optional<std::int64_t>>(row, "recipient_key_scope");
  if (!scope) return platform::err(std::move(scope).error());
  t.scope = *scope;
  auto mined = col<std::optional<std::uint32_t>>(row, "mined_height");
  if (!mined) return platform::err(std::move(mined).error());
  t.mined_height = *mined;
  auto msih = col<std::optional<std::uint32_t>>(row, "max_shielding_input_height");
  if (!msih) return platform::err(std::move(msih).error());
  t.max_shielding_input_height = *msih;
  return t;
}

}  // namespace

// Queries the account on the first request for a uuid and answers later ones from the map, so
// storing many notes of one account reads its row once. An unknown account is an error and is not
// remembered, so a later call looks again.
StoreResult<const UnifiedIncomingViewingKey*> ReceivingKeyCache::uivk(sql::Connection& conn,
                                                                      const dravo_protocol::WalletNetwork& network,
                                                                      const AccountUuid& uuid) {
  if (auto it = keys_.find(uuid); it != keys_.end()) return &it->second;
  auto account = get_account(conn, network, uuid);
  if (!account) return platform::err(std::move(account).error());
  if (!*account) return platform::err(WalletStoreError::account_unknown());
  return &keys_.emplace(uuid, account_uivk((*account)->viewing_key)).first->second;
}

StoreResult<const UnifiedAddress*> ReceivingKeyCache::address(const AccountUuid& uuid,
                                                              const UnifiedIncomingViewingKey& uivk,
                                                              const DiversifierIndex& index) {
  // The viewing key is not part of the cache key, so callers must pass the one belonging to uuid;
  // a different key would get the address cached for the first.
  const auto key = std::pair(uuid, index);
  if (auto it = addresses_.find(key); it != addresses_.end()) return &it->second;
  const dravo_keys::ReceiverRequirements all{dravo_keys::ReceiverRequirement::Allow,
                                             dravo_keys::ReceiverRequirement::Allow,
                                             dravo_keys::ReceiverRequirement::Allow};
  auto ua = dravo_keys::unified_address_at_index(uivk, index, all);
  // A failed derivation returns before the emplace, so just successful addresses are cached.
  if (!ua) return platform::err(WalletStoreError::address_generation(ua.error().message(), ua.error().message()));
  return &addresses_.emplace(key, std::move(ua).value()).first->second;
}

// Caches the answer for each pair of account and raw receiver, including the answer that the key
// does not own the receiver. A repeated foreign address therefore costs one key operation. The
// account belongs in the key because the same receiver can give an index under one account and
// none under another.
std::optional<DiversifierIndex> ReceivingKeyCache::tesmara_index(const AccountUuid& uuid,
                                                                 const UnifiedIncomingViewingKey& uivk,
                                                                 const tesmara::TesmaraAddress& receiver) {
  auto key = std::pair(uuid, receiver.to_raw_bytes());
  if (auto it = tesmara_indices_.find(key); it != tesmara_indices_.end()) return it->second;
  std::optional<DiversifierIndex> index;
  // Without a Tesmara component in the key the index stays empty, which resolve_address reports as
  // corrupted data.
  if (uivk.tesmara) {
    if (auto j = uivk.tesmara->diversifier_index(receiver)) index = index_of(j->bytes);
  }
  return tesmara_indices_.emplace(std::move(key), index).first->second;
}

// The steps depend on each other: the account row id is needed to upsert the address, the address
// id goes into the note row, and the note id returned by the upsert is needed for the spend. The
// result is the account's row id, not the note's.
StoreResult<AccountRowId> put_velmont_received_note(sql::Connection& conn,
                                                    const dravo_protocol::WalletNetwork& network,
                                                    const ReceivedNoteOutput<velmont_crypto::Note>& output,
                                                    std::int64_t tx_ref, std::optional<std::uint32_t> exposure_height,
                                                    std::optional<std::int64_t> spent_in, ReceivingKeyCache* keys) {
  auto account_id = account_id_for_uuid(conn, output_account(output));
  if (!account_id) return platform::err(std::move(account_id).error());
  const velmont_crypto::Note& note = output_note(output);
  // Stands in when the caller passes no cache and lasts for this call alone. A caller storing many
  // notes should share one cache to avoid repeated account reads and address derivations.
  ReceivingKeyCache own;
  auto bound = common_binding<velmont_crypto::Note>(
      conn, network, *account_id, output, exposure_height, keys != nullptr ? *keys : own,
      [&](const UnifiedIncomingViewingKey& uivk) -> std::optional<DiversifierIndex> {
        if (!uivk.velmont) return std::nullopt;
        // The index is computed from the diversifier and the key's dk each time; it does not go
        // through a cache as tesmara_index does.
        return index_of(velmont_crypto::velmont_dk_diversifier_index(uivk.velmont->dk, note.recipient().diversifier()).bytes);
      });
  if (!bound) return platform::err(std::move(bound).error());
  // On conflict, nullifier, memo and position are replaced just by non-null values. If a scan
  // stored a nullifier and position and a later decryption brings the memo, the row ends up with
  // all three. MAX keeps is_change at 1 once either source has set it. The remaining columns take
  // the newest values, so address_id and recipient_key_scope can also become null. The text is
  // static because it names a single pool.
  static const std::string kSql =
      "INSERT INTO velmont_received_notes (transaction_id, output_index, account_id, address_id, diversifier, value, "
      "rcm, memo, nf, is_change, commitment_tree_position, recipient_key_scope) "
      "VALUES (:transaction_id, :output_index, :account_id, :address_id, :diversifier, :value, :rcm, :memo, :nf, "
      ":is_change, :commitment_tree_position, :recipient_key_scope) "
      "ON CONFLICT (transaction_id, output_index) DO UPDATE "
      "SET account_id = :account_id, address_id = :address_id, diversifier = :diversifier, value = :value, "
      "rcm = :rcm, nf = IFNULL(:nf, nf), memo = IFNULL(:memo, memo), is_change = MAX(:is_change, is_change), "
      "commitment_tree_position = IFNULL(:commitment_tree_position, commitment_tree_position), "
      "recipient_key_scope = :recipient_key_scope "
      "RETURNING velmont_received_notes.id";
  const sql::NamedParam params[] = {
      {":transaction_id", tx_ref},
      {":output_index", static_cast<std::int64_t>(output_index(output))},
      {":account_id", *account_id},
      {":address_id", bound->address_id},
      {":diversifier", note.recipient().diversifier().bytes},
      {":value", note.value().inner()},
      {":rcm", ternak::ternak_scalar_to_bytes(velmont_crypto::velmont_note_rcm(note))},
      {":memo", bound->memo},
      {":nf", bound->nf},
      {":is_change", bound->is_change},
      {":commitment_tree_position", bound->position},
      {":recipient_key_scope", bound->key_scope},
  };
  auto id = run_upsert(conn, kSql, params);
  if (!id) return platform::err(std::move(id).error());
  // Used when the spending transaction is already known as the note is stored. The spend row
  // refers to the note row, so the upsert has to come first.
  if (spent_in) {
    if (auto r = insert_spend(conn, ShieldedPool::Velmont, *id, *spent_in); !r) return platform::err(std::move(r).error());
  }
  return *account_id;
}

// Serves the pools that use Tesmara notes: the table prefix comes from pool, so the statement is
// built per call. The merge rules on conflict are those of put_velmont_received_note, with rho,
// rseed and note_version overwritten as well.
StoreResult<AccountRowId> put_received_tesmara_note(sql::Connection& conn, const dravo_protocol::WalletNetwork& network,
                                                    ShieldedPool pool, const ReceivedNoteOutput<tesmara::Note>& output,
                                                    std::int64_t tx_ref, std::optional<std::uint32_t> exposure_height,
                                                    std::optional<std::int64_t> spent_in, ReceivingKeyCache* keys) {
  auto account_id = account_id_for_uuid(conn, output_account(output));
  if (!account_id) return platform::err(std::move(account_id).error());
  const tesmara::Note& note = output_note(output);
  ReceivingKeyCache own;
  // Named because the cache is used twice, by common_binding for key and address and by the lambda
  // for the index, and both have to see the same one.
  ReceivingKeyCache& cache = keys != nullptr ? *keys : own;
  auto bound = common_binding<tesmara::Note>(
      conn, network, *account_id, output, exposure_height, cache,
      [&](const UnifiedIncomingViewingKey& uivk) -> std::optional<DiversifierIndex> {
        return cache.tesmara_index(output_account(output), uivk, note.recipient);
      });
  if (!bound) return platform::err(std::move(bound).error());
  const std::string p(pool_table_prefix(pool));
  const std::string text =
      "INSERT INTO " + p + "_received_notes (transaction_id, action_index, account_id, address_id, diversifier, "
      "value, rho, rseed, memo, nf, is_change, commitment_tree_position, recipient_key_scope, note_version) "
      "VALUES (:transaction_id, :action_index, :account_id, :address_id, :diversifier, :value, :rho, :rseed, :memo, "
      ":nf, :is_change, :commitment_tree_position, :recipient_key_scope, :note_version) "
      "ON CONFLICT (transaction_id, action_index) DO UPDATE "
      "SET account_id = :account_id, address_id = :address_id, diversifier = :diversifier, value = :value, "
      "rho = :rho, rseed = :rseed, nf = IFNULL(:nf, nf), memo = IFNULL(:memo, memo), "
      "is_change = MAX(:is_change, is_change), "
      "commitment_tree_position = IFNULL(:commitment_tree_position, commitment_tree_position), "
      "recipient_key_scope = :recipient_key_scope, note_version = :note_version "
      "RETURNING id";
  // The stored version is 2 plus the enumerator's value. read_tesmara_received_note maps 2 to V1
  // and 3 to V2, so the round trip needs V1 to be 0 and V2 to be 1; renumbering the enumerators
  // would change the meaning of stored rows.
  const sql::NamedParam params[] = {
      {":transaction_id", tx_ref},
      {":action_index", static_cast<std::int64_t>(output_index(output))},
      {":account_id", *account_id},
      {":address_id", bound->address_id},
      {":diversifier", note.recipient.diversifier().bytes},
      {":value", note.value.inner()},
      {":rho", note.rho.to_bytes()},
      {":rseed", note.rseed.as_bytes()},
      {":memo", bound->memo},
      {":nf", bound->nf},
      {":is_change", bound->is_change},
      {":commitment_tree_position", bound->position},
      {":recipient_key_scope", bound->key_scope},
      {":note_version", std::int64_t{2} + static_cast<std::int64_t>(note.version)},
  };
  auto id = run_upsert(conn, text, params);
  if (!id) return platform::err(std::move(id).error());
  if (spent_in) {
    if (auto r = insert_spend(conn, pool, *id, *spent_in); !r) return platform::err(std::move(r).error());
  }
  return *account_id;
}

// Rebuilds the note from its stored fields. The recipient is not stored whole, so it is derived
// from the full viewing key, the scope and the diversifier; if any of these is wrong, the note
// differs from the one received.
StoreResult<std::pair<velmont_crypto::Note, KeyScope>> complete_velmont_note(const dravo_protocol::WalletNetwork& network,
                                                                             const StoredVelmontNoteFields& f) {
  auto ufvk = decode_ufvk(network, f.ufvk);
  if (!ufvk) return platform::err(std::move(ufvk).error());
  auto scope = spendable_scope(f.key_scope_code);
  if (!scope) return platform::err(std::move(scope).error());
  if (!ufvk->velmont) return platform::err(WalletStoreError::corrupted_data("Diversifier invalid."));
  const velmont_crypto::Diversifier d{f.diversifier};
  // The same diversifier gives different addresses under the external and internal keys, so the
  // stored scope has to choose the derivation.
  const auto addr = *scope == KeyScope::Internal ? velmont_crypto::velmont_dfvk_internal_address(*ufvk->velmont, d)
                                                 : velmont_crypto::velmont_dfvk_address(*ufvk->velmont, d);
  if (!addr) return platform::err(WalletStoreError::corrupted_data("Diversifier invalid."));
  const auto rcm = ternak::ternak_scalar_from_bytes(f.rcm);
  if (!rcm.has_value()) return platform::err(WalletStoreError::invalid_note());
  // The table stores the commitment randomness rcm itself and not a seed, so the note is built in
  // the form that carries rcm directly.
  return std::pair(velmont_crypto::Note(*addr, velmont_crypto::NoteValue::from_raw(f.value),
                                        velmont_crypto::Rseed::before_drp212(rcm.value)),
                   *scope);
}

// The Tesmara counterpart of complete_velmont_note. Here the address derivation yields a plain
// value without a failure case; invalid combinations surface when the note is assembled from its
// parts.
StoreResult<std::pair<tesmara::Note, KeyScope>> complete_tesmara_note(const dravo_protocol::WalletNetwork& network,
                                                                      const StoredTesmaraNoteFields& f) {
  auto ufvk = decode_ufvk(network, f.ufvk);
  if (!ufvk) return platform::err(std::move(ufvk).error());
  auto scope = spendable_scope(f.key_scope_code);
  if (!scope) return platform::err(std::move(scope).error());
  if (!ufvk->tesmara) return platform::err(WalletStoreError::corrupted_data("Diversifier invalid."));
  // Selecting the scoped incoming key first means the address below belongs to the scope under
  // which the note was received.
  const auto ivk = ufvk->tesmara->scoped_ivk(*scope == KeyScope::Internal ? tesmara::TesmaraKeyScope::Internal
                                                                          : tesmara::TesmaraKeyScope::External);
  const auto addr = ivk.address(tesmara::Diversifier{f.diversifier});
  auto note = tesmara::tesmara_note_from_parts(addr, tesmara::NoteValue::from_raw(f.value), f.rho, f.rseed, f.version);
  if (!note) return platform::err(WalletStoreError::corrupted_data("Invalid Tesmara note."));
  return std::pair(std::move(*note), *scope);
}

// Has three outcomes: an error for malformed columns, an empty optional for a row without viewing
// key or scope, and a complete note. Callers must handle the empty case as a row to skip, not as a
// failure.
StoreResult<std::optional<ReceivedNote<velmont_crypto::Note>>> read_velmont_received_note(
    const dravo_protocol::WalletNetwork& network, ShieldedPool pool, const sql::Row& row) {
  using R = std::optional<ReceivedNote<velmont_crypto::Note>>;
  auto c = read_common(row, "output_index");
  if (!c) return platform::err(std::move(c).error());
  auto rcm = col<sql::Blob>(row, "rcm");
  if (!rcm) return platform::err(std::move(rcm).error());
  if (rcm->size() != 32) return platform::err(WalletStoreError::invalid_note());
  StoredVelmontNoteFields f;
  std::copy(rcm->begin(), rcm->end(), f.rcm.begin());
  // complete_velmont_note decodes the scalar again. Checking it here as well makes bad randomness
  // an error even in a row that would be skipped for lacking a key or scope.
  if (!ternak::ternak_scalar_from_bytes(f.rcm).has_value()) return platform::err(WalletStoreError::invalid_note());
  auto t = read_tail(row);
  if (!t) return platform::err(std::move(t).error());
  // Without the viewing key or the scope the recipient address cannot be derived, so there is no
  // note to return.
  if (!t->ufvk || !t->scope) return R{};
  f.ufvk = *t->ufvk;
  f.key_scope_code = *t->scope;
  f.diversifier = c->diversifier;
  f.value = c->value;
  auto done = complete_velmont_note(network, f);
  if (!done) return platform::err(std::move(done).error());
  // The initializer is positional, so its order must follow the member order of ReceivedNote; the
  // two heights at the end have the same type and could be swapped unnoticed.
  return R(ReceivedNote<velmont_crypto::Note>{{c->id, pool}, c->txid, c->index, done->first,
                                               done->second, t->position, t->mined_height,
                                               t->max_shielding_input_height});
}

StoreResult<std::optional<ReceivedNote<tesmara::Note>>> read_tesmara_received_note(
    const dravo_protocol::WalletNetwork& network, ShieldedPool pool, const sql::Row& row) {
  using R = std::optional<ReceivedNote<tesmara::Note>>;
  auto c = read_common(row, "action_index");
  if (!c) return platform::err(std::move(c).error());
  StoredTesmaraNoteFields f;
  // Both are 32-byte blobs: another length fails the column's conversion, like any other typed read.
  auto rb = col_bytes32(row, "rho");
  if (!rb) return platform::err(std::move(rb).error());
  // Not every 32-byte string decodes to a rho, so the result is tested before use. It has to be
  // decoded before rseed, whose check takes rho as an input.
  const auto rho = tesmara::Rho::from_bytes(*rb);
  if (!rho.has_value_vartime()) return platform::err(WalletStoreError::corrupted_data("Invalid rho."));
  f.rho = rho.value;
  auto sb = col_bytes32(row, "rseed");
  if (!sb) return platform::err(std::move(sb).error());
  const auto rseed = tesmara::tesmara_rseed_from_bytes(*sb, f.rho);
  if (!rseed) return platform::err(WalletStoreError::corrupted_data("Invalid Tesmara random seed."));
  f.rseed = *rseed;
  auto version = col<std::int64_t>(row, "note_version");
  if (!version) return platform::err(std::move(version).error());
  // Other codes are refused here, so the two-way choice below cannot turn an unknown code into V2.
  if (*version != 2 && *version != 3)
    return platform::err(WalletStoreError::corrupted_data("Unrecognized note version code " + std::to_string(*version)));
  f.version = *version == 2 ? tesmara::NoteVersion::V1 : tesmara::NoteVersion::V2;
  auto t = read_tail(row);
  if (!t) return platform::err(std::move(t).error());
  // As for Velmont, a row without viewing key or scope is skipped, but after rho, rseed and
  // version have been checked.
  if (!t->ufvk || !t->scope) return R{};
  f.ufvk = *t->ufvk;
  f.key_scope_code = *t->scope;
  f.diversifier = c->diversifier;
  f.value = c->value;
  auto done = complete_tesmara_note(network, f);
  if (!done) return platform::err(std::move(done).error());
  return R(ReceivedNote<tesmara::Note>{{c->id, pool}, c->txid, c->index, std::move(done->first), done->second,
                                       t->position, t->mined_height, t->max_shielding_input_height});
}

// Records that tx_ref spends the note with this nullifier. The result is true when a spend row was
// added, and false when no stored note has the nullifier or the spend was already recorded. The
// transaction's mined height must be stored before the call, since the conflict check reads it
// from the table.
StoreResult<bool> mark_note_spent(sql::Connection& conn, ShieldedPool pool, std::int64_t tx_ref, const Nullifier32& nf) {
  const std::string p(pool_table_prefix(pool));
  // Two transactions revealing one nullifier conflict just when both are mined. If a spend in
  // transaction 5 is mined and 8 is not, 8 may be recorded beside it; calling this for 8 once it
  // is mined too gives the error.
  const std::string check =
      "WITH possible_conflicts AS (SELECT s." + p + "_received_note_id FROM " + p + "_received_notes n JOIN " + p +
      "_received_note_spends s ON s." + p + "_received_note_id = n.id JOIN transactions t ON t.id_tx = s.transaction_id "
      "WHERE n.nf = :nf AND t.id_tx != :transaction_id AND t.mined_height IS NOT NULL), "
      "mined_tx AS (SELECT t.id_tx FROM transactions t WHERE t.id_tx = :transaction_id AND t.mined_height IS NOT NULL) "
      "SELECT EXISTS(SELECT 1 FROM possible_conflicts) AND EXISTS(SELECT 1 FROM mined_tx)";
  auto conflict = conn.query_row<bool>(check, {{":nf", nf}, {":transaction_id", tx_ref}},
                                       [](const sql::Row& r) { return r.get<bool>(0); });
  if (!conflict) return db_err(std::move(conflict));
  // Returning before the insert keeps the second mined spend out of the table.
  if (*conflict)
    return platform::err(WalletStoreError::corrupted_data(std::string("A different mined transaction revealing ") +
                                                          shielded_pool_name(pool) + " nullifier " +
                                                          platform::hex_encode(nf) + " already exists"));
  // INSERT from SELECT finds the note by nullifier and adds the spend in one statement; an unknown
  // nullifier selects no rows and inserts nothing.
  const std::string insert = "INSERT INTO " + p + "_received_note_spends (" + p +
                             "_received_note_id, transaction_id) SELECT id, :transaction_id FROM " + p +
                             "_received_notes WHERE nf = :nf ON CONFLICT (" + p +
                             "_received_note_id, transaction_id) DO NOTHING";
  auto n = conn.execute(insert, {{":nf", nf}, {":transaction_id", tx_ref}});
  if (!n) return db_err(std::move(n));
  // One nullifier can match at most one note as long as nf is unique in the table, so a higher
  // count means the schema is broken and cannot be handled as a data error.
  if (*n > 1) platform::panic("internal error: entered unreachable code: nf column is marked as UNIQUE");
  return *n == 1;
}

// Looks up all nullifiers in one query by binding them as an array. The set collapses several
// notes of one account into one entry. An empty input matches no rows and gives an empty set, as
// do nullifiers that no stored note has.
StoreResult<std::set<AccountUuid>> accounts_owning_nullifiers(sql::Connection& conn, ShieldedPool pool,
                                                              std::span<const Nullifier32> nullifiers) {
  std::vector<sql::Blob> values;
  values.reserve(nullifiers.size());
  for (const auto& nf : nullifiers) values.emplace_back(nf.begin(), nf.end());
  const std::string text = "SELECT a.uuid FROM " + std::string(pool_table_prefix(pool)) +
                           "_received_notes rn JOIN accounts a ON a.id = rn.account_id WHERE rn.nf IN rarray(:nf_ptr)";
  std::set<AccountUuid> out;
  auto walk = conn.query_each(text, {{":nf_ptr", sql::blob_array(std::move(values))}},
                              [&](const sql::Row& r) -> sql::SqlResult<platform::Unit> {
                                auto u = r.get_array<16>(0);
                                if (!u) return platform::err(std::move(u).error());
                                out.insert(*u);
                                return platform::Unit{};
                              });
  if (!walk) return db_err(std::move(walk));
  return out;
}

// Spends of notes the wallet has not stored contribute nothing, so an empty set means none of the
// spends could be tied to an account. A note stored without its nullifier is not found this way
// either.
StoreResult<std::set<AccountUuid>> velmont_funding_accounts(sql::Connection& conn,
                                                            std::span<const velmont_crypto::SpendDescription> spends) {
  std::vector<Nullifier32> nfs;
  nfs.reserve(spends.size());
  for (const auto& s : spends) nfs.push_back(s.nullifier.bytes);
  return accounts_owning_nullifiers(conn, ShieldedPool::Velmont, nfs);
}

}  // namespace dravo_client_sqlite::wallet
