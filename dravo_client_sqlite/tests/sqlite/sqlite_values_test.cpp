// Binding values and reading them back with the typed reads, errors included.
#include <functional>
#include <limits>

#include "platform/panic.hpp"
#include "sqlite_test_support.hpp"

namespace dravo_client_sqlite::sql {
namespace sqlite_values_test {

using testing::ok;
using testing::TempDbFile;

// Binds C++ values, reads columns back as typed values, and compares both directions as text.
// `show` renders a value, `outcome` adds the error text for a refused read, and `as` packs one
// typed read into a function, so a table of cases can mix many types. Reads are strict: a column
// of the wrong SQL type is an error, not a conversion, apart from integers read as `double`. The
// binding tests then cover type mapping, parameter names and counts, and how long bindings last.
std::string hex(const Blob& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto x : b) {
    // High four bits first, then the low four: 0xab becomes "ab".
    s += d[x >> 4];
    s += d[x & 15];
  }
  return s;
}

// The order of the branches matters: `std::string` and `Blob` also have `size()`, so they are
// taken before the general branch that prints anything with a size as hex.
template <class T>
std::string show(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return "'" + v + "'";
  } else if constexpr (std::is_same_v<T, Blob>) {
    return "x'" + hex(v) + "'";
  } else if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_same_v<T, Value>) {
    return std::visit(
        [](const auto& x) -> std::string {
          using X = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<X, Null>) {
            return "Null";
          } else if constexpr (std::is_same_v<X, std::int64_t> || std::is_same_v<X, double> ||
                               std::is_same_v<X, std::string> || std::is_same_v<X, Blob>) {
            // Each of these alternatives has its own branch in `show`, so a `Value` prints just
            // like the plain type it holds. Only the array handles fall through to "array".
            return show(x);
          } else {
            return "array";
          }
        },
        v);
  } else if constexpr (requires { v.has_value(); }) {
    // The "some" prefix keeps a present but empty blob, "some x''", apart from NULL, which prints
    // "none".
    return v ? "some " + show(*v) : std::string("none");
  } else if constexpr (requires { v.size(); }) {
    // Reached by fixed-size arrays and blob views; their bytes are copied into a `Blob` so that
    // `hex` can take them.
    return "x'" + hex(Blob(v.begin(), v.end())) + "'";
  } else {
    // `std::to_string` prints a `double` with six decimals, which is why 7 read as `double` is
    // expected as "7.000000".
    return std::to_string(v);
  }
}

// Value and error end up in one string, so a single comparison covers both success and refusal.
template <class R>
std::string outcome(const R& r) {
  return r ? show(*r) : "error: " + r.error().text();
}

// Reads column 0 and renders it while the row is still current, so nothing taken from the row,
// such as a blob view, has to outlive it.
template <class T>
std::function<std::string(const Row&)> as() {
  return [](const Row& r) { return outcome(r.get<T>(0)); };
}

