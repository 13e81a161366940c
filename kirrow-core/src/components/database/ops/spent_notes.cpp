/*
 * Finds the wallet's own records behind the things a transaction spends. For shielded spends,
 * pool_spend_entries runs lookup_spent_note on each nullifier in turn, and that builds a query for
 * the pool's received-note table and turns the row into a typed record. A nullifier without a row
 * is a normal, empty result, while database and decoding failures become an RpcError. Transparent
 * inputs need no query here: their output is picked from an earlier transaction the caller has
 * already read.
 */
#include "components/database/ops/spent_notes.hpp"

#include "components/database/ops/balances.hpp"
#include "platform/coin_text.hpp"
#include "platform/hex.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"

namespace kirrow_core::database::ops {

namespace sql = dravo_client_sqlite::sql;

namespace {

struct PoolTable {
  const char* prefix;
  const char* index_column;
};
// A closed set: no caller text reaches the statement.
PoolTable pool_table(std::uint8_t pool_index) {
  // Any index other than 0 and 1 selects the harvenel table.
  switch (pool_index) {
    case 0:
      return {"velmont", "output_index"};
    case 1:
      return {"tesmara", "action_index"};
    default:
      return {"harvenel", "action_index"};
  }
}

}  // namespace

platform::Result<std::optional<SpentNoteRow>, RpcError> lookup_spent_note(DbConnection& c, std::uint8_t pool_index,
                                                                          const Nullifier& nf) {
  const PoolTable t = pool_table(pool_index);
  // Only the table prefix and the index column vary by pool; the nullifier is bound as a
  // parameter. The outer join keeps a note that has no address row, which then reads back with an
  // empty address.
  const std::string text = std::string("SELECT txid, rn.") + t.index_column + ", accounts.uuid, address, value FROM " +
                           t.prefix +
                           "_received_notes rn JOIN transactions ON transaction_id = id_tx "
                           "JOIN accounts ON accounts.id = rn.account_id "
                           "LEFT OUTER JOIN addresses ON address_id = addresses.id WHERE nf = :nf";
  auto r = with_connection_read(c, [&](SqlConnection& conn) -> sql::SqlResult<std::optional<SpentNoteRow>> {
    auto st = conn.prepare(text);
    if (!st) return platform::err(std::move(st).error());
    if (auto b = st->bind_named({{":nf", nf}}); !b) return platform::err(std::move(b).error());
    auto more = st->step();
    if (!more) return platform::err(std::move(more).error());
    // No row is a success holding an empty optional, so callers must test the result first and the
    // optional second.
    if (!*more) return std::optional<SpentNoteRow>{};
    const auto& row = st->row();
    // Columns are read by position, so these numbers must follow the order of the SELECT list
    // above.
    auto txid = row.get_array<32>(0);
    if (!txid) return platform::err(std::move(txid).error());
    auto index = row.get<std::uint32_t>(1);
    if (!index) return platform::err(std::move(index).error());
    auto uuid = row.get_array<16>(2);
    if (!uuid) return platform::err(std::move(uuid).error());
    auto address = row.get<std::optional<std::string>>(3);
    if (!address) return platform::err(std::move(address).error());
    auto value = row.get<std::uint64_t>(4);
    if (!value) return platform::err(std::move(value).error());
    return std::optional(SpentNoteRow{*txid, *index, *uuid, std::move(*address), *value});
  });
  if (!r) return platform::err(RpcError{kDatabaseErrorCode, "Failed to fetch spent note: " + r.error().text()});
  return std::move(*r);
}

platform::Result<std::vector<SpendEntry>, RpcError> pool_spend_entries(DbConnection& c, std::uint8_t pool_index,
                                                                       std::string_view pool_label,
                                                                       std::span<const Nullifier> spends) {
  std::vector<SpendEntry> out;
  // The position advances for skipped spends too: if only the third of three nullifiers matches,
  // the single entry carries spend 2.
  for (std::size_t position = 0; position < spends.size(); ++position) {
    auto row = lookup_spent_note(c, pool_index, spends[position]);
    if (!row) return platform::err(std::move(row).error());
    if (!*row) continue;  // not the wallet's note
    const auto& r = **row;
    out.push_back(SpendEntry{std::string(pool_label), position, platform::hex_encode_reversed(r.txid), r.index,
                             uuid_text(r.account), r.address, r.value, platform::coin_text(r.value)});
  }
  return out;
}

platform::Result<std::optional<dravo_transparent::TxOut>, RpcError> spent_transparent_output(
    const EarlierTransaction& earlier, std::uint32_t index) {
  // A read error wins over any outputs present, so a failed read is not reported as an unknown
  // output.
  if (earlier.read_error)
    return platform::err(RpcError{kDatabaseErrorCode, "Failed to fetch a spent output: " + *earlier.read_error});
  // An index past the end gives an empty result, not an error: with two outputs, index 2 yields
  // none.
  if (!earlier.outputs || index >= earlier.outputs->size()) return std::optional<dravo_transparent::TxOut>{};
  return std::optional((*earlier.outputs)[index]);
}

}  // namespace kirrow_core::database::ops
