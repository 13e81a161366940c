/*
 * Pins the exact texts the JSON library produces and accepts, so a changed byte in number
 * formatting, string escaping or an error message fails here. Values reach the writer in two ways:
 * piece by piece through calls such as begin_array and uint, or as a whole tree that parse_json
 * returned. A tree goes out through value, which formats floats afresh, or exact_value, which
 * repeats the number text that was read. Expected strings are spelled out in full instead of being
 * computed, and most tables print the failing row's text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/json.hpp"

using namespace platform::json;

TEST(Json, DoublesUseTheShortestTextInTheNodesNotation) {
  struct Case {
    double v;
    const char* text;
  };
  // The rows sit on both sides of each switch of notation: 0.00001 stays decimal while 1e-6 takes
  // an exponent, and 1000000000000000.0 stays decimal while 1e16 becomes 1e+16. Whole numbers keep
  // a ".0", and infinities and NaN come out as null.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {1.5, "1.5"},
      {-1.5, "-1.5"},
      {0.25, "0.25"},
      {0.00012, "0.00012"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {1e-8, "1e-8"},
      {1.5e-7, "1.5e-7"},
      {1000000000000000.0, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {21000000.0, "21000000.0"},
      {123456.789, "123456.789"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_double(c.v), c.text) << c.text;
}

TEST(Json, WriterIsCompactAndEscapesStrings) {
  JsonWriter w;
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.uint(1);
  w.sint(-2);
  w.real(0.5);
  w.null();
  w.boolean(true);
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.end_array();
  w.key("s");
  // The length 14 counts bytes after C++ has resolved the escapes, with \xc3\xa9 as two; it must
  // change with the literal. The slash and those two UTF-8 bytes pass through unescaped.
  w.string(std::string("q\"b\\/\b\t\n\f\r\x01\x1f\xc3\xa9", 14));
  w.end_object();
  EXPECT_EQ(w.str(), "{\"a\":[1,-2,0.5,null,true,{},[]],\"s\":\"q\\\"b\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\xc3\xa9\"}");

  // The bound is inclusive: "[123" is 4 bytes, the closing bracket makes 5 and full() stays false,
  // and only the write after that turns it true.
  JsonWriter bounded(5);
  bounded.begin_array();
  bounded.uint(123);
  EXPECT_FALSE(bounded.full());
  bounded.end_array();  // exactly 5 bytes
  EXPECT_FALSE(bounded.full());
  EXPECT_EQ(bounded.str(), "[123]");
  bounded.uint(1);
  EXPECT_TRUE(bounded.full());
}

TEST(Json, ReaderRefusesMalformedTextWithItsPosition) {
  struct Case {
    const char* text;
    const char* kind;
    const char* error;
  };
  const Case cases[] = {
      {"", "Eof", "EOF while parsing a value at line 1 column 0"},
      {"   ", "Eof", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "Syntax", "trailing comma at line 1 column 4"},
      {"[1 2]", "Syntax", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "Syntax", "expected `:` at line 1 column 6"},
      {"{1:2}", "Syntax", "key must be a string at line 1 column 2"},
      {"{\"a\":1", "Eof", "EOF while parsing an object at line 1 column 6"},
      {"[1", "Eof", "EOF while parsing a list at line 1 column 2"},
      {"\"abc", "Eof", "EOF while parsing a string at line 1 column 4"},
      {"\"\\x\"", "Syntax", "invalid escape at line 1 column 3"},
      {"\"\\ud800\"", "Syntax", "unexpected end of hex escape at line 1 column 7"},
      {"\"\\udc00\"", "Syntax", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\xff\"", "Syntax", "invalid unicode code point at line 1 column 2"},
      {"nul", "Eof", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "Syntax", "expected ident at line 1 column 4"},
      {"01", "Syntax", "invalid number at line 1 column 2"},
      {"1.", "Syntax", "invalid number at line 1 column 2"},
      {"-", "Syntax", "invalid number at line 1 column 1"},
      {"1e999", "Syntax", "number out of range at line 1 column 5"},
      {"[1]x", "TrailingCharacters", "trailing characters at line 1 column 4"},
      {"\n\n  @", "Syntax", "expected value at line 3 column 3"},
  };
  for (const auto& c : cases) {
    auto r = parse_json(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().name(), c.kind) << c.text;
    EXPECT_EQ(r.error().message(), c.error) << c.text;
  }
  // The brackets are never closed, so without the depth limit this would end as an Eof error at
  // column 200; the 128th bracket is refused first.
  std::string deep(200, '[');
  auto r = parse_json(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is<platform::json_error::DepthExceeded>()) << r.error().debug();
  EXPECT_EQ(r.error().message(), "recursion limit exceeded at line 1 column 128");
}

TEST(Json, ReaderKeepsMembersInOrderAndRoundTrips) {
  const char* text = R"({"b":1,"a":[true,false,null],"b":-9223372036854775808,"c":"\u00e9\ud83d\ude00","d":18446744073709551615,"e":2.5})";
  auto v = parse_json(text);
  ASSERT_TRUE(v.ok()) << v.error().message();
  // Stops the test here on a wrong count, because the checks below index into the members.
  ASSERT_EQ(v->object.size(), 6u);
  EXPECT_EQ(v->object[0].first, "b");
  EXPECT_EQ(v->object[2].second.sint, INT64_MIN);
  EXPECT_EQ(v->object[3].second.string, "\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(v->object[4].second.uint, UINT64_MAX);
  JsonWriter w;
  w.value(v.value());
  EXPECT_EQ(w.str(), "{\"b\":1,\"a\":[true,false,null],\"b\":-9223372036854775808,\"c\":\"\xc3\xa9\xf0\x9f\x98\x80\",\"d\":18446744073709551615,\"e\":2.5}");
}

// The wording depends on the number of names: none, one, two joined by "or", or a list after "one
// of".
TEST(Json, SharedNameListTexts) {
  EXPECT_EQ(unknown_variant("x", {"add"}), "unknown variant `x`, expected `add`");
  EXPECT_EQ(unknown_variant("x", {"a", "b"}), "unknown variant `x`, expected `a` or `b`");
  EXPECT_EQ(unknown_variant("x", {"a", "b", "c"}), "unknown variant `x`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(unknown_variant("x", {}), "unknown variant `x`, there are no variants");
  EXPECT_EQ(unknown_field("x", {}), "unknown field `x`, there are no fields");
  EXPECT_EQ(unknown_field("x", {"txid", "vout"}), "unknown field `x`, expected `txid` or `vout`");
  EXPECT_EQ(debug_quote("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u{1}\"");
}

TEST(Json, ExactWriteKeepsNumberTextsAsRead) {
  // Amounts, integers past 64 bits and exponent forms come back as written; the plain writer keeps its
  // shortest double form.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"0.00000000", "0.0"},
      {"21000000.00000000", "21000000.0"},
      {"340282366920938463463374607431768211455", "3.402823669209385e+38"},
      {"-340282366920938463463374607431768211456", "-3.402823669209385e+38"},
      {"1e2", "100.0"},
      {"1.50", "1.5"},
      {"-0.0", "-0.0"},
  };
  for (const auto& [text, plain] : cases) {
    auto v = parse_json(text);
    ASSERT_TRUE(v.ok()) << text << ": " << v.error().message();
    // Integers outside the 64-bit ranges are Float too, not errors.
    EXPECT_EQ(v->kind, JsonValue::Kind::Float) << text;
    EXPECT_EQ(v->number_text(), text);
    JsonWriter exact;
    exact.exact_value(v.value());
    EXPECT_EQ(exact.str(), text);
    JsonWriter normal;
    normal.value(v.value());
    EXPECT_EQ(normal.str(), plain) << text;
  }
  // 18446744073709551616 is one above UINT64_MAX and -9223372036854775809 one below INT64_MIN, so
  // both depend on their kept text. They sit inside an array, and 1.10 inside an object, to show
  // that exact_value carries through nesting.
  const std::string doc =
      R"({"amount":0.00000000,"big":[18446744073709551616,-9223372036854775809],"n":7,"x":{"a":1.10,"a":2}})";
  auto v = parse_json(doc);
  ASSERT_TRUE(v.ok()) << v.error().message();
  JsonWriter w;
  w.exact_value(v.value());
  EXPECT_EQ(w.str(), doc);
  // Built values carry no text and are written in the shortest form.
  JsonValue built;
  built.kind = JsonValue::Kind::Float;
  built.real = 0.5;
  JsonWriter b;
  b.exact_value(built);
  EXPECT_EQ(b.str(), "0.5");
}
