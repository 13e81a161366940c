// The SQLite layer's per-statement cost: cached prepared inserts and point reads, and `rarray` filters.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "dravo_client_sqlite/sqlite/sqlite.hpp"

namespace {
// Its own namespace keeps these file-local names apart from the other files of a batched build.
namespace sqlite_layer_bench {

using namespace dravo_client_sqlite::sql;

Connection open_in(const std::string& dir) {
  auto c = Connection::open(dir + "/bench.sqlite");
  if (!c || !c->execute_batch("CREATE TABLE notes (id INTEGER PRIMARY KEY, txid BLOB NOT NULL, value INTEGER);"))
    std::abort();
  return std::move(c).value();
}

std::string make_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "dcs-bench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  return tmpl;
}

struct BenchDb {
  std::string dir = make_dir();
  Connection conn = open_in(dir);
  ~BenchDb() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

// One insert and one read back per iteration, inside one transaction per 1,000 rows.
void BM_CachedInsertSelect(benchmark::State& state) {
  BenchDb db;
  std::int64_t id = 0;
  const Blob txid(32, 0xab);
  if (!db.conn.execute("BEGIN")) std::abort();
  for (auto _ : state) {
    ++id;
    auto n = db.conn.execute("INSERT INTO notes (id, txid, value) VALUES (:id, :txid, :value)",
                             {{":id", id}, {":txid", txid}, {":value", id * 10}});
    auto v = db.conn.query_value<std::int64_t>("SELECT value FROM notes WHERE id = :id", {{":id", id}});
    if (!n || !v || *v != id * 10) state.SkipWithError("statement failed");
    if (id % 1000 == 0 && !db.conn.execute_batch("COMMIT; BEGIN;")) state.SkipWithError("commit failed");
  }
  if (!db.conn.execute("COMMIT")) state.SkipWithError("commit failed");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CachedInsertSelect);

// A sum over the rows whose ids are in an array of `range(0)` elements, out of 10,000 rows.
void BM_RarrayIn(benchmark::State& state) {
  BenchDb db;
  {
    auto tx = db.conn.transaction();
    for (std::int64_t i = 1; i <= 10000; ++i) {
      if (!db.conn.execute("INSERT INTO notes (id, txid, value) VALUES (:id, x'00', :id)", {{":id", i}})) std::abort();
    }
    if (!tx || !tx->commit()) std::abort();
  }
  std::vector<std::int64_t> ids;
  for (std::int64_t i = 0; i < state.range(0); ++i) ids.push_back(i * 7 % 10000 + 1);
  const IntArray arr = int_array(ids);
  for (auto _ : state) {
    auto v = db.conn.query_value<std::int64_t>("SELECT sum(value) FROM notes WHERE id IN rarray(:ids)",
                                               {{":ids", arr}});
    if (!v) state.SkipWithError("query failed");
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RarrayIn)->Arg(10)->Arg(1000);

}  // namespace sqlite_layer_bench
}  // namespace
