/*
 * Records what a transaction sends and marks which of its received notes are change.
 * put_sent_output turns the recipient variant into an address, an account and a pool code, upserts
 * one sent_notes row, then runs update_change_flags for the whole transaction. That second step
 * joins on sent_notes, so it has to follow the write. Neither function opens a database
 * transaction, so a caller that needs all or nothing must hold one.
 */
#include "dravo_client_sqlite/wallet/transactions/sent_outputs.hpp"

#include <string>
#include <utility>

#include "platform/panic.hpp"
#include "dravo_client_sqlite/wallet/accounts/queries.hpp"
#include "dravo_client_sqlite/wallet/notes/memos.hpp"

namespace dravo_client_sqlite::wallet {

namespace {

// Merges several lambdas into one callable, so std::visit picks the branch by type and an
// alternative without a branch fails to compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// Any note that is not the Velmont alternative must be a TesmaraProtocolNote, whose own pool field
// then decides the code.
std::int64_t note_pool_code(const WalletNote& note) {
  if (std::holds_alternative<velmont_crypto::Note>(note)) return output_pool_code(OutputPool::Velmont);
  return shielded_pool_code(std::get<TesmaraProtocolNote>(note).pool);
}

}  // namespace

// These codes are stored in sent_notes and belong to its conflict key, so changing one would turn
// a repeated output into a second row.
std::int64_t output_pool_code(OutputPool pool) {
  switch (pool) {
    case OutputPool::Transparent: return 0;
    case OutputPool::Velmont: return 2;
    case OutputPool::Tesmara: return 3;
    case OutputPool::Harvenel: return 4;
  }
  return 0;
}

StoreResult<platform::Unit> put_sent_output(sql::Connection& conn, const dravo_protocol::WalletNetwork& network,
                                            const AccountUuid& from_account, std::int64_t id_tx,
                                            std::uint64_t output_index, const OutputRecipient& recipient,
                                            std::uint64_t value,
                                            const std::optional<dravo_protocol::MemoBytes>& memo) {
  // One row exists per transaction, pool and output index. On a repeat, sender and value are
  // overwritten, a stored address or receiving account wins over the new one, and a new memo wins
  // over the stored one unless it is NULL. So a later call can fill in a missing address but
  // cannot replace one.
  auto st = conn.prepare_cached(
      "INSERT INTO sent_notes (transaction_id, output_pool, output_index, from_account_id, "
      "to_address, to_account_id, value, memo) "
      "VALUES (:transaction_id, :output_pool, :output_index, :from_account_id, "
      ":to_address, :to_account_id, :value, :memo) "
      "ON CONFLICT (transaction_id, output_pool, output_index) DO UPDATE "
      "SET from_account_id = :from_account_id, "
      "to_address = IFNULL(to_address, :to_address), "
      "to_account_id = IFNULL(to_account_id, :to_account_id), "
      "value = :value, "
      "memo = IFNULL(:memo, memo)");
  if (!st) return platform::err(WalletStoreError(std::move(st).error()));
  auto from_id = account_id_for_uuid(conn, from_account);
  if (!from_id) return platform::err(std::move(from_id).error());

  std::optional<std::string> to_address;
  std::optional<AccountUuid> to_account;
  // The two transparent recipient branches leave this at 0, which is the Transparent pool code.
  std::int64_t pool_code = 0;
  std::visit(Overload{
                 [&](const ExternalRecipient& r) {
                   to_address = dravo_address::encode_parsed_address(r.recipient_address);
                   pool_code = output_pool_code(r.output_pool);
                 },
                 [&](const EphemeralTransparentRecipient& r) {
                   to_address = dravo_transparent::encode_transparent_address(r.ephemeral_address, network);
                   to_account = r.receiving_account;
                 },
                 [&](const InternalTransparentRecipient& r) {
                   to_address = dravo_transparent::encode_transparent_address(r.address, network);
                   to_account = r.receiving_account;
                 },
                 [&](const InternalNoteRecipient& r) {
                   if (r.external_address) to_address = dravo_address::encode_parsed_address(*r.external_address);
                   to_account = r.receiving_account;
                   pool_code = note_pool_code(r.note);
                 },
             },
             recipient);
  std::optional<std::int64_t> to_account_id;
  if (to_account) {
    auto id = account_id_for_uuid(conn, *to_account);
    if (!id) return platform::err(std::move(id).error());
    to_account_id = *id;
  }
  // SQLite integers are signed 64-bit, so a larger index would turn negative in the cast below and
  // be stored under a wrong key.
  if (output_index > static_cast<std::uint64_t>(INT64_MAX))
    platform::panic("called `Result::unwrap()` on an `Err` value");

  if (auto b = (*st)->bind_named({{":transaction_id", id_tx},
                                  {":output_pool", pool_code},
                                  {":output_index", static_cast<std::int64_t>(output_index)},
                                  {":from_account_id", *from_id},
                                  {":to_address", to_address},
                                  {":to_account_id", to_account_id},
                                  {":value", value},
                                  {":memo", memo_repr(memo)}});
      !b)
    return platform::err(WalletStoreError(std::move(b).error()));
  if (auto n = (*st)->execute(); !n) return platform::err(WalletStoreError(std::move(n).error()));
  return update_change_flags(conn, id_tx);
}

// A received note becomes change when its own account also sent from the same transaction and the
// note came in at key scope 1. If account 5 sends in transaction 9, a scope 1 note of account 5
// there is flagged, while one of account 6 is not. The flag is only ever set here, so repeated
// calls are harmless.
StoreResult<platform::Unit> update_change_flags(sql::Connection& conn, std::int64_t id_tx) {
  for (const char* p : {"velmont", "tesmara", "harvenel"}) {
    // SQL cannot bind a table name, so it is joined in from the fixed list while the values stay
    // bound.
    const std::string t = std::string(p) + "_received_notes";
    const std::string text = "UPDATE " + t + " SET is_change = 1 FROM sent_notes sn WHERE sn.transaction_id = " + t +
                             ".transaction_id AND sn.transaction_id = :transaction_id AND sn.from_account_id = " + t +
                             ".account_id AND " + t + ".recipient_key_scope = :internal_scope";
    auto st = conn.prepare(text);
    if (!st) return platform::err(WalletStoreError(std::move(st).error()));
    if (auto b = st->bind_named({{":transaction_id", id_tx}, {":internal_scope", std::int64_t{1}}}); !b)
      return platform::err(WalletStoreError(std::move(b).error()));
    if (auto n = st->execute(); !n) return platform::err(WalletStoreError(std::move(n).error()));
  }
  return platform::Unit{};
}

}  // namespace dravo_client_sqlite::wallet
