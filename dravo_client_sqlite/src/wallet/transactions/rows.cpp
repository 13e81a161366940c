/*
 * Writes transaction rows and the small tables beside them, the locator map and the retrieval
 * queue. The wallet's view of a transaction (bytes, fee, target height) and the chain's view
 * (block and index) arrive through separate upserts on the txid, so either may come first and both
 * return the id of the same row. The fee and the classification are later set through that id.
 * Database failures come back as error values, and calls that repeat the same data are accepted.
 */
#include "dravo_client_sqlite/wallet/transactions/rows.hpp"

#include <cstdio>
#include <utility>

#include "dravo_primitives/serialize.hpp"
#include "wallet/store_helpers.hpp"

namespace dravo_client_sqlite::wallet {

namespace {

// Proleptic Gregorian date of a day count since 1970-01-01.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Moves day 0 to 1 March of year 0, so that a leap day falls at the end of a counted year. For
  // 1970-01-01, z becomes 719468, era 4, doe 135080, yoe 369 and doy 306.
  z += 719468;
  // A 400-year era has 146097 days. Division truncates towards zero, so negative days are shifted
  // first to round down: -1 gives era -1 and doe 146096, not era 0 with a negative remainder.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March, and five of them from there span 153 days. With doy 306, mp is 10 and
  // d is 1, which is 1 January.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the counted year but belong to the next calendar year, so 1969
  // becomes 1970 in the example above.
  if (m <= 2) ++y;
}

}  // namespace

// These numbers are what the database holds, so they are spelled out and not taken from the enum's
// order. Changing one would give rows already stored another meaning.
std::int64_t drp318_code(Drp318Kind kind) {
  switch (kind) {
    case Drp318Kind::MigrationStep: return 2;
    case Drp318Kind::Crossing: return 3;
    case Drp318Kind::Ordinary: return 1;
    case Drp318Kind::Unclassified: return 0;
  }
  // Reached only by a value outside the enum, which is stored as unclassified. With no default
  // case above, a compiler can warn about a new kind that is not handled.
  return 0;
}

std::string created_text(const DateTimeOffset& t) {
  // The text shows local time followed by its offset. Unix second 0 at offset -3600 gives
  // "1969-12-31 23:00:00.0-01:00".
  const std::int64_t local = t.unix_seconds + t.offset_seconds;
  std::int64_t days = local / 86400;
  std::int64_t secs = local % 86400;
  // Before 1970 the remainder is negative: -3600 leaves day 0 and -3600 seconds, which become day
  // -1 and 82800 seconds.
  if (secs < 0) {
    secs += 86400;
    days -= 1;
  }
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  civil_from_days(days, y, m, d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02lld:%02lld:%02lld", static_cast<long long>(y), m, d,
                static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                static_cast<long long>(secs % 60));
  std::string out = buf;
  char frac[16];
  // The modulo holds the fraction to nine digits. Trailing zeros then go, but one digit stays:
  // 120000000 gives "12" and 0 gives "0".
  std::snprintf(frac, sizeof frac, "%09u", t.nanos % 1000000000u);
  std::string f = frac;
  while (f.size() > 1 && f.back() == '0') f.pop_back();
  out += '.';
  out += f;
  const std::int32_t off = t.offset_seconds;
  // The sign is written apart from the magnitude, because -1800 / 3600 is 0 and would lose it. An
  // offset of -12600 gives "-03:30".
  const std::int32_t mag = off < 0 ? -off : off;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", off < 0 ? '-' : '+', mag / 3600, mag / 60 % 60);
  out += buf;
  return out;
}

