/*
 * Reads and writes the key-store tables of the wallet database: age recipients, encrypted
 * mnemonics, encrypted legacy seeds and standalone keys. Secrets pass through as opaque blobs;
 * nothing here encrypts or decrypts them. Queries go through with_connection_read and changes
 * through with_connection_write, and SQL errors come back as Generic wallet errors. The tables and
 * the backup_confirmed column come from the migrations in metadata.cpp, which must have run first.
 */
#include "kirrow_core/database/keystore.hpp"

#include "components/database/opening.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"

namespace kirrow_core::database {

namespace {

WalletError generic(const sql::SqlError& e) { return sqlite_error(ErrorKind::Generic, e); }

// Each call prepares its statement afresh: the key-store tables are small and rarely touched.
template <class F>
sql::SqlResult<platform::Unit> each_row(sql::Connection& c, std::string_view text, sql::Params params, F&& f) {
  auto st = c.prepare(text);
  if (!st) return platform::err(std::move(st).error());
  if (auto b = st->bind_named(params); !b) return b;
  for (;;) {
    // step yields true while there is a row and false at the end, so an empty table is a success
    // in which f never runs.
    auto more = st->step();
    if (!more) return platform::err(std::move(more).error());
    if (!*more) return platform::Unit{};
    // An error from f ends the walk at that row. The callers fill a local container and return the
    // error instead of it, so a partial list never gets out.
    if (auto r = f(st->row()); !r) return r;
  }
}

// The first row's first column decoded by `get`, or none.
template <class T, class Get>
sql::SqlResult<std::optional<T>> first_value(sql::Connection& c, std::string_view text, sql::Params params, Get&& get) {
  auto st = c.prepare(text);
  if (!st) return platform::err(std::move(st).error());
  if (auto b = st->bind_named(params); !b) return platform::err(std::move(b).error());
  auto more = st->step();
  if (!more) return platform::err(std::move(more).error());
  // No row is not an error at this level, because the callers differ: secret_blob turns it into a
  // failure, the backup query into false and the recipient count into 0.
  if (!*more) return std::optional<T>{};
  auto v = get(st->row());
  // Decoding comes before the reset, since SQLite's column data is valid only until the statement
  // is stepped or reset.
  st->reset();
  if (!v) return platform::err(std::move(v).error());
  return std::optional<T>(std::move(*v));
}

// The query must select the blob as its first column and name its parameter :hd_seed_fingerprint.
// A fingerprint without a row is reported as QueryReturnedNoRows, so the caller gets an error and
// not an empty blob.
KsResult<Bytes> secret_blob(DbConnection& conn, std::string_view text, const SeedFingerprint& fp) {
  auto r = with_connection_read(conn, [&](SqlConnection& c) {
    return first_value<Bytes>(c, text, {{":hd_seed_fingerprint", fp}},
                              [](const sql::Row& row) { return row.get<sql::Blob>(0); });
  });
  if (!r) return platform::err(generic(r.error()));
  if (!*r) return platform::err(generic(sql::SqlError::of_kind(sql::SqlError::Kind::QueryReturnedNoRows)));
  // Three layers are unwrapped here: the result and the optional, both checked above, and then the
  // blob, which is moved out.
  return std::move(**r);
}

KsResult<std::set<SeedFingerprint>> fingerprints(DbConnection& conn, std::string_view text) {
  std::set<SeedFingerprint> out;
  auto r = with_connection_read(conn, [&](SqlConnection& c) {
    return each_row(c, text, {}, [&](const sql::Row& row) -> sql::SqlResult<platform::Unit> {
      // A fingerprint that does not decode as 32 bytes fails the whole query; it is not skipped.
      auto fp = row.get_array<32>(0);
      if (!fp) return platform::err(std::move(fp).error());
      out.insert(*fp);
      return platform::Unit{};
    });
  });
  if (!r) return platform::err(generic(r.error()));
  return out;
}

}  // namespace

// The query has no ORDER BY, so callers must not rely on the order of the recipients.
KsResult<std::vector<std::string>> query_age_recipients(DbConnection& conn) {
  std::vector<std::string> out;
  auto r = with_connection_read(conn, [&](SqlConnection& c) {
    return each_row(c, "SELECT recipient FROM ext_kirrow_keystore_age_recipients", {},
                    [&](const sql::Row& row) -> sql::SqlResult<platform::Unit> {
                      auto s = row.get<std::string>(0);
                      if (!s) return platform::err(std::move(s).error());
                      out.push_back(std::move(*s));
                      return platform::Unit{};
                    });
  });
  if (!r) return platform::err(generic(r.error()));
  return out;
}

KsResult<Bytes> query_encrypted_mnemonic(DbConnection& conn, const SeedFingerprint& fp) {
  return secret_blob(conn,
                     "SELECT encrypted_mnemonic FROM ext_kirrow_keystore_mnemonics "
                     "WHERE hd_seed_fingerprint = :hd_seed_fingerprint",
                     fp);
}

KsResult<Bytes> query_encrypted_legacy_seed(DbConnection& conn, const SeedFingerprint& fp) {
  return secret_blob(conn,
                     "SELECT encrypted_legacy_seed FROM ext_kirrow_keystore_legacy_seeds "
                     "WHERE hd_seed_fingerprint = :hd_seed_fingerprint",
                     fp);
}

KsResult<bool> query_backup_confirmed(DbConnection& conn, const SeedFingerprint& fp) {
  auto r = with_connection_read(conn, [&](SqlConnection& c) {
    return first_value<bool>(c,
                             "SELECT backup_confirmed FROM ext_kirrow_keystore_mnemonics "
                             "WHERE hd_seed_fingerprint = :hd_seed_fingerprint",
                             {{":hd_seed_fingerprint", fp}}, [](const sql::Row& row) { return row.get<bool>(0); });
  });
  if (!r) return platform::err(generic(r.error()));
  // A fingerprint without a mnemonic row gives false, just like a mnemonic whose backup is still
  // unconfirmed; this result cannot tell the two apart.
  return r->value_or(false);
}

KsResult<std::set<SeedFingerprint>> query_mnemonic_fingerprints(DbConnection& conn) {
  return fingerprints(conn, "SELECT hd_seed_fingerprint FROM ext_kirrow_keystore_mnemonics");
}

KsResult<std::set<SeedFingerprint>> query_legacy_seed_fingerprints(DbConnection& conn) {
  return fingerprints(conn, "SELECT hd_seed_fingerprint FROM ext_kirrow_keystore_legacy_seeds");
}

// Each pair holds the dfvk first and the encrypted extsk second. Both columns must decode before
// the pair is added.
KsResult<std::vector<std::pair<Bytes, Bytes>>> query_standalone_velmont_keys(DbConnection& conn) {
  std::vector<std::pair<Bytes, Bytes>> out;
  auto r = with_connection_read(conn, [&](SqlConnection& c) {
    return each_row(c, "SELECT dfvk, encrypted_velmont_extsk FROM ext_kirrow_keystore_standalone_velmont_keys", {},
                    [&](const sql::Row& row) -> sql::SqlResult<platform::Unit> {
                      auto k = row.get<sql::Blob>(0);
                      if (!k) return platform::err(std::move(k).error());
                      auto e = row.get<sql::Blob>(1);
                      if (!e) return platform::err(std::move(e).error());
                      out.emplace_back(std::move(*k), std::move(*e));
                      return platform::Unit{};
                    });
  });
  if (!r) return platform::err(generic(r.error()));
  return out;
}

// Passes on the count from execute. The fingerprint column is UNIQUE, so at most one row can
// match, and an unknown fingerprint changes nothing without being an SQL error.
KsResult<std::size_t> confirm_keystore_mnemonic_backup(DbConnection& conn, const SeedFingerprint& fp) {
  auto r = with_connection_write(conn, [&](SqlConnection& c) -> sql::SqlResult<std::size_t> {
    auto st = c.prepare(
        "UPDATE ext_kirrow_keystore_mnemonics SET backup_confirmed = TRUE "
        "WHERE hd_seed_fingerprint = :hd_seed_fingerprint");
    if (!st) return platform::err(std::move(st).error());
    if (auto b = st->bind_named({{":hd_seed_fingerprint", fp}}); !b) return platform::err(std::move(b).error());
    return st->execute();
  });
  if (!r) return platform::err(generic(r.error()));
  return *r;
}

KsResult<platform::Unit> init_keystore_age_recipients(DbConnection& conn, const std::vector<std::string>& recipients,
                                                      std::chrono::system_clock::time_point added) {
  // Formatted once, so all recipients added by this call carry the same time.
  const std::string added_text = migrated_time_text(added);
  // The lambda returns wallet errors directly, unlike the other writers, because one of its
  // failures is a localised message with no SQL error behind it.
  return with_connection_write(conn, [&](SqlConnection& c) -> KsResult<platform::Unit> {
    // The emptiness check and the inserts share one transaction. A failure on the third recipient,
    // say, returns before the commit and leaves none of the first two behind.
    auto tx = c.transaction();
    if (!tx) return platform::err(generic(tx.error()));
    auto count = first_value<std::int64_t>(tx->conn(), "SELECT COUNT(*) FROM ext_kirrow_keystore_age_recipients", {},
                                           [](const sql::Row& row) { return row.get<std::int64_t>(0); });
    if (!count) return platform::err(generic(count.error()));
    // A single existing row is enough to refuse, so recipients are set once and never extended
    // here. An empty list commits without adding a row, and a later call would still be let
    // through.
    if (count->value_or(0) != 0)
      return platform::err(WalletError::localised(ErrorKind::Generic, "err-keystore-already-initialized"));
    // VALUES names no columns, so the order must match the table: recipient, then added.
    auto st = tx->conn().prepare("INSERT INTO ext_kirrow_keystore_age_recipients VALUES (:recipient, :added)");
    if (!st) return platform::err(generic(st.error()));
    for (const auto& recipient : recipients) {
      if (auto b = st->bind_named({{":recipient", recipient}, {":added", added_text}}); !b)
        return platform::err(generic(b.error()));
      if (auto e = st->execute(); !e) return platform::err(generic(e.error()));
    }
    if (auto done = tx->commit(); !done) return platform::err(generic(done.error()));
    return platform::Unit{};
  });
}

// Storing a fingerprint again succeeds but keeps the blob already in the table; only the backup
// flag can change.
KsResult<platform::Unit> store_keystore_mnemonic(DbConnection& conn, const SeedFingerprint& fp,
                                                 const Bytes& encrypted_mnemonic, bool freshly_generated) {
  auto r = with_connection_write(conn, [&](SqlConnection& c) -> sql::SqlResult<std::size_t> {
    // The flag can go from false to true and never back. A stored 0 met by a phrase that is not
    // freshly generated becomes 0 OR 1 = 1; a stored 1 met by a fresh one stays 1 OR 0 = 1. The
    // upsert relies on the UNIQUE fingerprint column, and the unnamed VALUES on backup_confirmed
    // being the last column.
    auto st = c.prepare(
        "INSERT INTO ext_kirrow_keystore_mnemonics "
        "VALUES (:hd_seed_fingerprint, :encrypted_mnemonic, :backup_confirmed) "
        "ON CONFLICT (hd_seed_fingerprint) DO UPDATE "
        "SET backup_confirmed = backup_confirmed OR excluded.backup_confirmed");
    if (!st) return platform::err(std::move(st).error());
    if (auto b = st->bind_named({{":hd_seed_fingerprint", fp},
                                 {":encrypted_mnemonic", encrypted_mnemonic},
                                 {":backup_confirmed", !freshly_generated}});
        !b)
      return platform::err(std::move(b).error());
    return st->execute();
  });
  if (!r) return platform::err(generic(r.error()));
  return platform::Unit{};
}

}  // namespace kirrow_core::database
