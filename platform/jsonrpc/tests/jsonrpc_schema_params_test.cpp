// The OpenRPC document writer and the parameter readers, as a program that is not the node uses them.
#include <gtest/gtest.h>

#include "platform/jsonrpc/params.hpp"
#include "platform/jsonrpc/schema.hpp"

namespace {

using namespace platform::jsonrpc;
using platform::json::JsonReader;

TEST(JsonRpcSchema, OpenRpcDocumentSharesOneDefinitionPerNamedType) {
  // Two methods use the same named record; it is defined once and referenced from both.
  const NamedType point{"Point", "toy::Point", [](SchemaRegistry&) {
                          Schema s = schema::object();
                          schema::add_property(s, "x", schema::int32(), false);
                          return s;
                        }};
  const std::pair<std::string_view, std::string_view> methods[] = {{"get", "Reads a point.\nMore text.\n"},
                                                                   {"put", "Stores a point.\n"}};
  platform::json::JsonWriter w;
  // The writer asks for each method by index and passes in the registry. schema_of records the
  // named type there and yields a reference to it, and the collected definitions come out under
  // "components" after the methods.
  write_openrpc_document(w, {"toy", "A toy interface", "1.0.0"}, 2, [&](SchemaRegistry& reg, std::size_t i) {
    OpenRpcMethod m{methods[i].first, methods[i].second, {}, {}};
    if (i == 1) m.params.push_back(ContentDescriptor{"point", "", "", true, reg.schema_of(point), false});
    m.result = ContentDescriptor{"result", "", "", false, i == 0 ? reg.schema_of(point) : schema::null_type(), false};
    return m;
  });
  const std::string& doc = w.str();
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(doc.rfind(R"({"openrpc":"1.3.2","info":{"title":"toy","description":"A toy interface","version":"1.0.0"},)", 0), 0u)
      << doc;
  // The summary is the first line of the text without its newline; the description keeps the whole
  // text, final newline included.
  EXPECT_NE(doc.find(R"("name":"get","summary":"Reads a point.","description":"Reads a point.\nMore text.\n")"),
            std::string::npos);
  const std::string ref = R"({"$ref":"#/components/schemas/Point"})";
  EXPECT_NE(doc.find(R"("params":[{"name":"point","summary":"","description":"","required":true,"schema":)" + ref),
            std::string::npos)
      << doc;
  // First and last match coincide when there is one occurrence, but also when there is none; the
  // tail check below rules out the latter.
  EXPECT_EQ(doc.find("\"Point\":"), doc.rfind("\"Point\":"));  // defined once
  const std::string tail =
      R"("components":{"schemas":{"Point":{"properties":{"x":{"type":"integer","format":"int32"}},"required":["x"]}}}})";
  EXPECT_EQ(doc.substr(doc.size() - tail.size()), tail);
}

// A reference is a URI fragment: a name with a blank or another byte a fragment cannot hold is escaped,
// and reads back as the name; pointer escapes keep "/" and "~" from splitting or ending the name.
TEST(JsonRpcSchema, DefinitionReferencesAreUriFragmentsThatReadBackAsTheirNames) {
  const struct {
    std::string_view name, ref;
  } cases[] = {
      {"HexData", "#/components/schemas/HexData"},
      {"OpenRPC Schema", "#/components/schemas/OpenRPC%20Schema"},
      {"a::B_c-1.x", "#/components/schemas/a::B_c-1.x"},
      {"50%", "#/components/schemas/50%25"},
      {"a/b~c", "#/components/schemas/a~1b~0c"},
      {"q\"<>{}|^`", "#/components/schemas/q%22%3C%3E%7B%7D%7C%5E%60"},
      {"\xc3\xa9", "#/components/schemas/%C3%A9"},
  };
  // Each name is checked in both directions. In "a/b~c" the slash becomes ~1 and the tilde ~0,
  // giving a~1b~0c; the two bytes of the last name are percent-escaped one by one, as %C3%A9.
  for (const auto& c : cases) {
    EXPECT_EQ(platform::jsonrpc::definition_ref(c.name), c.ref) << c.name;
    EXPECT_EQ(platform::jsonrpc::definition_name(c.ref), std::string(c.name)) << c.ref;
  }
  // These give no name: another prefix, a bare slash that would lead a level deeper, a percent
  // escape that is cut short or not hexadecimal, and a tilde not followed by 0 or 1.
  for (std::string_view ref : {"#/definitions/HexData", "#/components/schemas/a/b", "#/components/schemas/%2",
                               "#/components/schemas/%zz", "#/components/schemas/a~2", "#/components/schemas/a~"})
    EXPECT_EQ(platform::jsonrpc::definition_name(ref), std::nullopt) << ref;
}

TEST(JsonRpcParams, RecordsReadByNameOrPositionWithTheReadersTexts) {
  struct Rec {
    std::vector<std::string> names;
    bool flag = false;
  } rec;
  // The order here is the positional order for array input and the order of names in the
  // unknown-field text. The readers capture rec by reference, so they write into the one object
  // that the loop below checks.
  const FieldReader fields[] = {
      {"names", false, false, [&](JsonReader& r) { return read_string_list(r, rec.names); }},
      {"flag", true, true,
       [&](JsonReader& r) -> platform::Status<platform::JsonError> {
         // The value is consumed before its kind is checked, so the error points at its last
         // character: for "flag":3 that is column 27, the 3 itself.
         auto v = r.read_value();
         if (!v.ok()) return platform::err(std::move(v).error());
         if (!v->is_null() && v->kind != platform::json::JsonValue::Kind::Bool)
           return platform::err(platform::json_error::Field{r.error("not a flag")});
         rec.flag = v->boolean;
         return {};
       }},
  };
  const struct {
    const char* text;
    // Decides what an unknown key does: the body with "other" reads when this is false and fails
    // when it is true, at column 26, the end of the key and before its value.
    bool strict;
    std::string_view kind;
    std::string failure;  // empty: reads
  } cases[] = {
      {R"({"names":["a","b"],"flag":true})", true, "", ""},
      {R"([["a","b"],true])", true, "", ""},
      {R"({"names":["a","b"],"other":1})", false, "", ""},
      {R"({"names":["a","b"],"other":1})", true, "Data",
       "unknown field `other`, expected `names` or `flag` at line 1 column 26"},
      {R"({"names":["a",7]})", true, "Data", "invalid type: integer `7`, expected a string at line 1 column 15"},
      {R"({"names":"a"})", true, "Data", "invalid type: string \"a\", expected a sequence at line 1 column 12"},
      {R"({"flag":true})", true, "Data", "missing field `names` at line 1 column 13"},
      {R"({"names":["a" "b"]})", true, "Syntax", "expected `,` or `]` at line 1 column 15"},
      {R"({"names":["a","b"],"flag":3})", true, "Field", "not a flag at line 1 column 27"},
      {R"([["a","b"],true,1])", true, "TrailingCharacters", "trailing characters at line 1 column 17"},
  };
  for (const auto& c : cases) {
    // Reset in place, because the field readers hold a reference to this object; results of an
    // earlier case must not satisfy a later one.
    rec = Rec{};
    JsonReader r(c.text);
    // Object and array bodies go through the same call. A missing field is noticed only at the
    // closing brace, hence column 13 for the body holding just "flag", while a surplus array
    // element is reported where it starts, column 17.
    auto s = read_record(r, "Rec", fields, c.strict);
    if (c.failure.empty()) {
      ASSERT_TRUE(s.ok()) << c.text << ": " << s.error().debug();
      EXPECT_EQ(rec.names, (std::vector<std::string>{"a", "b"})) << c.text;
    } else {
      ASSERT_FALSE(s.ok()) << c.text;
      // The kind separates failures of the JSON text (Syntax) from values of the wrong shape
      // (Data) and from the refusal raised by the flag reader itself (Field).
      EXPECT_EQ(s.error().name(), c.kind) << c.text;
      EXPECT_EQ(s.error().message(), c.failure) << c.text;
    }
  }
  // A leading underscore adds two spellings, one without it and one in camel case. A name with no
  // underscore has nothing to convert and is listed once.
  EXPECT_EQ(accepted_names("_min_conf"), (std::vector<std::string>{"_min_conf", "min_conf", "minConf"}));
  EXPECT_EQ(accepted_names("height"), (std::vector<std::string>{"height"}));
}

}  // namespace
