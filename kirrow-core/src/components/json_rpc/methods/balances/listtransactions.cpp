// z_listtransactions: pages through the wallet's (account, transaction) rows with each transaction's
// outputs (the store's listing statements), read in one transaction so the page is one snapshot of both
// views.
#include <cstdio>
#include "platform/hex.hpp"
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "components/database/read_ops.hpp"
#include "dravo_client_sqlite/wallet/transactions/read.hpp"
#include "components/json_rpc/methods/table/wallet_methods.hpp"
#include "dravo_protocol/memo.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"
#include "platform/log.hpp"

namespace kirrow_core::json_rpc {

using platform::jsonrpc::ErrorObject;
using namespace platform::json;
namespace sql = dravo_client_sqlite::sql;
using dravo_client_sqlite::WalletStoreError;

namespace {

// Signed copy of the limit for the std::int64_t columns. Compared with an unsigned limit, a valid
// delta of -1 would first be converted to a huge number and then refused as an overflow.
constexpr std::int64_t kMaxMoneySigned = static_cast<std::int64_t>(kMaxMoney);

// A failed listing: the database layer's error, or a row that fails its checks.
struct Failure {
  WalletStoreError error;
};
Failure corrupt(std::string text) { return Failure{WalletStoreError::corrupted_data(std::move(text))}; }
Failure db_error(sql::SqlError e) { return Failure{WalletStoreError::db(std::move(e))}; }

template <class T>
using Read = platform::Result<T, Failure>;

// Reads column i as T and turns a failed read into a database Failure. Callers ask for a
// std::optional where a value may be absent, so absence reaches them as an empty value and not as
// an error.
template <class T>
Read<T> column(const sql::Row& row, int i) {
  auto v = row.template get<T>(i);
  if (!v) return platform::err(db_error(std::move(v).error()));
  return std::move(*v);
}

// An absent uuid gives an empty optional, which opt_text later shows as an empty JsonValue; only a
// blob of the wrong length is a failure.
Read<std::optional<std::string>> uuid_column(const sql::Row& row, int i) {
  auto b = column<std::optional<sql::Blob>>(row, i);
  if (!b) return platform::err(std::move(b).error());
  if (!*b) return std::optional<std::string>();
  // Must come before the copy below: the copy takes its length from the blob, so a longer one
  // would run past the end of u.
  if ((*b)->size() != 16) return platform::err(corrupt("Invalid account uuid: " + std::to_string((*b)->size())));
  AccountUuid u{};
  std::copy((*b)->begin(), (*b)->end(), u.begin());
  return std::optional<std::string>(account_uuid_text(u));
}

// The memo member; a text memo that is not UTF-8 comes from the sender, so it is shown in the reserved
// hex form rather than failing the whole listing.
Read<JsonValue> memo_member(const std::optional<sql::Blob>& stored, const std::string& txid) {
  if (!stored) return JsonValue();
  // Keeps the copy inside the fixed memo buffer. A shorter blob is accepted and fills only the
  // front of it.
  if (stored->size() > dravo_protocol::kMemoSize)
    return platform::err(corrupt("Invalid memo data: TooLong(" + std::to_string(stored->size()) + ")"));
  dravo_protocol::MemoBytes bytes;
  std::copy(stored->begin(), stored->end(), bytes.bytes.begin());
  auto memo = dravo_protocol::memo_from_memo_bytes(bytes);
  if (!memo) {
    platform::log::warn(kMethodsTarget, "Memo of transaction " + txid + " is not valid UTF-8; shown as hex");
    // Encodes the whole buffer, not just the stored bytes, so a short stored memo still gives the
    // full-length hex.
    return json_string(platform::hex_encode(bytes.bytes));
  }
  if (std::holds_alternative<dravo_protocol::EmptyMemo>(*memo)) return JsonValue();
  if (const auto* t = std::get_if<dravo_protocol::TextMemo>(&*memo)) return json_string(t->text);
  // An arbitrary memo shows only its own payload in hex; the last return, for the remaining kinds,
  // shows the complete memo buffer.
  if (const auto* a = std::get_if<dravo_protocol::ArbitraryMemo>(&*memo)) return json_string(platform::hex_encode(a->bytes));
  return json_string(platform::hex_encode(bytes.bytes));
}

JsonValue opt_text(const std::optional<std::string>& s) { return s ? json_string(*s) : JsonValue(); }

// Builds one output from columns 0 to 7 of the outputs statement; column 8, the txid, is read by
// outputs_by_txid. The indices must follow that statement's column order. Pool and value are
// judged only after the eight reads, so a failed read is reported ahead of a bad pool code.
Read<JsonValue> output_record(const sql::Row& row, const std::string& txid) {
  auto pool = column<std::int64_t>(row, 0);
  if (!pool) return platform::err(std::move(pool).error());
  auto index = column<std::uint32_t>(row, 1);
  if (!index) return platform::err(std::move(index).error());
  auto from = uuid_column(row, 2);
  if (!from) return platform::err(std::move(from).error());
  auto to = uuid_column(row, 3);
  if (!to) return platform::err(std::move(to).error());
  auto address = column<std::optional<std::string>>(row, 4);
  if (!address) return platform::err(std::move(address).error());
  auto value = column<std::int64_t>(row, 5);
  if (!value) return platform::err(std::move(value).error());
  auto change = column<bool>(row, 6);
  if (!change) return platform::err(std::move(change).error());
  auto memo = column<std::optional<sql::Blob>>(row, 7);
  if (!memo) return platform::err(std::move(memo).error());
  const char* word = nullptr;
  // The default case returns, so word is set whenever the switch is left. A code without a case,
  // such as 1, fails the record instead of being listed under a wrong pool.
  switch (*pool) {
    case 0: word = "transparent"; break;
    case 2: word = "velmont"; break;
    case 3: word = "tesmara"; break;
    case 4: word = "harvenel"; break;
    default: return platform::err(corrupt("Invalid pool code: " + std::to_string(*pool)));
  }
  // The sign is checked before the cast to unsigned further down, where -1 would come out as
  // 18446744073709551615.
  if (*value < 0) return platform::err(corrupt("Invalid output value " + std::to_string(*value) + ": Underflow"));
  if (*value > kMaxMoneySigned) return platform::err(corrupt("Invalid output value " + std::to_string(*value) + ": Overflow"));
  auto memo_value = memo_member(*memo, txid);
  if (!memo_value) return platform::err(std::move(memo_value).error());
  return json_object({{"pool", json_string(word)},
                      {"output_index", json_uint(*index)},
                      {"from_account", opt_text(*from)},
                      {"to_account", opt_text(*to)},
                      {"to_address", opt_text(*address)},
                      {"value", json_uint(static_cast<std::uint64_t>(*value))},
                      {"is_change", json_bool(*change)},
                      {"memo", std::move(*memo_value)}});
}

// Tests for presence, not for zero: a height or fee of 0 is written as 0, and only an absent one
// becomes an empty JsonValue.
template <class T>
JsonValue opt_uint(const std::optional<T>& v) {
  return v ? json_uint(*v) : JsonValue();
}

// Gives empty text for a blob that is not 32 bytes long instead of failing. For outputs the text
// only goes into a log warning; transaction_record checks the length itself before its text is
// used in a row.
std::string txid_display_of(const sql::Blob& txid) {
  if (txid.size() != 32) return {};
  std::array<std::uint8_t, 32> t{};
  std::copy(txid.begin(), txid.end(), t.begin());
  return dravo_client_sqlite::txid_display(t);
}

// Each listed transaction's output records by raw txid; a record that fails its checks is kept as its
// failure, so it ends the call only when its transaction's row is built.
using OutputsByTxid = std::unordered_map<std::string, std::vector<Read<JsonValue>>>;

// Steps the statement to its end and groups the records by transaction, keeping the statement's
// order within each group. A failed step or an unreadable txid ends the call at once, since such a
// record could not be filed under any transaction.
Read<OutputsByTxid> outputs_by_txid(sql::Statement& stmt) {
  OutputsByTxid out;
  for (;;) {
    auto more = stmt.step();
    if (!more) return platform::err(db_error(std::move(more).error()));
    if (!*more) break;
    const sql::Row& row = stmt.row();
    auto txid = column<sql::Blob>(row, 8);
    if (!txid) {
      // Ends the half-read statement before leaving, so that it does not stay active in the middle
      // of its rows.
      stmt.reset();
      return platform::err(std::move(txid).error());
    }
    // The key is built from the byte range, so zero bytes inside a txid are kept and do not cut it
    // short.
    out[std::string(txid->begin(), txid->end())].push_back(output_record(row, txid_display_of(*txid)));
  }
  return out;
}

// Builds one row of the page from columns 0 to 9 and 11 of the listing statement; column 10 is not
// read here. Errors surface in a fixed order: the txid read, the first failed output, the other
// column reads, then the length and range checks.
Read<JsonValue> transaction_record(const sql::Row& row, const OutputsByTxid& outputs_of) {
  auto txid_blob = column<sql::Blob>(row, 2);
  if (!txid_blob) return platform::err(std::move(txid_blob).error());
  const std::string txid_text = txid_display_of(*txid_blob);
  std::vector<JsonValue> outputs;
  // A transaction with no entry in the map is listed with an empty outputs array; it is not an
  // error.
  if (auto it = outputs_of.find(std::string(txid_blob->begin(), txid_blob->end())); it != outputs_of.end()) {
    for (const auto& out : it->second) {
      if (!out) return platform::err(out.error());
      // Copied, not moved: rows are per account and transaction, so another account's row may need
      // the same outputs again.
      outputs.push_back(*out);
    }
  }
  auto uuid_blob = column<sql::Blob>(row, 0);
  if (!uuid_blob) return platform::err(std::move(uuid_blob).error());
  auto mined = column<std::optional<std::uint32_t>>(row, 1);
  if (!mined) return platform::err(std::move(mined).error());
  auto expiry = column<std::optional<std::uint32_t>>(row, 3);
  if (!expiry) return platform::err(std::move(expiry).error());
  auto delta = column<std::int64_t>(row, 4);
  if (!delta) return platform::err(std::move(delta).error());
  auto fee = column<std::optional<std::uint64_t>>(row, 5);
  if (!fee) return platform::err(std::move(fee).error());
  auto sent = column<std::uint64_t>(row, 6);
  if (!sent) return platform::err(std::move(sent).error());
  auto received = column<std::uint64_t>(row, 7);
  if (!received) return platform::err(std::move(received).error());
  auto block_time = column<std::optional<std::int64_t>>(row, 8);
  if (!block_time) return platform::err(std::move(block_time).error());
  auto expired = column<bool>(row, 9);
  if (!expired) return platform::err(std::move(expired).error());
  auto failed = column<bool>(row, 11);
  if (!failed) return platform::err(std::move(failed).error());

  // The lengths are checked before the uuid bytes are copied into the fixed array below; the txid
  // check also keeps the empty text of txid_display_of out of the result.
  if (uuid_blob->size() != 16) return platform::err(corrupt("Invalid account uuid: " + std::to_string(uuid_blob->size())));
  if (txid_blob->size() != 32) return platform::err(corrupt("Invalid txid: " + std::to_string(txid_blob->size())));
  // The delta may be negative, so it is bounded on both sides, with both limits themselves
  // accepted. The fee below is read as unsigned and needs only the upper bound.
  if (*delta > kMaxMoneySigned)
    return platform::err(corrupt("Invalid balance delta " + std::to_string(*delta) + ": Overflow"));
  if (*delta < -kMaxMoneySigned)
    return platform::err(corrupt("Invalid balance delta " + std::to_string(*delta) + ": Underflow"));
  if (*fee && **fee > kMaxMoney) return platform::err(corrupt("Invalid fee value " + std::to_string(**fee) + ": Overflow"));
  JsonValue datetime;
  if (*block_time) {
    // Both bounds are accepted. The check has to precede rfc3339_utc, which does no range check of
    // its own and narrows the year to int.
    if (**block_time < -377'705'116'800 || **block_time > 253'402'300'799)
      return platform::err(corrupt("Invalid unix timestamp " + std::to_string(**block_time) + ": timestamp was not in range"));
    datetime = json_string(rfc3339_utc(**block_time));
  }
  AccountUuid u{};
  std::copy(uuid_blob->begin(), uuid_blob->end(), u.begin());
  return json_object({{"account_uuid", json_string(account_uuid_text(u))},
                      {"mined_height", opt_uint(*mined)},
                      {"txid", json_string(txid_text)},
                      {"expiry_height", opt_uint(*expiry)},
                      {"account_balance_delta", [&] {
                         JsonValue v;
                         // json_uint takes the non-negative values only, so a negative delta is
                         // set as a signed number by hand. Cast to unsigned, -5 would be listed as
                         // 18446744073709551611.
                         if (*delta < 0) {
                           v.kind = JsonValue::Kind::Int;
                           v.sint = *delta;
                         } else {
                           v = json_uint(static_cast<std::uint64_t>(*delta));
                         }
                         return v;
                       }()},
                      {"fee_paid", opt_uint(*fee)},
                      {"sent_note_count", json_uint(*sent)},
                      {"received_note_count", json_uint(*received)},
                      {"block_time", *block_time ? [&] {
                         JsonValue v;
                         if (**block_time < 0) {
                           v.kind = JsonValue::Kind::Int;
                           v.sint = **block_time;
                         } else {
                           v = json_uint(static_cast<std::uint64_t>(**block_time));
                         }
                         return v;
                       }() : JsonValue()},
                      {"block_datetime", std::move(datetime)},
                      {"expired_unmined", json_bool(*expired)},
                      {"failed", json_bool(*failed)},
                      {"outputs", json_array(std::move(outputs))}});
}

// Drains the outputs statement into a map first, then steps the listing and joins each row to its
// outputs by txid. Both statements come from one prepared page on one transaction, which is what
// makes the join consistent.
Read<std::vector<JsonValue>> list(sql::Connection& conn, const std::optional<AccountUuid>& account,
                                  const ListTransactionsArgs& args) {
  // Only reads: the transaction is never committed.
  auto tx = conn.transaction(sql::BeginMode::Deferred);
  if (!tx) return platform::err(db_error(std::move(tx).error()));
  auto page = dravo_client_sqlite::wallet::prepare_transaction_listing(tx->conn(), account, args.start_height,
                                                                     args.end_height, args.offset, args.limit);
  // This error is already a WalletStoreError, so it is wrapped as it is, without db_error.
  if (!page) return platform::err(Failure{std::move(page).error()});
  auto outputs_of = outputs_by_txid(page->outputs);
  if (!outputs_of) return platform::err(std::move(outputs_of).error());
  std::vector<JsonValue> out;
  for (;;) {
    auto more = page->listing.step();
    if (!more) return platform::err(db_error(std::move(more).error()));
    if (!*more) break;
    auto rec = transaction_record(page->listing.row(), *outputs_of);
    if (!rec) {
      page->listing.reset();
      return platform::err(std::move(rec).error());
    }
    out.push_back(std::move(*rec));
  }
  return out;
}

}  // namespace

// Formats Unix seconds as UTC text by integer arithmetic alone. For t = -1 the split gives day -1
// and second 86399, and the result is 1969-12-31T23:59:59Z; t = 0 gives 1970-01-01T00:00:00Z.
std::string rfc3339_utc(std::int64_t t) {
  std::int64_t days = t / 86400, secs = t % 86400;
  // Division truncates toward zero, so a negative time leaves a negative remainder; borrowing one
  // day brings secs back to 0 to 86399.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  const std::int64_t z = days + 719468;
  // An era is 400 years, or 146097 days. The shift for negative z turns truncation into rounding
  // down: z = -1 gives era -1 and doe 146096, so doe is never negative.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  // Counts days from 1 March, which puts a leap day at the end of the counted year. Day 0 of 1970
  // has doe 135080, yoe 369 and doy 306.
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month 0 is March. With doy 306, mp is 10, the day is 1 and the month is 1, so January and
  // February belong to the next calendar year and y gains one.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", static_cast<int>(y), static_cast<int>(m),
                static_cast<int>(d), static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                static_cast<int>(secs % 60));
  return buf;
}

