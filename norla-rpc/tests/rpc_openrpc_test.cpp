/*
 * Pins the JSON text of parameter schemas, of the registry that names shared types, and of the
 * OpenRPC document assembled from them. The comparisons are on serialized text, so member order
 * matters as much as content. The first tests build schemas and descriptors by hand with a fresh
 * SchemaRegistry. The last one parses the finished document, compares its method names with the
 * registered ones, looks at selected definitions and ends with a digest of the full text.
 */
#include <gtest/gtest.h>

#include <set>

#include "norla_rpc/methods/openrpc.hpp"
#include "norla_rpc/methods/registration.hpp"
#include "norla_rpc/methods/schema.hpp"
#include "platform/hex.hpp"
#include "platform/sha256.hpp"

using namespace norla_rpc;

namespace {

// A fresh registry for each call keeps type names from depending on earlier calls. The index
// counts from zero in the method's parameter order, and at() throws on an index past the end
// instead of reading beyond the list.
std::string descriptor_text(std::string_view method, std::size_t index) {
  SchemaRegistry reg;
  auto ds = parameter_descriptors(reg, method);
  JsonWriter w;
  ds.at(index).write(w);
  return std::move(w).take();
}

}  // namespace

// Members are set in a scrambled order on purpose, so that the expected text shows the writer's
// order and not the order of insertion.
TEST(RpcSchema, KeywordOrderAndNullableForms) {
  using namespace schema;
  struct Case {
    Schema s;
    const char* text;
  };
  // A reference with sibling keywords has no "type" member that could be widened with "null", so
  // nullable() has to wrap the whole object in anyOf. The description is added last here yet is
  // written first.
  Schema ref = object();
  set(ref, "default", text("template"));
  set(ref, "$ref", text("#/components/schemas/X"));
  ref = described(std::move(ref), "d");
  // These keywords go in as zeta, definitions, properties, $id, alpha, title, default and come out
  // as $id, title, properties, alpha, default, zeta, definitions. The unknown names fall in
  // alphabetical order around "default", while "definitions" goes to the end.
  Schema mixed = object();
  set(mixed, "zeta", number(1));
  set(mixed, "definitions", object());
  set(mixed, "properties", object());
  set(mixed, "$id", text("i"));
  set(mixed, "alpha", flag(true));
  set(mixed, "title", text("t"));
  // An object used as a value is ordered too: b is set before a, but the text reads {"a":2,"b":1}.
  JsonValue def = object();
  set(def, "b", number(1));
  set(def, "a", number(2));
  set(mixed, "default", def);
  // Making a schema nullable twice must give the same text as doing it once, for a plain type and
  // for a reference alike. The boolean schemas are the edge cases: false accepts nothing, so its
  // nullable form is just null, while true already accepts null and stays as it is.
  const Case cases[] = {
      {uint32(), R"({"type":"integer","format":"uint32","minimum":0})"},
      {uint8(), R"({"type":"integer","format":"uint8","maximum":255,"minimum":0})"},
      {int32(), R"({"type":"integer","format":"int32"})"},
      {nullable(schema::string()), R"({"type":["string","null"]})"},
      {nullable(uint16()), R"({"type":["integer","null"],"format":"uint16","maximum":65535,"minimum":0})"},
      {nullable(nullable(uint32())), R"({"type":["integer","null"],"format":"uint32","minimum":0})"},
      {nullable(null_type()), R"({"type":"null"})"},
      {nullable(flag(false)), R"({"type":"null"})"},
      {nullable(flag(true)), "true"},
      {nullable(nullable(ref)), R"({"anyOf":[{"description":"d","$ref":"#/components/schemas/X","default":"template"},{"type":"null"}]})"},
      {array_of(schema::string()), R"({"type":"array","items":{"type":"string"}})"},
      {ref, R"({"description":"d","$ref":"#/components/schemas/X","default":"template"})"},
      {mixed, R"({"$id":"i","title":"t","properties":{},"alpha":true,"default":{"a":2,"b":1},"zeta":1,"definitions":{}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(schema_text(c.s), c.text);

  // The last argument of add_property says whether the member may be left out: true keeps "a" out
  // of the required list. The properties hold one entry per name, so the second "b" replaces the
  // boolean by the uint32, but the required list grows on both calls and shows "b" twice.
  Schema rec = object();
  add_property(rec, "b", boolean(), false);
  add_property(rec, "a", schema::string(), true);
  add_property(rec, "b", uint32(), false);  // replaces, appends again
  EXPECT_EQ(schema_text(rec), R"({"properties":{"a":{"type":"string"},"b":{"type":"integer","format":"uint32","minimum":0}},"required":["b","b"]})");
}

// The three types share the display name and differ in the second string, so the registry must
// tell them apart and add a number to the later ones: Thing, Thing2, Thing3.
TEST(RpcSchema, RegistryNamesEachTypeOnce) {
  SchemaRegistry reg;
  int builds = 0;
  NamedType a{"Thing", "mod_a::Thing", [&](SchemaRegistry&) { ++builds; return schema::string(); }};
  NamedType b{"Thing", "mod_b::Thing", [&](SchemaRegistry&) { ++builds; return schema::boolean(); }};
  NamedType c{"Thing", "mod_c::Thing", [&](SchemaRegistry&) { ++builds; return schema::int32(); }};
  EXPECT_EQ(schema_text(reg.schema_of(a)), R"({"$ref":"#/components/schemas/Thing"})");
  EXPECT_EQ(schema_text(reg.schema_of(b)), R"({"$ref":"#/components/schemas/Thing2"})");
  EXPECT_EQ(schema_text(reg.schema_of(c)), R"({"$ref":"#/components/schemas/Thing3"})");
  EXPECT_EQ(schema_text(reg.schema_of(a)), R"({"$ref":"#/components/schemas/Thing"})");
  // Four lookups ran the builders three times, because the second request for the first type is
  // answered from the registry.
  EXPECT_EQ(builds, 3);
  auto defs = reg.collect_definitions();
  ASSERT_EQ(defs.size(), 3u);
  // Definitions are keyed by the name given out, not the one asked for, so the boolean type is
  // found under "Thing2".
  EXPECT_EQ(schema_text(defs.at("Thing2")), R"({"type":"boolean"})");
}

// A mandatory parameter carries "required":true, while an optional one has no such member at all
// instead of a false value. Primitive types are written inline, and named types become a $ref.
TEST(RpcOpenRpc, ParameterDescriptors) {
  EXPECT_EQ(descriptor_text("gettxout", 1),
            R"({"name":"n","summary":"The output index in the transaction.","description":"The output index in the transaction.","required":true,"schema":{"type":"integer","format":"uint32","minimum":0}})");
  EXPECT_EQ(descriptor_text("gettxout", 2),
            R"({"name":"include_mempool","summary":"Whether to include mempool transactions in the response.","description":"Whether to include mempool transactions in the response.","schema":{"type":"boolean"}})");
  EXPECT_NE(descriptor_text("getblocksubsidy", 0).find(R"("schema":{"type":"integer","format":"uint32","minimum":0})"), std::string::npos);
  EXPECT_NE(descriptor_text("getrawtransaction", 1).find(R"({"type":"integer","format":"uint8","maximum":255,"minimum":0})"),
            std::string::npos);
  EXPECT_NE(descriptor_text("z_getsubtreesbyindex", 2).find(R"("schema":{"$ref":"#/components/schemas/NoteCommitmentSubtreeIndex"})"),
            std::string::npos);
  EXPECT_NE(descriptor_text("sendrawtransaction", 1).find(R"({"name":"_allow_high_fees",)"), std::string::npos);
  SchemaRegistry reg;
  JsonWriter w;
  result_descriptor(reg, "rpc.discover").write(w);
  // The space in the type name is percent-encoded inside the $ref, while the key under components
  // keeps the plain space, as the definition list in the next test shows.
  EXPECT_EQ(w.str(), R"({"name":"rpc.discover_result","summary":"An OpenRPC document.","description":"An OpenRPC document.","schema":{"$ref":"#/components/schemas/OpenRPC%20Schema"}})");
}

TEST(RpcOpenRpc, DocumentIsDeterministicAndMatchesTheTable) {
  const std::string doc = openrpc_document();
  // A second build must give identical bytes; otherwise the digest at the end of this test could
  // not hold.
  EXPECT_EQ(doc, openrpc_document());
  auto parsed = parse_json(doc);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  const JsonValue& d = parsed.value();
  ASSERT_EQ(d.object.size(), 4u);
  EXPECT_EQ(d.object[0].first, "openrpc");
  EXPECT_EQ(d.object[0].second.string, "1.3.2");
  // The prefix runs as far as the first method's "name" key, which fixes the order of the
  // top-level members and of the info fields in the raw text.
  const std::string head =
      R"({"openrpc":"1.3.2","info":{"title":"norla-rpc","description":"A Norla JSON Remote Procedure Call (JSON-RPC) interface","version":"22.0.0"},"methods":[{"name)";
  EXPECT_EQ(doc.substr(0, head.size()), head);
  const JsonValue& methods = *d.find("methods");
  // An assertion and not an expectation, because front() and back() below need a non-empty array.
  ASSERT_EQ(methods.array.size(), 44u);
  EXPECT_EQ(methods.array.front().find("name")->string, "z_validateaddress");
  EXPECT_EQ(methods.array.back().find("name")->string, "z_converttex");
  std::set<std::string> names;
  for (const auto& m : methods.array) {
    names.insert(m.find("name")->string);
    EXPECT_EQ(m.find("deprecated"), nullptr);
    const std::string& summary = m.find("summary")->string;
    const std::string& description = m.find("description")->string;
    EXPECT_EQ(summary.find('\n'), std::string::npos);
    // The summary is the first line of the description, without its line break. A method described
    // in one line still ends in a line break, so "X" as summary goes with "X\n" as description.
    EXPECT_EQ(description.substr(0, summary.size() + 1), summary + "\n");
    EXPECT_EQ(description.back(), '\n');
    // Stops the test before the fixed indexes 3 and 4 could run past the end of a shorter object.
    ASSERT_EQ(m.object.size(), 5u);
    EXPECT_EQ(m.object[3].first, "params");
    EXPECT_EQ(m.object[4].first, "result");
  }
  // The two iterators come from separate calls, so registered_method_names() has to return the
  // same container both times. Using sets makes the comparison independent of order.
  std::set<std::string> table(registered_method_names().begin(), registered_method_names().end());
  EXPECT_EQ(names, table);
  const JsonValue* solps = nullptr;
  for (const auto& m : methods.array)
    if (m.find("name")->string == "getnetworksolps") solps = &m;
  ASSERT_NE(solps, nullptr);
  // The text breaks off in mid-sentence because the summary ends at the first line break of the
  // description.
  EXPECT_EQ(solps->find("summary")->string,
            "Returns the estimated network solutions per second based on the last `num_blocks` before");

  const JsonValue& schemas = *d.find("components")->find("schemas");
  std::vector<std::string> defs;
  for (const auto& [k, v] : schemas.object) defs.push_back(k);
  // The comparison is ordered and complete: a new named type reachable from a method, or a changed
  // type name, has to be entered here in sorted position.
  EXPECT_EQ(defs, (std::vector<std::string>{"AddNodeCommand", "GetAddressBalanceRequest", "GetAddressTxIdsRequest",
                                            "GetAddressUtxosRequest", "GetBlockTemplateCapability",
                                            "GetBlockTemplateParameters", "GetBlockTemplateRequestMode",
                                            "GetZaviAddressBalanceRequest", "GetZaviBitcoinOutpoint", "GetZaviStateRequest",
                                            "HexData", "LongPollId", "NoteCommitmentSubtreeIndex", "OpenRPC Schema",
                                            "PeerSocketAddr", "SubmitBlockParameters"}));

  // Definitions with their exact text where the shapes matter most.
  auto def_text = [&](std::string_view name) { return schema_text(*schemas.find(name)); };
  EXPECT_EQ(def_text("AddNodeCommand"),
            R"({"description":"Commands for the `addnode` RPC method.","oneOf":[{"description":"Add a node to the address book.","type":"string","const":"add"}]})");
  EXPECT_EQ(def_text("GetAddressBalanceRequest"),
            R"({"description":"A request for [`RpcServer::get_address_balance`].","anyOf":[{"description":"A list of address strings.","type":"object","properties":{"addresses":{"type":"array","items":{"type":"string"}}},"required":["addresses"]},{"description":"A single address string.","type":"string"}]})");
  EXPECT_EQ(def_text("GetZaviBitcoinOutpoint"),
            R"({"description":"Public Bitcoin output reference for a BTC state query.","type":"object","properties":{"txid":{"type":"string"},"vout":{"type":"integer","format":"uint32","minimum":0}},"additionalProperties":false,"required":["txid","vout"]})");
  // In this raw string \n is a backslash and a letter, the JSON escape for the line break, and not
  // a line break itself.
  EXPECT_EQ(def_text("NoteCommitmentSubtreeIndex"),
            R"({"description":"A note commitment subtree index, used to identify a subtree in a shielded pool.\nAlso used to count subtrees.","type":"integer","format":"uint16","maximum":65535,"minimum":0})");
  const std::string gbt = def_text("GetBlockTemplateParameters");
  EXPECT_NE(gbt.find(R"("mode":{"description":"Defines whether the RPC method should generate a block template or attempt to\nvalidate block data, checking against all of the server's usual acceptance rules\n(excluding the check for a valid proof-of-work).","$ref":"#/components/schemas/GetBlockTemplateRequestMode","default":"template"})"),
            std::string::npos);
  EXPECT_NE(gbt.find(R"("data":{"description":)"), std::string::npos);
  // The search covers the whole definition, so it rules out a required list and also the word
  // itself in a description.
  EXPECT_EQ(gbt.find("required"), std::string::npos);
  const std::string state = def_text("GetZaviStateRequest");
  // An optional member of a named type takes the anyOf form with null, the same shape that
  // nullable() gives a reference in the first test.
  EXPECT_NE(state.find(R"("withdrawal_anchor":{"anyOf":[{"$ref":"#/components/schemas/GetZaviBitcoinOutpoint"},{"type":"null"}]})"),
            std::string::npos);
  EXPECT_NE(state.find(R"("addresses":{"type":"array","default":[],"items":{"type":"string"}})"), std::string::npos);

  // The whole text is pinned: any change to a schema, a text or an order shows here.
  EXPECT_EQ(platform::hex_encode(platform::sha256(std::span<const std::uint8_t>(
                reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size()))),
            "d199598e5d937574bf0be8bc6de4eb9866da6f286451877d05f4d97ae0f9b14d")
      << doc.size();
}