TEST(SqliteTypedReads, EachTypeAndEachRefusal) {
  struct Case {
    const char* expr;
    std::function<std::string(const Row&)> read;
    std::string expected;
  };
  // Integer limits are tested on both sides, such as 65535 and 65536 for 16 bits. An optional
  // turns only NULL into "none": -300 as an optional 8-bit value is still out of range. A `bool`
  // takes any nonzero integer shown here as true, but no text. Text must be valid UTF-8, so a lone
  // 0xff byte and an encoded surrogate are refused. `get_array<2>` rejects three bytes with the
  // blob type error.
  const Case cases[] = {
      {"42", as<std::int64_t>(), "42"},
      {"-9223372036854775808", as<std::int64_t>(), "-9223372036854775808"},
      {"NULL", as<std::int64_t>(), "error: Invalid column type Null at index: 0, name: v"},
      {"1.5", as<std::int64_t>(), "error: Invalid column type Real at index: 0, name: v"},
      {"'12'", as<std::int64_t>(), "error: Invalid column type Text at index: 0, name: v"},
      {"x'0c'", as<std::int64_t>(), "error: Invalid column type Blob at index: 0, name: v"},
      {"NULL", as<std::optional<std::int64_t>>(), "none"},
      {"7", as<std::optional<std::int64_t>>(), "some 7"},
      {"'7'", as<std::optional<std::int64_t>>(), "error: Invalid column type Text at index: 0, name: v"},
      {"2147483647", as<std::int32_t>(), "2147483647"},
      {"-2147483648", as<std::int32_t>(), "-2147483648"},
      {"3000000000", as<std::int32_t>(), "error: Integer 3000000000 out of range at index 0"},
      {"-2147483649", as<std::int32_t>(), "error: Integer -2147483649 out of range at index 0"},
      {"4294967295", as<std::uint32_t>(), "4294967295"},
      {"4294967296", as<std::uint32_t>(), "error: Integer 4294967296 out of range at index 0"},
      {"-1", as<std::uint32_t>(), "error: Integer -1 out of range at index 0"},
      {"9223372036854775807", as<std::uint64_t>(), "9223372036854775807"},
      {"-1", as<std::uint64_t>(), "error: Integer -1 out of range at index 0"},
      {"65535", as<std::uint16_t>(), "65535"},
      {"65536", as<std::uint16_t>(), "error: Integer 65536 out of range at index 0"},
      {"255", as<std::uint8_t>(), "255"},
      {"256", as<std::uint8_t>(), "error: Integer 256 out of range at index 0"},
      {"-300", as<std::optional<std::uint8_t>>(), "error: Integer -300 out of range at index 0"},
      {"0", as<bool>(), "false"},
      {"1", as<bool>(), "true"},
      {"2", as<bool>(), "true"},
      {"'true'", as<bool>(), "error: Invalid column type Text at index: 0, name: v"},
      {"NULL", as<bool>(), "error: Invalid column type Null at index: 0, name: v"},
      {"7", as<double>(), "7.000000"},
      {"0.25", as<double>(), "0.250000"},
      {"'0.25'", as<double>(), "error: Invalid column type Text at index: 0, name: v"},
      {"'h\xc3\xa9llo'", as<std::string>(), "'h\xc3\xa9llo'"},
      {"''", as<std::string>(), "''"},
      {"CAST(x'ff' AS TEXT)", as<std::string>(), "error: Invalid UTF-8 text at index: 0, name: v"},
      {"CAST(x'eda080' AS TEXT)", as<std::string>(), "error: Invalid UTF-8 text at index: 0, name: v"},
      {"5", as<std::string>(), "error: Invalid column type Integer at index: 0, name: v"},
      {"x'00ff'", as<Blob>(), "x'00ff'"},
      {"x''", as<Blob>(), "x''"},
      {"'ab'", as<Blob>(), "error: Invalid column type Text at index: 0, name: v"},
      {"NULL", as<Blob>(), "error: Invalid column type Null at index: 0, name: v"},
      {"NULL", as<std::optional<Blob>>(), "none"},
      {"x''", as<std::optional<Blob>>(), "some x''"},
      {"x'00ff'", as<BlobView>(), "x'00ff'"},
      {"x''", as<BlobView>(), "x''"},
      {"'ab'", as<BlobView>(), "error: Invalid column type Text at index: 0, name: v"},
      {"NULL", as<BlobView>(), "error: Invalid column type Null at index: 0, name: v"},
      {"3", as<BlobView>(), "error: Invalid column type Integer at index: 0, name: v"},
      {"NULL", as<std::optional<BlobView>>(), "none"},
      {"x'0a'", as<std::optional<BlobView>>(), "some x'0a'"},
      {"NULL", as<Value>(), "Null"},
      {"-3", as<Value>(), "-3"},
      {"2.5", as<Value>(), "2.500000"},
      {"'t'", as<Value>(), "'t'"},
      {"x'01'", as<Value>(), "x'01'"},
      {"CAST(x'c0' AS TEXT)", as<Value>(), "error: Invalid UTF-8 text at index: 0, name: v"},
      {"x'0102'", [](const Row& r) { return outcome(r.get_array<2>(0)); }, "x'0102'"},
      {"x'010203'", [](const Row& r) { return outcome(r.get_array<2>(0)); },
       "error: Invalid column type Blob at index: 0, name: v"},
      {"'ab'", [](const Row& r) { return outcome(r.get_array<2>(0)); },
       "error: Invalid column type Text at index: 0, name: v"},
      {"1", [](const Row& r) { return outcome(r.get<std::int64_t>(1)); }, "error: Invalid column index: 1"},
      {"1", [](const Row& r) { return outcome(r.get<std::int64_t>(-1)); }, "error: Invalid column index: -1"},
  };
  TempDbFile f;
  auto c = f.open();
  for (const auto& tc : cases) {
    // The alias fixes the column name that the type errors quote as "name: v".
    const std::string sql = std::string("SELECT ") + tc.expr + " AS v";
    // The callback returns the rendered text even for a refused read, so `ok` fails only if the
    // query itself does.
    auto got = ok(c.query_row<std::string>(sql, {}, [&](const Row& r) -> SqlResult<std::string> { return tc.read(r); }));
    EXPECT_EQ(got, tc.expected) << sql;
  }
}