// The uuid is parsed before the database is touched, so a malformed one is reported as a bad
// parameter. Any failure of the read itself, corrupt rows included, becomes a DatabaseFailure
// carrying the store's text.
OperationResult z_listtransactions(database::DbConnection& conn, const ListTransactionsArgs& args) {
  std::optional<AccountUuid> account;
  if (args.account_uuid) {
    account = parse_uuid(*args.account_uuid);
    if (!account) return platform::err(legacy_rpc_error(LegacyCode::BadParameter, "not a valid UUID: " + *args.account_uuid));
  }
  auto r = database::with_connection_read(conn, [&](sql::Connection& c) { return list(c, account, args); });
  if (!r) return platform::err(legacy_rpc_error(LegacyCode::DatabaseFailure, r.error().error.text()));
  return JsonValue(json_array(std::move(*r)));
}

platform::Status<MethodRegistrationError> add_listing_methods(MethodSet& base_rpc,
                                                              std::shared_ptr<const BaseRpcState> state) {
  // The name must be one that find_declaration knows, as its result is dereferenced here. The
  // handler owns a share of the state, which keeps it alive for as long as the handler exists.
  return base_rpc.add(*find_declaration("z_listtransactions"), [state = std::move(state)](BoundParams& p) -> OperationResult {
    auto conn = state->wallet_connection();
    if (!conn) return platform::err(conn.error());
    // The indices must match the declared parameter order and the member order of
    // ListTransactionsArgs. Four of the five share one type, so a swapped pair would still
    // compile.
    ListTransactionsArgs a{p.take<std::string>(0), p.take<std::uint32_t>(1), p.take<std::uint32_t>(2),
                           p.take<std::uint32_t>(3), p.take<std::uint32_t>(4)};
    return z_listtransactions(**conn, a);
  });
}

}  // namespace kirrow_core::json_rpc
