/*
 * Builds the settings a test wallet opens with and reads a database file back as text, so that
 * tests can compare whole results as strings. Each read opens its own connection to the path and
 * closes it on return, so it sees what other connections have committed, not their open
 * transactions. A failed open or query throws std::runtime_error, which gtest reports as a failed
 * test.
 */
#include "support.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace kirrow_core::database::testing {

const char* profile_name(Profile p) {
  switch (p) {
    case Profile::Main: return "main";
    case Profile::Brelm: return "brelm";
    case Profile::Regtest: return "regtest";
  }
  // Reached only by a value that matches no enumerator, since each case returns.
  return "?";
}

DatabaseSettings settings_for(Profile p, const std::filesystem::path& datadir) {
  DatabaseSettings s;
  s.datadir = datadir;
  switch (p) {
    case Profile::Main:
      s.network_type = dravo_protocol::NetworkType::Main;
      s.network = dravo_protocol::WalletNetwork::main();
      break;
    case Profile::Brelm:
      s.network_type = dravo_protocol::NetworkType::Test;
      s.brelm_pow = true;
      s.network = dravo_protocol::WalletNetwork::brelm();
      break;
    case Profile::Regtest:
      s.network_type = dravo_protocol::NetworkType::Regtest;
      s.has_regtest_nuparams = true;
      dravo_protocol::WalletNetwork::RegtestHeights heights;
      heights.fill(1u);
      s.network = dravo_protocol::WalletNetwork::regtest(heights);
      break;
  }
  return s;
}

sql::Connection raw_connection(const std::filesystem::path& path) {
  auto c = sql::Connection::open(path.string(), sql::Connection::OpenMode::ReadWrite);
  if (!c) throw std::runtime_error("open failed: " + c.error().text());
  return std::move(*c);
}

std::vector<std::string> rows(const std::filesystem::path& path, std::string_view select_sql) {
  auto c = raw_connection(path);
  std::vector<std::string> out;
  auto r = c.query_each(select_sql, {}, [&](const sql::Row& row) -> sql::SqlResult<platform::Unit> {
    std::string line;
    for (int i = 0; i < row.column_count(); ++i) {
      if (i > 0) line += "|";
      // Checked before the typed read below. A text column holding the word NULL gives the same
      // output as a real NULL.
      if (row.is_null(i)) {
        line += "NULL";
      } else {
        auto v = row.get<sql::Value>(i);
        if (!v) return platform::err(std::move(v).error());
        // Integers and text are printed as they are; a blob or a real becomes "<value>", so a
        // query that must compare blob bytes has to select hex() of them.
        if (auto* n = std::get_if<std::int64_t>(&*v)) line += std::to_string(*n);
        else if (auto* t = std::get_if<std::string>(&*v)) line += *t;
        else line += "<value>";
      }
    }
    out.push_back(std::move(line));
    return platform::Unit{};
  });
  if (!r) throw std::runtime_error("query failed: " + r.error().text());
  return out;
}

std::vector<std::string> schema(const std::filesystem::path& path) {
  // The ordering makes two schemas comparable even when their objects were created in a different
  // order.
  return rows(path, "SELECT type, name, sql FROM sqlite_schema ORDER BY type, name");
}

}  // namespace kirrow_core::database::testing
