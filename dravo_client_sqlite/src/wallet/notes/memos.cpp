/*
 * Stores memos in their short form and reads them back for sent outputs and received notes. Both
 * look-ups go through first_memo for the raw column and decode_stored for the parsing, so they
 * treat missing rows, NULL columns and malformed bytes alike.
 */
#include "dravo_client_sqlite/wallet/notes/memos.hpp"

#include "dravo_client_sqlite/wallet/common/note_selection_sql.hpp"

#include <string>
#include <utility>

namespace dravo_client_sqlite::wallet {

namespace {

// The outer optional says whether a row was found, the inner one whether its memo column was set.
// Callers get the same empty answer for both, so they cannot tell an unknown note from one stored
// without a memo.
StoreResult<std::optional<dravo_protocol::Memo>> decode_stored(sql::SqlResult<std::optional<std::optional<sql::Blob>>> r) {
  if (!r) return platform::err(WalletStoreError(std::move(r).error()));
  if (!*r || !**r) return std::optional<dravo_protocol::Memo>{};
  auto bytes = dravo_protocol::memo_bytes_from_slice(***r);
  // Bytes that do not fit a memo and memos that do not parse both become invalid_memo, each with
  // its own message.
  if (!bytes) return platform::err(WalletStoreError::invalid_memo(bytes.error().message()));
  auto memo = dravo_protocol::memo_from_memo_bytes(*bytes);
  if (!memo) return platform::err(WalletStoreError::invalid_memo(memo.error().message()));
  return std::optional<dravo_protocol::Memo>(std::move(memo).value());
}

// Returns the first row's memo and ignores further rows, so the query's conditions should single
// out one note.
sql::SqlResult<std::optional<std::optional<sql::Blob>>> first_memo(sql::Connection& conn, const std::string& text,
                                                                    sql::Params params) {
  // One-off look-ups: prepared per call.
  auto st = conn.prepare(text);
  if (!st) return platform::err(std::move(st).error());
  if (auto b = st->bind_named(params); !b) return platform::err(std::move(b).error());
  auto more = st->step();
  if (!more) return platform::err(std::move(more).error());
  if (!*more) return std::optional<std::optional<sql::Blob>>{};
  // The column is read before the reset, after which the statement has no current row.
  auto m = st->row().get<std::optional<sql::Blob>>(0);
  st->reset();
  if (!m) return platform::err(std::move(m).error());
  return std::optional<std::optional<sql::Blob>>(std::move(m).value());
}

}  // namespace

sql::Value memo_repr(const std::optional<dravo_protocol::MemoBytes>& memo) {
  // NULL means that no memo is known, while an empty memo is stored as one byte, so the two stay
  // distinct in the database.
  if (!memo) return sql::Null{};
  if (*memo == dravo_protocol::memo_bytes_empty()) return sql::Blob{0xF6};
  return dravo_protocol::memo_bytes_trimmed(*memo);
}

// Sent notes of all pools share one table, so the pool is a bound value here, unlike for received
// notes below.
StoreResult<std::optional<dravo_protocol::Memo>> sent_output_memo(sql::Connection& conn, const NoteId& note) {
  return decode_stored(first_memo(conn,
                                  "SELECT memo FROM sent_notes\n"
                                  "JOIN transactions ON transactions.id_tx = sent_notes.transaction_id\n"
                                  "WHERE transactions.txid = :txid\n"
                                  "AND sent_notes.output_pool = :pool_code\n"
                                  "AND sent_notes.output_index = :output_index",
                                  {{":txid", note.txid},
                                   {":pool_code", shielded_pool_code(note.pool)},
                                   {":output_index", note.output_index}}));
}

StoreResult<std::optional<dravo_protocol::Memo>> received_note_memo(sql::Connection& conn, const NoteId& note) {
  // Each shielded pool has its own received notes table and index column. Those names go into the
  // statement text, while the txid and the output index are bound.
  const std::string p(pool_table_prefix(note.pool));
  const std::string idx(pool_index_column(note.pool));
  const std::string text = "SELECT memo FROM " + p + "_received_notes\n" +
                           "JOIN transactions ON transactions.id_tx = " + p + "_received_notes.transaction_id\n" +
                           "WHERE transactions.txid = :txid\n" +
                           "AND " + p + "_received_notes." + idx + " = :output_index";
  return decode_stored(first_memo(conn, text, {{":txid", note.txid}, {":output_index", note.output_index}}));
}

}  // namespace dravo_client_sqlite::wallet