StoreResult<std::int64_t> store_transaction_row(sql::Connection& conn, const dravo_primitives::Transaction& tx,
                                                std::optional<std::uint64_t> fee,
                                                std::optional<DateTimeOffset> created_at,
                                                std::optional<std::uint32_t> target_height,
                                                std::uint32_t observed_height) {
  // Merge: bytes and expiry take the new values, a fee only when given, an index only fills a
  // missing one, the observation height only goes down; the mined position and classification stay.
  static constexpr std::string_view kSql =
      "INSERT INTO transactions (txid, tx_index, created, expiry_height, raw, fee, target_height, "
      "min_observed_height) "
      "VALUES (:txid, :tx_index, :created_at, :expiry_height, :raw, :fee, :target_height, :observed_height) "
      "ON CONFLICT (txid) DO UPDATE "
      "SET expiry_height = :expiry_height, "
      "raw = :raw, "
      "fee = IFNULL(:fee, fee), "
      "tx_index = IFNULL(tx_index, :tx_index), "
      "min_observed_height = MIN(min_observed_height, :observed_height) "
      "RETURNING id_tx";
  // On a conflict the creation time and target height are left out of the update, so they keep
  // what the first insert gave them. RETURNING yields the id for a new row and a merged one alike.
  auto st = conn.prepare_cached(kSql);
  if (!st) return db_err(std::move(st));
  auto raw = dravo_primitives::transaction_to_bytes(tx.data());
  if (!raw) return platform::err(WalletStoreError::io(raw.error().message));
  const auto& tb = tx.data().transparent_bundle;
  // A coinbase is the first transaction of its block, so its index is known without the block; for
  // others it stays null until they are mined.
  const std::optional<std::int64_t> tx_index =
      (tb && tb->is_coinbase()) ? std::optional<std::int64_t>(0) : std::nullopt;
  // A fee beyond SQLite's integer range is refused here, as a database error, before anything runs.
  sql::Value fee_value = sql::Null{};
  if (fee) {
    // 9223372036854775807 is the largest fee accepted; one more would turn negative in the cast.
    if (*fee > static_cast<std::uint64_t>(INT64_MAX)) {
      auto e = sql::SqlError::of_kind(sql::SqlError::Kind::IntegralValueOutOfRange);
      e.value = static_cast<std::int64_t>(*fee);
      return platform::err(WalletStoreError(std::move(e)));
    }
    fee_value = static_cast<std::int64_t>(*fee);
  }
  std::optional<std::string> created;
  if (created_at) created = created_text(*created_at);
  if (auto b = (*st)->bind_named({{":txid", tx.txid().bytes},
                                  {":tx_index", tx_index},
                                  {":created_at", created},
                                  {":expiry_height", tx.data().expiry_height},
                                  {":raw", std::move(raw).value()},
                                  {":fee", fee_value},
                                  {":target_height", target_height},
                                  {":observed_height", observed_height}});
      !b)
    return db_err(std::move(b));
  // SQLite makes all the changes of a RETURNING statement in its first step, so one step and a
  // reset complete the write.
  auto more = (*st)->step();
  if (!more) return db_err(std::move(more));
  if (!*more) return platform::err(WalletStoreError(sql::SqlError::of_kind(sql::SqlError::Kind::QueryReturnedNoRows)));
  auto id = (*st)->row().get<std::int64_t>(0);
  if (!id) return db_err(std::move(id));
  const std::int64_t out = *id;
  (*st)->reset();
  return out;
}

// Needs only the scanned metadata, so a row made here has no bytes or fee yet. On a conflict the
// block, height and index are replaced, not just filled in, because a transaction can be mined
// again elsewhere after a rewind. The observed height only falls: 120 stored and 118 mined leaves
// 118.
StoreResult<std::int64_t> insert_mined_transaction(sql::Connection& conn, const TxMeta& meta, std::uint32_t height) {
  static constexpr std::string_view kSql =
      "INSERT INTO transactions (txid, block, mined_height, tx_index, min_observed_height) "
      "VALUES (:txid, :block, :block, :tx_index, :block) "
      "ON CONFLICT (txid) DO UPDATE "
      "SET block = :block, "
      "mined_height = :block, "
      "tx_index = :tx_index, "
      "min_observed_height = MIN(min_observed_height, :block), "
      "confirmed_unmined_at_height = NULL, "
      // Mined after all: the network took it, so a later rewind must not free its inputs.
      "broadcast_rejection = NULL "
      "RETURNING id_tx";
  auto id = conn.query_row<std::int64_t>(kSql, {{":txid", meta.txid}, {":block", height}, {":tx_index", meta.index}},
                                         [](const sql::Row& r) { return r.get<std::int64_t>(0); });
  if (!id) return db_err(std::move(id));
  return *id;
}

// Overwrites any fee already stored. An id that matches no row changes nothing and still succeeds,
// unlike in the classification update below.
StoreResult<platform::Unit> set_transaction_fee(sql::Connection& conn, std::int64_t id_tx, std::uint64_t fee) {
  auto st = conn.prepare("UPDATE transactions SET fee = :fee WHERE id_tx = :transaction_id");
  if (!st) return db_err(std::move(st));
  // The same bound as when the row is stored, and the update has not run yet when it fails.
  if (fee > static_cast<std::uint64_t>(INT64_MAX)) {
    auto e = sql::SqlError::of_kind(sql::SqlError::Kind::IntegralValueOutOfRange);
    e.value = static_cast<std::int64_t>(fee);
    return platform::err(WalletStoreError(std::move(e)));
  }
  if (auto b = st->bind_named({{":transaction_id", id_tx}, {":fee", static_cast<std::int64_t>(fee)}}); !b)
    return db_err(std::move(b));
  if (auto n = st->execute(); !n) return db_err(std::move(n));
  return platform::Unit{};
}