TEST(SqliteTypedReads, ErrorsCarryTheirDetails) {
  TempDbFile f;
  auto c = f.open();
  auto st = ok(c.prepare("SELECT 1 AS a, 70000 AS wide"));
  ASSERT_TRUE(ok(st.step()));
  // 70000 exceeds the 16-bit maximum of 65535. Reading the second column also proves that the
  // error carries the index and name of the column asked for, not of the first.
  auto r = st.row().get<std::uint16_t>(1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SqlError::Kind::IntegralValueOutOfRange);
  EXPECT_EQ(r.error().column, 1);
  EXPECT_EQ(r.error().column_name, "wide");
  EXPECT_EQ(r.error().value, 70000);
  EXPECT_EQ(st.row().column_count(), 2);
  EXPECT_EQ(st.row().column_name(1), "wide");
  EXPECT_EQ(st.row().type(1), ColumnType::Integer);

  auto none = c.query_value<std::int64_t>("SELECT 1 WHERE 0");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, SqlError::Kind::QueryReturnedNoRows);
  EXPECT_EQ(none.error().text(), "Query returned no rows");
  // The same empty result is an error for `query_value` but a success without a value for
  // `query_optional`. The outer `ok` checks the success, `has_value` the absence.
  EXPECT_FALSE(ok(c.query_optional<std::int64_t>("SELECT 1 WHERE 0", {}, [](const Row& row) {
                 return row.get<std::int64_t>(0);
               })).has_value());
}

// Every bound value comes back with its SQL type and content as SQLite stored it.
TEST(SqliteBinding, ValuesRoundTripWithTheirTypes) {
  struct Case {
    Value value;
    std::string expected;  // typeof|quote
  };
  // Booleans and the integer widths listed are stored as SQL integers, and an empty optional
  // becomes NULL. An empty string or blob keeps its type and does not turn into NULL.
  const Case cases[] = {
      {value_of(Null{}), "null|NULL"},
      {value_of(std::nullopt), "null|NULL"},
      {value_of(std::optional<std::int64_t>{}), "null|NULL"},
      {value_of(std::optional<std::int64_t>{5}), "integer|5"},
      {value_of(true), "integer|1"},
      {value_of(false), "integer|0"},
      {value_of(std::numeric_limits<std::int64_t>::min()), "integer|-9223372036854775808"},
      {value_of(std::uint64_t{9223372036854775807ULL}), "integer|9223372036854775807"},
      {value_of(std::uint32_t{4294967295U}), "integer|4294967295"},
      {value_of(std::int32_t{-7}), "integer|-7"},
      {value_of(std::uint8_t{200}), "integer|200"},
      {value_of(0.5), "real|0.5"},
      {value_of("text"), "text|'text'"},
      {value_of(std::string()), "text|''"},
      {value_of(std::string("a\0b", 3)), "text|'a'"},  // quote() stops at NUL; length checked below
      {value_of(Blob{}), "blob|X''"},
      {value_of(Blob{0x00, 0xab}), "blob|X'00AB'"},
      {value_of(std::array<std::uint8_t, 3>{1, 2, 3}), "blob|X'010203'"},
  };
  TempDbFile f;
  auto c = f.open();
  for (const auto& tc : cases) {
    // The name `:v` appears twice but is one parameter, so `typeof` and `quote` look at the same
    // bound value.
    auto got = ok(c.query_row<std::string>("SELECT typeof(:v) || '|' || quote(:v)", {{":v", tc.value}},
                                           [](const Row& r) { return r.get<std::string>(0); }));
    EXPECT_EQ(got, tc.expected);
  }
  // Casting to a blob makes `length` count bytes; on text it would stop at the NUL and give 1
  // instead of 3.
  EXPECT_EQ(ok(c.query_value<std::int64_t>("SELECT length(CAST(:v AS BLOB))", {{":v", std::string("a\0b", 3)}})), 3);
  // This is one more than the largest signed 64-bit integer. `value_of` panics before any SQL is
  // involved instead of wrapping to a negative number.
  EXPECT_THROW((void)value_of(std::uint64_t{9223372036854775808ULL}), platform::Panic);
}

