#pragma once
// A temporary directory with one database file per test, and helpers to open and count statements.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "dravo_client_sqlite/sqlite/sqlite.hpp"

namespace dravo_client_sqlite::sql::testing {

class TempDbFile {
 public:
  TempDbFile() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dcs-sqlite-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    dir_ = tmpl;
    path_ = (std::filesystem::path(dir_) / "wallet.sqlite").string();
  }
  ~TempDbFile() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempDbFile(const TempDbFile&) = delete;
  TempDbFile& operator=(const TempDbFile&) = delete;
  const std::string& path() const { return path_; }
  const std::string& dir() const { return dir_; }

  Connection open() const {
    auto c = Connection::open(path_);
    if (!c) throw std::runtime_error("open failed: " + c.error().text());
    return std::move(c).value();
  }

 private:
  std::string dir_;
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
