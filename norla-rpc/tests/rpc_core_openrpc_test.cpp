// The interface description of every method: parameter names in positional order, whether each is
// required, its schema and its text, and the one shared result descriptor.
#include <gtest/gtest.h>

#include <set>

#include <map>

#include "norla_rpc/methods/openrpc.hpp"
#include "norla_rpc/methods/registration.hpp"

using namespace norla_rpc;

namespace {

struct Param {
  const char* name;
  const char* schema;  // "string", "boolean", "int32", "uint8", "uint32" or a definition name
  bool required;
  const char* text;
};

const char* kAddress = "The address to return.";
const char* kHashOrHeight = "The block hash or height to return.";
const char* kVerboseFlag = "Boolean flag to indicate verbosity, true for a json object, false for hex encoded data.";
const char* kRequest = "The request object containing the parameters.";
const char* kBlocks = "The number of blocks to return.";
const char* kHeight = "The height of the block to return.";
const char* kBlockHash = "The hash of the block to return.";
const char* kTxid = "The transaction ID to return.";
const char* kCommandParameters = "The parameters for the command.";

const std::map<std::string, std::vector<Param>>& expected() {
  static const std::map<std::string, std::vector<Param>> table = {
      {"addnode", {{"addr", "PeerSocketAddr", true, kAddress}, {"command", "AddNodeCommand", true, "The command to execute."}}},
      {"generate", {{"num_blocks", "uint32", true, kBlocks}}},
      {"generatetoaddress", {{"num_blocks", "uint32", true, kBlocks}, {"address", "string", true, kAddress}}},
      {"getaddressbalance", {{"address_strings", "GetAddressBalanceRequest", true, "The addresses to return."}}},
      {"getaddresstxids", {{"request", "GetAddressTxIdsRequest", true, kRequest}}},
      {"getaddressutxos", {{"request", "GetAddressUtxosRequest", true, kRequest}}},
      {"getaddresswalletsummary", {{"address", "string", true, kAddress}}},
      {"getbestblockhash", {}},
      {"getbestblockheightandhash", {}},
      {"getblock", {{"hash_or_height", "string", true, kHashOrHeight},
                    {"verbosity", "uint8", false, "Whether to include verbose output."}}},
      {"getblockchaininfo", {}},
      {"getblockcount", {}},
      {"getblockhash", {{"index", "int32", true, "The index of the subtree to return."}}},
      {"getblockheader", {{"hash_or_height", "string", true, kHashOrHeight}, {"verbose", "boolean", false, kVerboseFlag}}},
      {"getblocksubsidy", {{"height", "uint32", false, kHeight}}},
      {"getblocktemplate", {{"parameters", "GetBlockTemplateParameters", false, kCommandParameters}}},
      {"getdeprecationinfo", {}},
      {"getdifficulty", {}},
      {"getinfo", {}},
      {"getmempoolinfo", {}},
      {"getmininginfo", {}},
      {"getnetworkhashps", {{"num_blocks", "int32", false, kBlocks}, {"height", "int32", false, kHeight}}},
      {"getnetworkinfo", {}},
      {"getnetworksolps", {{"num_blocks", "int32", false, kBlocks}, {"height", "int32", false, kHeight}}},
      {"getpbtcaddressbalance", {{"request", "GetZaviAddressBalanceRequest", true, kRequest}}},
      {"getpbtcstate", {{"request", "GetZaviStateRequest", true, kRequest}}},
      {"getpeerinfo", {}},
      {"getrawmempool", {{"verbose", "boolean", false, kVerboseFlag}}},
      {"getrawtransaction", {{"txid", "string", true, kTxid}, {"verbose", "uint8", false, kVerboseFlag},
                             {"block_hash", "string", false, kBlockHash}}},
      {"getstandardfee", {}},
      {"gettxout", {{"txid", "string", true, kTxid}, {"n", "uint32", true, "The output index in the transaction."},
                    {"include_mempool", "boolean", false, "Whether to include mempool transactions in the response."}}},
      {"invalidateblock", {{"block_hash", "string", true, kBlockHash}}},
      {"ping", {}},
      {"reconsiderblock", {{"block_hash", "string", true, kBlockHash}}},
      {"rpc.discover", {}},
      {"sendrawtransaction", {{"raw_transaction_hex", "string", true, "The hex-encoded raw transaction bytes."},
                              {"_allow_high_fees", "boolean", false, "Whether to allow high fees."}}},
      {"stop", {}},
      {"submitblock", {{"hex_data", "HexData", true, "The hex-encoded data to return."},
                       {"_parameters", "SubmitBlockParameters", false, kCommandParameters}}},
      {"validateaddress", {{"address", "string", true, kAddress}}},
      {"z_converttex", {{"address", "string", true, kAddress}}},
      {"z_getsubtreesbyindex", {{"pool", "string", true,
                                 "The pool from which subtrees should be returned. Either \"velmont\" or \"tesmara\"."},
                                {"start_index", "NoteCommitmentSubtreeIndex", true,
                                 "The index of the first 2^16-leaf subtree to return."},
                                {"limit", "NoteCommitmentSubtreeIndex", false, "The maximum number of subtrees to return."}}},
      {"z_gettreestate", {{"hash_or_height", "string", true, kHashOrHeight}}},
      {"z_listunifiedreceivers", {{"address", "string", true, kAddress}}},
      {"z_validateaddress", {{"address", "string", true, kAddress}}},
  };
  return table;
}

// The short form of a parameter schema: its definition name, its type, or its integer format.
std::string schema_kind(const JsonValue& schema) {
  if (const JsonValue* ref = schema.find("$ref")) {
    const std::string prefix = "#/components/schemas/";
    EXPECT_EQ(ref->string.rfind(prefix, 0), 0u);
    return ref->string.substr(prefix.size());
  }
  const std::string& type = schema.find("type")->string;
  if (type != "integer") return type;
  const std::string format = schema.find("format")->string;
  if (format == "uint8") {
    EXPECT_EQ(schema.find("minimum")->uint, 0u);
    EXPECT_EQ(schema.find("maximum")->uint, 255u);
  } else if (format == "uint32") {
    EXPECT_EQ(schema.find("minimum")->uint, 0u);
    EXPECT_EQ(schema.find("maximum"), nullptr);
  } else if (format == "int32") {
    EXPECT_EQ(schema.find("minimum"), nullptr);
  }
  return format;
}

TEST(RpcCoreOpenRpc, EveryMethodDescribesItsParametersAndResult) {
  auto parsed = parse_json(openrpc_document());
  ASSERT_TRUE(parsed.ok());
  const JsonValue& doc = parsed.value();
  const JsonValue& methods = *doc.find("methods");
  ASSERT_EQ(methods.array.size(), expected().size());
  for (const JsonValue& m : methods.array) {
    const std::string& name = m.find("name")->string;
    SCOPED_TRACE(name);
    auto want = expected().find(name);
    ASSERT_NE(want, expected().end());
    const JsonValue& params = *m.find("params");
    ASSERT_EQ(params.array.size(), want->second.size());
    for (std::size_t i = 0; i < params.array.size(); ++i) {
      const JsonValue& p = params.array[i];
      const Param& w = want->second[i];
      SCOPED_TRACE(w.name);
      EXPECT_EQ(p.find("name")->string, w.name);
      EXPECT_EQ(p.find("summary")->string, w.text);
      EXPECT_EQ(p.find("description")->string, w.text);
      // Optional parameters leave "required" out; nothing is deprecated.
      const JsonValue* required = p.find("required");
      EXPECT_EQ(required != nullptr && required->boolean, w.required);
      const JsonValue* deprecated = p.find("deprecated");
      EXPECT_TRUE(deprecated == nullptr || !deprecated->boolean);
      EXPECT_EQ(schema_kind(*p.find("schema")), w.schema);
    }
    // Each result is described by what the method answers; only rpc.discover answers an OpenRPC document.
    const JsonValue& result = *m.find("result");
    EXPECT_EQ(result.find("name")->string, name + "_result");
    const JsonValue* ref = result.find("schema")->find("$ref");
    if (name == "rpc.discover") {
      EXPECT_EQ(result.find("summary")->string, "An OpenRPC document.");
      EXPECT_EQ(result.find("description")->string, "An OpenRPC document.");
      ASSERT_NE(ref, nullptr);
      EXPECT_EQ(ref->string, "#/components/schemas/OpenRPC Schema");
    } else {
      EXPECT_NE(result.find("description")->string, "An OpenRPC document.");
      EXPECT_FALSE(result.find("description")->string.empty());
      EXPECT_EQ(result.find("summary")->string, result.find("description")->string);
      EXPECT_TRUE(ref == nullptr || ref->string != "#/components/schemas/OpenRPC Schema");
    }
  }
  // One definition per name, "OpenRPC Schema" included, and HexData with its description.
  const JsonValue& schemas = *doc.find("components")->find("schemas");
  std::map<std::string, int> seen;
  for (const auto& [k, v] : schemas.object) ++seen[k];
  for (const auto& [k, n] : seen) EXPECT_EQ(n, 1) << k;
  EXPECT_EQ(seen.count("OpenRPC Schema"), 1u);
  const JsonValue& hex = *schemas.find("HexData");
  EXPECT_EQ(hex.find("type")->string, "string");
  EXPECT_EQ(hex.find("description")->string, "Deserialize hex-encoded strings to bytes.");
}

// Every reference, in a parameter, a result or a definition, names a definition of the document.
void expect_references_resolve(const JsonValue& v, const JsonValue& schemas, int& count) {
  if (v.kind == JsonValue::Kind::Object) {
    for (const auto& [k, member] : v.object) {
      if (k == "$ref" && member.kind == JsonValue::Kind::String &&
          member.string.rfind("#/components/schemas/", 0) == 0) {
        ++count;
        EXPECT_NE(schemas.find(member.string.substr(21)), nullptr) << member.string;
      }
      expect_references_resolve(member, schemas, count);
    }
  } else if (v.kind == JsonValue::Kind::Array) {
    for (const auto& e : v.array) expect_references_resolve(e, schemas, count);
  }
}

TEST(RpcCoreOpenRpc, ResultsDescribeWhatTheMethodsAnswer) {
  auto parsed = parse_json(openrpc_document());
  ASSERT_TRUE(parsed.ok());
  const JsonValue& doc = parsed.value();
  const JsonValue& schemas = *doc.find("components")->find("schemas");
  int refs = 0;
  expect_references_resolve(doc, schemas, refs);
  EXPECT_GT(refs, 44);
  const auto result_schema = [&](std::string_view method) -> const JsonValue& {
    for (const JsonValue& m : doc.find("methods")->array)
      if (m.find("name")->string == method) return *m.find("result")->find("schema");
    ADD_FAILURE() << method;
    return doc;
  };
  const auto ref_of = [](const JsonValue& s) { return s.find("$ref") ? s.find("$ref")->string : std::string(); };

  // Plain values.
  struct Plain {
    const char* method;
    const char* type;
  };
  for (const Plain& p : {Plain{"getblockcount", "integer"}, Plain{"getbestblockhash", "string"},
                         Plain{"getdifficulty", "number"}, Plain{"ping", "null"}, Plain{"invalidateblock", "null"},
                         Plain{"generate", "array"}, Plain{"generatetoaddress", "array"}, Plain{"getaddresstxids", "array"}}) {
    SCOPED_TRACE(p.method);
    EXPECT_EQ(result_schema(p.method).find("type")->string, p.type);
  }
  EXPECT_EQ(result_schema("generate").find("items")->find("type")->string, "string");
  EXPECT_EQ(ref_of(*result_schema("getpeerinfo").find("items")), "#/components/schemas/PeerInfo");

  // Records: a reference to a definition listing the keys, the always written ones required.
  const JsonValue& info = result_schema("getinfo");
  ASSERT_EQ(ref_of(info), "#/components/schemas/GetInfo");
  const JsonValue& get_info = *schemas.find("GetInfo");
  EXPECT_EQ(get_info.find("type")->string, "object");
  EXPECT_EQ(get_info.find("properties")->find("blocks")->find("type")->string, "integer");
  EXPECT_EQ(get_info.find("properties")->find("testnet")->find("type")->string, "boolean");
  std::set<std::string> required;
  for (const auto& r : get_info.find("required")->array) required.insert(r.string);
  EXPECT_TRUE(required.count("version"));
  EXPECT_FALSE(required.count("proxy"));  // omitted when absent

  // Raw or verbose forms, and a value that may be null.
  for (const char* method : {"getblock", "getblockheader", "getrawtransaction", "getaddressutxos", "getrawmempool"}) {
    SCOPED_TRACE(method);
    ASSERT_NE(result_schema(method).find("oneOf"), nullptr);
    EXPECT_EQ(result_schema(method).find("oneOf")->array.size(), 2u);
  }
  EXPECT_EQ(ref_of(result_schema("getblock").find("oneOf")->array[1]), "#/components/schemas/GetBlockResponseObject");
  const JsonValue& txout = result_schema("gettxout");
  ASSERT_NE(txout.find("anyOf"), nullptr);
  EXPECT_EQ(ref_of(txout.find("anyOf")->array[0]), "#/components/schemas/GetTxOutResponse");
  EXPECT_EQ(txout.find("anyOf")->array[1].find("type")->string, "null");
  const JsonValue& txout_record = *schemas.find("GetTxOutResponse");
  EXPECT_EQ(ref_of(*txout_record.find("properties")->find("scriptPubKey")), "#/components/schemas/ScriptPubKey");
}

}  // namespace