TEST(SqliteBinding, NamedPositionalAndTheirErrors) {
  TempDbFile f;
  auto c = f.open();
  struct Case {
    const char* name;
    std::function<SqlResult<std::int64_t>(Connection&)> run;
    std::string expected;
  };
  // Names are matched with their colon, so "a" does not find `:a`. An unknown name is an error,
  // while a parameter left unbound is simply NULL. Positional lists must match the parameter count
  // exactly, in both directions.
  const Case cases[] = {
      {"named", [](Connection& c) { return c.query_value<std::int64_t>("SELECT :a - :b", {{":a", 10}, {":b", 3}}); },
       "7"},
      {"named unknown",
       [](Connection& c) { return c.query_value<std::int64_t>("SELECT :a", {{":a", 1}, {":missing", 2}}); },
       "error: Invalid parameter name: :missing"},
      {"named without prefix", [](Connection& c) { return c.query_value<std::int64_t>("SELECT :a", {{"a", 1}}); },
       "error: Invalid parameter name: a"},
      {"named left unbound is NULL",
       [](Connection& c) { return c.query_value<std::int64_t>("SELECT :a IS NULL", {}); }, "1"},
      {"positional",
       [](Connection& c) -> SqlResult<std::int64_t> {
         // With 4 and 2 this gives 4 * 10 + 2 = 42; swapped values would give 24, so the order is
         // checked too.
         auto st = c.prepare("SELECT ?1 * 10 + ?2");
         if (!st) return platform::err(st.error());
         if (auto b = st->bind_positional({std::int64_t{4}, std::int64_t{2}}); !b) return platform::err(b.error());
         if (auto s = st->step(); !s) return platform::err(s.error());
         return st->row().get<std::int64_t>(0);
       },
       "42"},
      {"positional too few",
       [](Connection& c) -> SqlResult<std::int64_t> {
         auto n = c.execute_positional("SELECT ?1, ?2", {std::int64_t{1}});
         if (!n) return platform::err(n.error());
         return static_cast<std::int64_t>(*n);
       },
       "error: Wrong number of parameters passed to query. Got 1, needed 2"},
      {"positional too many",
       [](Connection& c) -> SqlResult<std::int64_t> {
         auto n = c.execute_positional("SELECT ?1", {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}});
         if (!n) return platform::err(n.error());
         return static_cast<std::int64_t>(*n);
       },
       "error: Wrong number of parameters passed to query. Got 3, needed 1"},
      {"index past the parameters",
       [](Connection& c) -> SqlResult<std::int64_t> {
         auto st = c.prepare("SELECT ?1");
         if (!st) return platform::err(st.error());
         // Positions start at 1, so 2 lies just past the only parameter. The error reports the
         // index as the number of parameters received.
         if (auto b = st->bind(2, value_of(1)); !b) return platform::err(b.error());
         return 0;
       },
       "error: Wrong number of parameters passed to query. Got 2, needed 1"},
  };
  for (const auto& tc : cases) EXPECT_EQ(outcome(tc.run(c)), tc.expected) << tc.name;
}

TEST(SqliteBinding, RebindReplacesAndResetClears) {
  TempDbFile f;
  auto c = f.open();
  auto st = ok(c.prepare("SELECT quote(:a) || ',' || quote(:b)"));
  // Runs the statement from its first row to its end. The text is copied out before the second
  // step, which leaves the row, and reaching the end is what lets the next bind succeed.
  auto once = [&]() {
    EXPECT_TRUE(ok(st.step()));
    std::string v = ok(st.row().get<std::string>(0));
    EXPECT_FALSE(ok(st.step()));
    return v;
  };
  ok(st.bind_named({{":a", 1}, {":b", "x"}}));
  EXPECT_EQ(once(), "1,'x'");
  ok(st.bind(":a", value_of(2)));  // after the statement ran to its end, new bindings are taken
  // Only `:a` was bound again; `:b` keeps "x" from the first round, so running to the end does not
  // clear bindings.
  EXPECT_EQ(once(), "2,'x'");
  st.reset();
  // An explicit reset does clear them, so both parameters are NULL now.
  EXPECT_EQ(once(), "NULL,NULL");
  EXPECT_EQ(st.column_count(), 1);
  EXPECT_EQ(st.sql(), "SELECT quote(:a) || ',' || quote(:b)");
}

}  // namespace sqlite_values_test
}  // namespace dravo_client_sqlite::sql
