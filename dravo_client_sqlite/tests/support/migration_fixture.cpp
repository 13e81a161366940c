/*
 * Builds throwaway wallet databases for tests and turns their rows and schema into text that can
 * be compared. A TempWalletDb creates its directory, opens the connection and leaves the schema to
 * migrate() or migrate_ok(), so a test has to call one of these before it uses wallet tables.
 * Reading goes through dump_rows, which formats cells with value_text; schema_dump builds on it
 * and passes each statement through normalise_sql. Setup errors throw, while migration and query
 * errors are recorded as failures of the running test. migrated_template keeps fully migrated
 * databases in a static map shared by the whole process.
 */
#include "migration_fixture.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>

namespace dravo_client_sqlite::testing {

dravo_protocol::WalletNetwork test_network() {
  dravo_protocol::WalletNetwork::RegtestHeights heights;
  heights.fill(1u);
  return dravo_protocol::WalletNetwork::regtest(heights);
}

TempWalletDb::TempWalletDb(dravo_protocol::WalletNetwork network) {
  std::string templ = (std::filesystem::temp_directory_path() / "dravo-wallet-db-XXXXXX").string();
  // mkdtemp replaces the trailing X characters in place, so it needs the string's writable buffer,
  // and dir_ may be copied from it only afterwards.
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = templ;
  path_ = dir_ + "/wallet.db";
  auto conn = sql::Connection::open(path_);
  if (!conn) throw std::runtime_error("opening " + path_ + ": " + conn.error().text());
  db_ = std::make_unique<WalletDb>(std::move(conn).value(), network);
}

TempWalletDb::~TempWalletDb() {
  // The connection has to close before its directory goes, because SQLite may still hold the file
  // or its journal open. The error_code overload keeps a failed removal from throwing out of the
  // destructor.
  db_.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

wallet::init::MigrationRunResult TempWalletDb::migrate(std::vector<Uuid> targets,
                                                       std::optional<platform::SecretVec> seed, bool check_seed) {
  wallet::init::MigrationSettings settings;
  settings.seed = std::move(seed);
  settings.check_seed = check_seed;
  return wallet::init::migrate_wallet_db(std::move(settings), *db_, targets);
}

void TempWalletDb::migrate_ok(std::vector<Uuid> targets, std::optional<platform::SecretVec> seed) {
  auto r = migrate(std::move(targets), std::move(seed));
  // ADD_FAILURE marks the test as failed but does not stop it, so the caller's next statements
  // still run.
  if (!r) ADD_FAILURE() << describe(r.error());
}

std::string describe(const wallet::init::MigrationRunError& e) {
  std::string out = e.text();
  if (const auto* g = e.graph_error()) out += " [" + g->text() + "]";
  if (e.kind() == wallet::init::MigrationRunError::Kind::Adapter && e.migration_error())
    out += " [" + e.migration_error()->text() + "]";
  return out;
}

namespace {

std::string hex(const sql::Blob& b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t c : b) {
    // High half first: 0x5e gives '5' from 0x5e >> 4 and 'e' from 0x5e & 0x0f.
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0x0f]);
  }
  return out;
}

std::string value_text(const sql::Value& v) {
  struct Visit {
    std::string operator()(sql::Null) const { return "NULL"; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const {
      char buf[32];
      // Seventeen significant digits are enough to tell any two doubles apart, so 0.1 prints as
      // 0.10000000000000001. The longest such text is 24 characters, which fits the buffer.
      std::snprintf(buf, sizeof buf, "%.17g", d);
      return buf;
    }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const sql::Blob& b) const { return "x'" + hex(b) + "'"; }
    std::string operator()(const sql::IntArray&) const { return "<array>"; }
    std::string operator()(const sql::BlobArray&) const { return "<array>"; }
    std::string operator()(const sql::TextArray&) const { return "<array>"; }
  };
  return std::visit(Visit{}, v);
}

// Collapses whitespace outside quoted names and literals, and drops it inside parentheses and before
// commas, so two spellings of one statement compare equal.
std::string normalise_sql(std::string_view sql) {
  std::string out;
  bool pending_space = false;
  // Whitespace is only remembered, and is written when the next character shows whether it
  // matters; leading and trailing whitespace therefore vanish. For example "t ( a INT , b )"
  // becomes "t (a INT, b)".
  auto emit = [&](char c) {
    if (pending_space && !out.empty()) {
      const char prev = out.back();
      const bool drop = prev == '(' || c == ')' || c == ',';
      if (!drop) out.push_back(' ');
    }
    pending_space = false;
    out.push_back(c);
  };
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      pending_space = true;
      continue;
    }
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : c;
      emit(c);
      // Quoted text is copied straight to the output, bypassing emit, so its spacing survives. The
      // loop shares i with the outer one and stops on the closing character, which the outer ++i
      // then steps over.
      for (++i; i < sql.size(); ++i) {
        out.push_back(sql[i]);
        if (sql[i] == close) {
          // A doubled quote stays inside the literal.
          if (close != ']' && i + 1 < sql.size() && sql[i + 1] == close) {
            out.push_back(sql[++i]);
            continue;
          }
          break;
        }
      }
      continue;
    }
    if (c == ',') {
      emit(c);
      // Asking for a space after each comma makes "a,b" and "a, b" both come out as "a, b".
      pending_space = true;
      continue;
    }
    emit(c);
  }
  return out;
}

}  // namespace

std::vector<std::string> dump_rows(sql::Connection& conn, std::string_view select_sql) {
  std::vector<std::string> out;
  auto st = conn.prepare(select_sql);
  if (!st) {
    ADD_FAILURE() << "preparing " << select_sql << ": " << st.error().text();
    return out;
  }
  for (;;) {
    auto more = st->step();
    if (!more) {
      ADD_FAILURE() << "reading " << select_sql << ": " << more.error().text();
      // Rows read before the error are still returned, next to the recorded failure.
      return out;
    }
    if (!*more) break;
    const sql::Row row = st->row();
    std::string line;
    for (int i = 0; i < row.column_count(); ++i) {
      if (i) line.push_back('|');
      auto v = row.get<sql::Value>(i);
      line += v ? value_text(*v) : "<error: " + v.error().text() + ">";
    }
    out.push_back(std::move(line));
  }
  return out;
}

std::string schema_dump(sql::Connection& conn) {
  std::string out;
  // SQLite keeps a null sql for the indexes it creates itself for UNIQUE and PRIMARY KEY
  // constraints, so the filter leaves those out.
  for (const std::string& line :
       dump_rows(conn, "SELECT type || ' ' || name, sql FROM sqlite_master WHERE sql IS NOT NULL "
                       "AND type IN ('table', 'index', 'view', 'trigger') ORDER BY type, name")) {
    // Only the first bar separates the two columns; later ones, such as those of a || operator,
    // belong to the statement and stay in it.
    const std::size_t bar = line.find('|');
    out += line.substr(0, bar) + "\n  " + normalise_sql(std::string_view(line).substr(bar + 1)) + "\n";
  }
  return out;
}

TempWalletDb& migrated_template(const dravo_protocol::WalletNetwork& network) {
  // Removed with their directories when the test program exits.
  static std::map<int, std::unique_ptr<TempWalletDb>> templates;
  // The key is the network kind alone, so the first caller of a kind decides the activation
  // heights for all later ones. The reference points at the map's own slot, which is null until it
  // is filled here.
  auto& t = templates[static_cast<int>(network.kind())];
  if (!t) {
    t = std::make_unique<TempWalletDb>(network);
    t->migrate_ok({});
  }
  return *t;
}

}  // namespace dravo_client_sqlite::testing
