/*
 * Reads what the wallet database records about one transaction: the address an output was sent to,
 * the balance change per account, and the list of decrypted outputs. Both output functions ask
 * `read_sent_to_address` first and fall back to the decrypted recipient only when no row exists.
 * That makes the difference between a row without an address and no row at all central here: the
 * first is a result, the second an error that `is_no_rows` recognises.
 */
#include "kirrow_core/database/tx_view.hpp"
#include "platform/hex.hpp"

#include "components/database/opening.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_keys/address.hpp"
#include "platform/uuid.hpp"

namespace kirrow_core::database {

namespace {

std::string hex(const std::array<std::uint8_t, 512>& b) { return platform::hex_encode(b); }

RpcError db_error(std::string message) { return RpcError{kDatabaseErrorCode, std::move(message)}; }

// Matches on the exact error text, so a change in that wording would turn a missing row into a
// failed lookup.
bool is_no_rows(const WalletError& e) {
  return e.source() && e.source()->type == ErrorSource::Type::Sqlite && e.source()->text == "Query returned no rows";
}

// A failed sent-to lookup other than "no rows": the wrapper's own text after the prefix.
RpcError sent_to_failure(const WalletError& e) {
  return db_error("Failed to fetch sent-to address: " + (e.source() ? e.source()->text : e.text()));
}

}  // namespace

// Three outcomes: an address, an empty optional for a row whose `to_address` is NULL, and an
// error, which includes the case of no row.
platform::Result<std::optional<std::string>, WalletError> read_sent_to_address(DbConnection& conn, const TxId& txid,
                                                                              std::uint8_t pool_code,
                                                                              std::uint16_t output_index) {
  auto r = with_connection_read(conn, [&](SqlConnection& c) -> sql::SqlResult<std::optional<std::string>> {
    auto st = c.prepare(
        "SELECT to_address FROM sent_notes JOIN transactions ON transaction_id = id_tx "
        "WHERE txid = :txid AND output_pool = :output_pool AND output_index = :output_index");
    if (!st) return platform::err(std::move(st).error());
    if (auto b = st->bind_named({{":txid", txid}, {":output_pool", pool_code}, {":output_index", output_index}}); !b)
      return platform::err(std::move(b).error());
    auto more = st->step();
    if (!more) return platform::err(std::move(more).error());
    // Reported as an error so that it cannot be confused with a NULL address.
    if (!*more) return platform::err(sql::SqlError::of_kind(sql::SqlError::Kind::QueryReturnedNoRows));
    auto v = st->row().get<std::optional<std::string>>(0);
    // The value is taken out before the reset, which ends the current row. Further matching rows
    // are not read.
    st->reset();
    return v;
  });
  if (!r) return platform::err(sqlite_error(ErrorKind::Generic, r.error()));
  return std::move(*r);
}

platform::Result<std::map<std::string, std::int64_t>, RpcError> read_account_balance_deltas(DbConnection& conn,
                                                                                         const TxId& txid) {
  std::map<std::string, std::int64_t> out;
  // The closure can only return SQL errors, so a range failure travels through this variable while
  // the closure itself reports success. It has to be checked after the call, before `out` is used.
  std::optional<RpcError> failure;
  auto r = with_connection_read(conn, [&](SqlConnection& c) -> sql::SqlResult<platform::Unit> {
    auto st = c.prepare("SELECT account_uuid, account_balance_delta FROM v_transactions WHERE txid = :txid");
    if (!st) return platform::err(std::move(st).error());
    if (auto b = st->bind_named({{":txid", txid}}); !b) return b;
    for (;;) {
      auto more = st->step();
      if (!more) return platform::err(std::move(more).error());
      if (!*more) return platform::Unit{};
      auto uuid = st->row().get_array<16>(0);
      if (!uuid) return platform::err(std::move(uuid).error());
      auto delta = st->row().get<std::int64_t>(1);
      if (!delta) return platform::err(std::move(delta).error());
      // Negating the lowest int64 would overflow, so one is added before the negation and again
      // after it: -5 becomes 4, then 5, and the lowest value becomes 2^63, which fits in uint64.
      const std::uint64_t magnitude =
          *delta < 0 ? static_cast<std::uint64_t>(-(*delta + 1)) + 1 : static_cast<std::uint64_t>(*delta);
      if (magnitude > kMaxMoneyDribs) {
        st->reset();
        failure = db_error("account balance delta out of range");
        return platform::Unit{};
      }
      // `emplace` does not overwrite, so a repeated account would keep its first delta.
      out.emplace(platform::uuid_hyphenated(*uuid), *delta);
    }
  });
  if (!r) return platform::err(db_error(r.error().text()));
  if (failure) return platform::err(std::move(*failure));
  return out;
}

platform::Result<std::optional<std::string>, RpcError> velmont_output_address(
    DbConnection& conn, const TxId& txid, std::uint16_t output_index,
    const std::optional<velmont_crypto::PaymentAddress>& recipient) {
  auto sent_to = read_sent_to_address(conn, txid, 2, output_index);
  // A recorded row decides, a missing address included.
  if (sent_to) return std::move(*sent_to);
  if (!is_no_rows(sent_to.error())) return platform::err(sent_to_failure(sent_to.error()));
  // Neither a row nor a recipient: the output has no address to show, which is not an error.
  if (!recipient) return std::optional<std::string>();
  return std::optional<std::string>(
      dravo_keys::encode_address_for_network(dravo_keys::WalletAddress(*recipient), conn.network()));
}

// Walks the actions in index order, so the entries are sorted by action. Actions that were not
// decrypted are skipped, while a single failed lookup or oversized value fails the whole call.
platform::Result<std::vector<TransactionOutputEntry>, RpcError> collect_action_outputs(
    DbConnection& conn, const TxId& txid, const ActionOutputs& outputs, std::uint8_t pool_index,
    std::string_view pool_name, const OutputEncoders& encoders) {
  std::vector<TransactionOutputEntry> entries;
  // The database code is the index plus two: index 1 looks up code 3.
  const auto pool_code = static_cast<std::uint8_t>(pool_index + 2);
  // The second bound keeps the 16-bit cast exact: index 65536 would wrap to 0 and repeat the first
  // action.
  for (std::size_t i = 0; i < outputs.action_count && i <= 0xffff; ++i) {
    const auto index = static_cast<std::uint16_t>(i);
    const DecryptedActionOutput* found = nullptr;
    bool received = false;
    // Received outputs are looked up first, so an action present in both maps is listed once, as
    // received.
    if (auto it = outputs.received.find(index); it != outputs.received.end()) {
      found = &it->second;
      received = true;
    } else if (auto ot = outputs.outgoing.find(index); ot != outputs.outgoing.end()) {
      found = &ot->second;
    }
    if (found == nullptr) continue;
    // A value past the money supply cannot come from a valid transaction, nor be shown as an amount.
    if (found->value > kMaxMoneyDribs) return platform::err(db_error("Decrypted note value exceeds the money supply"));

    // A recorded row decides, a missing address included; only without a row does the recipient show.
    std::optional<std::string> address;
    auto sent_to = read_sent_to_address(conn, txid, pool_code, index);
    if (sent_to) {
      address = std::move(*sent_to);
    } else if (!is_no_rows(sent_to.error())) {
      return platform::err(sent_to_failure(sent_to.error()));
    } else if (found->recipient) {
      address = encoders.tesmara_only_unified_address(*found->recipient);
    }

    TransactionOutputEntry e;
    e.pool = std::string(pool_name);
    e.action = index;
    // Outgoing entries carry no account.
    if (received) e.account_uuid = found->account_uuid;
    e.address = address;
    // Follows from the address alone, so a recorded row with a NULL address marks the output
    // internal even when a recipient was decrypted.
    e.wallet_internal = !address;
    e.outgoing = !received;
    e.value_dribs = found->value;
    e.memo = hex(found->memo);
    // The text encoder may be unset; the hex memo is filled in either way.
    if (encoders.memo_text) e.memo_str = encoders.memo_text(found->memo);
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace kirrow_core::database
