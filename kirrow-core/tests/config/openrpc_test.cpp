// The discovery document: summaries from help texts, shared schema definitions and the JSON form.
#include <gtest/gtest.h>

#include <set>

#include "kirrow_core/config/openrpc.hpp"

namespace kirrow_core::config {
namespace openrpc_test {

using namespace platform::json;

// Serializes through the writer so the tests compare the exact text, including member order.
// take() is called on an rvalue because it moves the finished text out of the writer.
std::string json_text(const JsonValue& v) {
  JsonWriter w;
  w.value(v);
  return std::move(w).take();
}

// Several methods in the table ask for this same name. The generator stores the definition under
// "Amount" and hands back a reference to it, which lets the tests check that repeated use still
// leaves one definition.
JsonValue amount_schema(SchemaGenerator& g) {
  return g.named("Amount", [](SchemaGenerator&) { return json_object({{"type", json_string("number")}}); });
}

// The summary and description are both the single letter s, which keeps the expected JSON short in
// the tests below.
ContentDescriptor param(std::string name, bool required, JsonValue schema) {
  return ContentDescriptor{std::move(name), std::string(1, 's'), std::string(1, 's'), required, std::move(schema), false};
}

// Method table with help texts chosen for their edge cases: surrounding blank lines and
// indentation, a single line, and a carriage return with a trailing no-break space. The last entry
// is the real discovery method.
std::vector<MethodDoc> table() {
  auto result = [](std::string name) {
    // The name is captured by value, because the returned function is called long after the outer
    // lambda's parameter is gone.
    return [name](SchemaGenerator& g) { return param(name + "_result", false, amount_schema(g)); };
  };
  return {
      {"first", "\n  Shields coinbase UTXOs from a single wallet-owned source into a\nshielded address.\n\n",
       [](SchemaGenerator& g) {
         return std::vector<ContentDescriptor>{param("amount", true, amount_schema(g)),
                                               param("memo", false, json_object({{"type", json_string("string")}}))};
       },
       result("first"), false},
      {"second", "Returns wallet status information.", [](SchemaGenerator&) { return std::vector<ContentDescriptor>{}; },
       result("second"), false},
      {"third", "Line one\r\nline two \xc2\xa0", [](SchemaGenerator&) { return std::vector<ContentDescriptor>{}; },
       result("third"), false},
      rpc_discover_doc(),
  };
}

TEST(OpenRpc, SummariesAndDescriptionsFromHelpTexts) {
  const auto docs = table();
  const OpenRpc doc = build_openrpc_document(docs);
  ASSERT_EQ(doc.methods.size(), 4u);
  EXPECT_EQ(doc.methods[0].name, "first");
  // The help text starts with a line feed and two spaces. Trimming has to come before the first
  // line is taken, or the summary would be empty.
  EXPECT_EQ(doc.methods[0].summary, "Shields coinbase UTXOs from a single wallet-owned source into a");
  EXPECT_EQ(doc.methods[0].description,
            "Shields coinbase UTXOs from a single wallet-owned source into a\nshielded address.");
  // A help text of one line serves as both summary and description.
  EXPECT_EQ(doc.methods[1].summary, doc.methods[1].description);
  // Only a line feed ends the summary; trailing Unicode space goes from the description.
  EXPECT_EQ(doc.methods[2].summary, "Line one\r");
  EXPECT_EQ(doc.methods[2].description, "Line one\r\nline two");
  EXPECT_EQ(doc.methods[3].name, "rpc.discover");
  EXPECT_TRUE(doc.methods[3].params.empty());
  EXPECT_EQ(doc.methods[3].result.name, "rpc.discover_result");
  EXPECT_EQ(doc.methods[3].result.description, "An OpenRPC document.");
}

TEST(OpenRpc, NamedTypesAreDefinedOnceAndReferenced) {
  const auto docs = table();
  const OpenRpc doc = build_openrpc_document(docs);
  EXPECT_EQ(doc.schemas.size(), 2u);  // Amount, OpenRpc
  std::set<std::string> refs;
  // Walks the whole document recursively. It is a std::function captured by reference so that it
  // can call itself, and it descends into both object members and array elements, whichever the
  // value has.
  std::function<void(const JsonValue&)> walk = [&](const JsonValue& v) {
    if (const auto* r = v.find("$ref")) refs.insert(r->string);
    for (const auto& [k, m] : v.object) walk(m);
    for (const auto& a : v.array) walk(a);
  };
  const JsonValue j = doc.to_json();
  walk(j);
  for (const auto& r : refs) {
    ASSERT_EQ(r.rfind("#/components/schemas/", 0), 0u) << r;
    // Each reference must lead to a stored definition. The 21 is the length of
    // "#/components/schemas/", so the rest is the bare type name.
    EXPECT_TRUE(doc.schemas.count(r.substr(21))) << r;
  }
  // Two distinct references and two definitions, with each reference found, mean that no
  // definition is left unused.
  EXPECT_EQ(refs.size(), 2u);
}

TEST(OpenRpc, JsonForm) {
  const auto docs = table();
  const std::string text = json_text(build_openrpc_document(docs).to_json());
  // Building the document again from the same table must give identical text, so no state may
  // carry over from one build to the next.
  EXPECT_EQ(text, json_text(build_openrpc_document(docs).to_json()));
  // rfind with position 0 tests for a prefix. It fixes the order of the leading members without
  // comparing the entire document.
  EXPECT_EQ(text.rfind("{\"openrpc\":\"1.3.2\",\"info\":{\"title\":\"Kirrow\",\"description\":\"A prototype wallet. "
                       "Don't rely on this for privacy or with significant funds yet!\",\"version\":\"0.1.0-beta.4\"},"
                       "\"methods\":[{\"name\":\"first\",\"summary\":",
                       0),
            0u)
      << text;
  // A required parameter says so; an optional one and every result leave "required" out; nothing is
  // deprecated.
  EXPECT_NE(text.find("{\"name\":\"amount\",\"summary\":\"s\",\"description\":\"s\",\"required\":true,\"schema\":"
                      "{\"$ref\":\"#/components/schemas/Amount\"}}"),
            std::string::npos);
  EXPECT_NE(text.find("{\"name\":\"memo\",\"summary\":\"s\",\"description\":\"s\",\"schema\":{\"type\":\"string\"}}"),
            std::string::npos);
  EXPECT_EQ(text.find("deprecated"), std::string::npos);
  // A method without parameters still writes an empty params array instead of leaving the member
  // out.
  EXPECT_NE(text.find("\"name\":\"second\",\"summary\":\"Returns wallet status information.\",\"description\":"
                      "\"Returns wallet status information.\",\"params\":[],"),
            std::string::npos);
  EXPECT_NE(text.find("\"components\":{\"schemas\":{\"Amount\":"), std::string::npos);
  // Definitions are written in name order, so Amount comes before OpenRpc.
  EXPECT_LT(text.find("\"Amount\":"), text.find("\"OpenRpc\":"));
}

TEST(OpenRpc, MethodOrder) {
  EXPECT_EQ(kDiscoveryMethodOrder.front(), "signmessage");
  // The order is a fixed list, so inserting a method ahead of this one moves it and changes the
  // index expected here.
  EXPECT_EQ(kDiscoveryMethodOrder[42], "rpc.discover");
  EXPECT_EQ(kDiscoveryMethodOrder.back(), "z_getoperationresult");
  // A set drops repeats, so this requires 45 different names. A duplicate entry would not add to
  // the count.
  EXPECT_EQ(std::set<std::string_view>(kDiscoveryMethodOrder.begin(), kDiscoveryMethodOrder.end()).size(), 45u);
}

}  // namespace openrpc_test
}  // namespace kirrow_core::config
