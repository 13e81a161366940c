// The `rarray` table-valued function over bound integer, blob and text arrays.
#include "sqlite_test_support.hpp"

namespace dravo_client_sqlite::sql {
namespace rarray_test {

using testing::ok;
using testing::TempDbFile;

// Runs queries over `rarray` with integer, blob and text arrays and compares the rows as one
// comma-joined string. This helper reads column 0 of each row as text, and a failed read or query
// ends the test through `ok`. The tests go from the function alone, to its use in `IN` filters,
// joins and deletes, and finally to who keeps a bound array alive. That last part steps a
// statement by hand, because the moments of binding, running and resetting matter there.
std::string rows(Connection& c, std::string_view sql, Params params) {
  std::string out;
  ok(c.query_each(sql, params, [&](const Row& r) -> SqlResult<Unit> {
    auto q = r.get<std::string>(0);
    if (!q) return platform::err(q.error());
    // `quote()` renders an empty element as '' or X'', so it stays visible in the joined text and
    // is not confused with a missing row.
    out += (out.empty() ? "" : ",") + *q;
    return Unit{};
  }));
  return out;
}

TEST(Rarray, YieldsEachElementOfEachArrayKind) {
  struct Case {
    const char* name;
    Value array;
    std::string expected;  // quote(value) in order
  };
  // Order and duplicates survive: {3,-1,3,INT64_MAX} yields four rows. An empty array, a null
  // handle, NULL and values that are not arrays yield no rows instead of an error.
  const Case cases[] = {
      {"ints", value_of(int_array({3, -1, 3, INT64_MAX})), "3,-1,3,9223372036854775807"},
      {"blobs", value_of(blob_array({{0x01, 0x02}, {}, {0xff}})), "X'0102',X'',X'FF'"},
      {"texts", value_of(text_array({"a", "", "h\xc3\xa9"})), "'a','','h\xc3\xa9'"},
      {"empty ints", value_of(int_array({})), ""},
      {"empty blobs", value_of(blob_array({})), ""},
      {"empty texts", value_of(text_array({})), ""},
      {"null array handle", value_of(IntArray{}), ""},
      {"NULL", value_of(Null{}), ""},
      {"an integer is no array", value_of(5), ""},
      {"a blob is no array", value_of(Blob{1, 2, 3}), ""},
  };
  TempDbFile f;
  auto c = f.open();
  for (const auto& tc : cases) {
    EXPECT_EQ(rows(c, "SELECT quote(value) FROM rarray(:a)", {{":a", tc.array}}), tc.expected) << tc.name;
  }
  // Left unbound, the argument is NULL.
  EXPECT_EQ(rows(c, "SELECT quote(value) FROM rarray(:a)", {}), "");
  // The table cannot be read without its argument.
  auto bare = c.prepare("SELECT value FROM rarray");
  // The refusal already comes from `prepare`, before a step is taken.
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().code, SQLITE_ERROR);
  // Eponymous only: no table can be created from the module.
  EXPECT_FALSE(c.execute_batch("CREATE VIRTUAL TABLE r USING rarray;"));
}

TEST(Rarray, FiltersTablesThroughIn) {
  TempDbFile f;
  auto c = f.open();
  ok(c.execute_batch(
      "CREATE TABLE notes (id INTEGER PRIMARY KEY, txid BLOB NOT NULL, memo TEXT);"
      "INSERT INTO notes VALUES (1, x'aa', 'one'), (2, x'bb', 'two'), (3, x'cc', 'three'), (4, x'aa', 'four');"));
  struct Case {
    const char* sql;
    Value array;
    std::string expected;
  };
  // Ids {4,2,9} give "two,four": 9 matches nothing, and the order comes from the query, not the
  // array. `NOT IN` over an empty array keeps all four notes. In the join, `r.rowid` follows array
  // positions, so {3,1} gives "three,one".
  const Case cases[] = {
      {"SELECT memo FROM notes WHERE id IN rarray(:a) ORDER BY id", value_of(int_array({4, 2, 9})), "two,four"},
      {"SELECT memo FROM notes WHERE id NOT IN rarray(:a) ORDER BY id", value_of(int_array({1, 3})), "two,four"},
      {"SELECT memo FROM notes WHERE txid IN rarray(:a) ORDER BY id", value_of(blob_array({{0xaa}, {0xcc}})),
       "one,three,four"},
      {"SELECT memo FROM notes WHERE memo IN rarray(:a) ORDER BY id", value_of(text_array({"three", "x"})), "three"},
      {"SELECT memo FROM notes WHERE id IN rarray(:a)", value_of(int_array({})), ""},
      {"SELECT memo FROM notes WHERE id NOT IN rarray(:a) ORDER BY id", value_of(int_array({})), "one,two,three,four"},
      {"SELECT n.memo FROM rarray(:a) r JOIN notes n ON n.id = r.value ORDER BY r.rowid", value_of(int_array({3, 1})),
       "three,one"},
      {"SELECT memo FROM notes WHERE id IN rarray(:a) AND id IN rarray(:a) ORDER BY id", value_of(int_array({2, 3})),
       "two,three"},
  };
  for (const auto& tc : cases) EXPECT_EQ(rows(c, tc.sql, {{":a", tc.array}}), tc.expected) << tc.sql;

  // A write through an array, then a cached statement rebound with another array.
  EXPECT_EQ(ok(c.execute("DELETE FROM notes WHERE id IN rarray(:ids)", {{":ids", int_array({1, 2})}})), 2U);
  constexpr const char* kCount = "SELECT count(*) FROM notes WHERE id IN rarray(:ids)";
  // Notes 3 and 4 survive the delete, so the same text counts 2, then 1 with the array {4}. Left
  // unbound it counts 0, which shows that the previous array does not linger in the cached
  // statement.
  EXPECT_EQ(ok(c.query_value<std::int64_t>(kCount, {{":ids", int_array({3, 4})}})), 2);
  EXPECT_EQ(ok(c.query_value<std::int64_t>(kCount, {{":ids", int_array({4})}})), 1);
  EXPECT_EQ(ok(c.query_value<std::int64_t>(kCount, {})), 0);
}

// The binding holds the array: the caller's handle may go before the statement runs.
TEST(Rarray, BindingKeepsTheArrayAlive) {
  TempDbFile f;
  auto c = f.open();
  auto st = ok(c.prepare("SELECT sum(value) FROM rarray(?1)"));
  {
    auto a = int_array({1, 2, 3});
    // A weak pointer observes the array without owning it, so `expired()` tells whether some owner
    // is left.
    std::weak_ptr<const std::vector<std::int64_t>> watch = a.values;
    ok(st.bind(1, value_of(std::move(a))));
    EXPECT_FALSE(watch.expired());
  }
  // The handle `a` went out of scope above, so the sum 1+2+3 is computed from what the binding
  // holds.
  ASSERT_TRUE(ok(st.step()));
  EXPECT_EQ(ok(st.row().get<std::int64_t>(0)), 6);
  // The statement is run to its end here so that it takes the new binding below.
  EXPECT_FALSE(ok(st.step()));
  std::weak_ptr<const std::vector<std::int64_t>> watch2;
  {
    auto b = int_array({10});
    watch2 = b.values;
    ok(st.bind(1, value_of(std::move(b))));
  }
  ASSERT_TRUE(ok(st.step()));
  EXPECT_EQ(ok(st.row().get<std::int64_t>(0)), 10);
  // The binding is the last owner of the second array, and the reset lets go of it.
  st.reset();
  EXPECT_TRUE(watch2.expired());
}

}  // namespace rarray_test
}  // namespace dravo_client_sqlite::sql
