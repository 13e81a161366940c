#pragma once
// A temporary directory with one database file per test, and helpers to open and count statements.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "platform/test_support/temp_dir.hpp"

namespace dravo_client_sqlite::sql::testing {

class TempDbFile {
 public:
  TempDbFile() : dir_("dcs-sqlite"), dir_text_(dir_.path().string()), path_((dir_.path() / "wallet.sqlite").string()) {}
  const std::string& path() const { return path_; }
  const std::string& dir() const { return dir_text_; }

  Connection open() const {
    auto c = Connection::open(path_);
    if (!c) throw std::runtime_error("open failed: " + c.error().text());
    return std::move(c).value();
  }

 private:
  platform::test_support::TempDir dir_;
  std::string dir_text_;
  std::string path_;
};

// Prepared statements that the connection holds (cached ones included).
inline int statement_count(const Connection& c) {
  int n = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(c.handle(), nullptr); s != nullptr; s = sqlite3_next_stmt(c.handle(), s)) ++n;
  return n;
}

// The value, or the test fails (through an exception gtest reports) with the error's text.
template <class T>
T ok(SqlResult<T> r) {
  if (!r) throw std::runtime_error("unexpected SQL error: " + r.error().text());
  return std::move(r).value();
}

}  // namespace dravo_client_sqlite::sql::testing