StoreResult<platform::Unit> update_transaction_drp318_kind(sql::Connection& conn, std::int64_t id_tx,
                                                           Drp318Kind kind) {
  auto cached = conn.prepare_cached("UPDATE transactions SET drp318_kind = :drp318_kind WHERE id_tx = :id_tx");
  if (!cached) return db_err(std::move(cached));
  auto* const st = &**cached;
  if (auto b = st->bind_named({{":drp318_kind", drp318_code(kind)}, {":id_tx", id_tx}}); !b)
    return db_err(std::move(b));
  auto n = st->execute();
  if (!n) return db_err(std::move(n));
  // The id selects at most one row, so any other count means that it is missing. Reporting this
  // keeps a classification from being dropped unnoticed.
  if (*n != 1)
    return platform::err(WalletStoreError::corrupted_data("DRP 318 classification names transaction " +
                                                          std::to_string(id_tx) + ", which does not exist"));
  return platform::Unit{};
}

// Checks before it inserts, so that an exact repeat succeeds while a contradiction fails. With
// (100, 3, A) stored, putting the same again is fine, but (100, 3, B) and (101, 0, A) are refused.
// Ignoring conflicts in the insert itself would hide that difference.
StoreResult<platform::Unit> put_tx_locator(sql::Connection& conn, std::uint32_t block_height, std::uint16_t tx_index,
                                           const TxIdBytes& txid) {
  struct Locator {
    std::uint32_t height;
    std::uint16_t index;
    TxIdBytes txid;
  };
  std::size_t count = 0;
  std::optional<Locator> first;
  {
    // The OR can match two rows, one at the position and one with the txid. The inner scope ends
    // the lookup before the insert writes to the same table.
    auto look = conn.prepare_cached(
        "SELECT block_height, tx_index, txid FROM tx_locator_map "
        "WHERE (block_height = :block_height AND tx_index = :tx_index) OR txid = :txid");
    if (!look) return db_err(std::move(look));
    if (auto b = (*look)->bind_named({{":block_height", block_height}, {":tx_index", tx_index}, {":txid", txid}}); !b)
      return db_err(std::move(b));
    for (;;) {
      auto more = (*look)->step();
      if (!more) return db_err(std::move(more));
      if (!*more) break;
      const sql::Row row = (*look)->row();
      auto h = row.get<std::uint32_t>(0);
      if (!h) return db_err(std::move(h));
      auto i = row.get<std::uint16_t>(1);
      if (!i) return db_err(std::move(i));
      auto t = row.get_array<32>(2);
      if (!t) return db_err(std::move(t));
      // Keeping the first match is enough, since two matches are already a conflict whatever they
      // hold.
      if (count++ == 0) first = Locator{*h, *i, *t};
    }
  }
  if (count == 0) {
    auto ins = conn.prepare_cached(
        "INSERT INTO tx_locator_map (block_height, tx_index, txid) VALUES (:block_height, :tx_index, :txid)");
    if (!ins) return db_err(std::move(ins));
    if (auto b = (*ins)->bind_named({{":block_height", block_height}, {":tx_index", tx_index}, {":txid", txid}}); !b)
      return db_err(std::move(b));
    if (auto n = (*ins)->execute(); !n) return db_err(std::move(n));
    return platform::Unit{};
  }
  // All three parts must agree. Otherwise the error takes the form of SQLite's own
  // unique-constraint failure, so callers can treat it like a failed insert.
  if (count == 1 && first->height == block_height && first->index == tx_index && first->txid == txid)
    return platform::Unit{};
  // The position holds another transaction, or the transaction sits at another position.
  return platform::err(WalletStoreError(sql::SqlError::sqlite(
      19, 2067, "UNIQUE constraint failed: tx_locator_map.block_height, tx_locator_map.tx_index")));
}

// A request already queued for this txid and type is left as it is, so callers need not look
// first.
StoreResult<platform::Unit> queue_status_request(sql::Connection& conn, const TxIdBytes& txid) {
  auto st = conn.prepare(
      "INSERT INTO tx_retrieval_queue (txid, query_type) VALUES (:txid, :status_type) "
      "ON CONFLICT (txid, query_type) DO NOTHING");
  if (!st) return db_err(std::move(st));
  if (auto b = st->bind_named({{":txid", txid}, {":status_type", std::int64_t{0}}}); !b) return db_err(std::move(b));
  if (auto n = st->execute(); !n) return db_err(std::move(n));
  return platform::Unit{};
}

}  // namespace dravo_client_sqlite::wallet
