// The interface description of every method: parameter names in positional order, whether each is
// required, its schema and its text, and the one shared result descriptor.
#include <gtest/gtest.h>

#include <map>

#include "norla_rpc/methods/openrpc.hpp"
#include "platform/jsonrpc/schema.hpp"
#include "norla_rpc/methods/registration.hpp"

using namespace norla_rpc;

namespace {

// Checks the generated OpenRPC document against a hand-written table with one row per method and
// one Param per parameter. The document is parsed once, each method in it is looked up by name,
// and its parameters are compared with the row position by position. schema_kind reduces a JSON
// schema to the short word the table uses, checking integer bounds on the way. A new or changed
// RPC method needs a matching change in the table, or the count or the comparison fails. The last
// part looks at the shared schema definitions.
struct Param {
  const char* name;
  const char* schema;  // "string", "boolean", "int32", "uint8", "uint32" or a definition name
  bool required;
  const char* text;
};

// A parameter name that recurs keeps the same text across the table, whatever its type. So verbose
// has the boolean wording in getrawtransaction although its schema is uint8, and num_blocks has
// one text while being uint32 for generate and int32 for getnetworksolps.
const char* kAddress = "The address to return.";
const char* kHashOrHeight = "The block hash or height to return.";
const char* kVerboseFlag = "Boolean flag to indicate verbosity, true for a json object, false for hex encoded data.";
const char* kRequest = "The request object containing the parameters.";
const char* kBlocks = "The number of blocks to return.";
const char* kHeight = "The height of the block to return.";
const char* kBlockHash = "The hash of the block to return.";
const char* kTxid = "The transaction ID to return.";
const char* kCommandParameters = "The parameters for the command.";

// The order inside a row is the order of positional arguments, so swapping two entries describes a
// different call. An empty row means the method takes no parameters, which is still checked.
const std::map<std::string, std::vector<Param>>& expected() {
  // Built on the first call and kept for the rest of the run. Callers get a reference to this one
  // map, which is what lets the test compare an iterator from one expected() call with end() from
  // another.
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
  // Named types such as HexData appear as a reference into the components section, so this is
  // tried before "type", which such a schema need not have.
  if (const JsonValue* ref = schema.find("$ref")) {
    const auto name = platform::jsonrpc::definition_name(ref->string);
    EXPECT_TRUE(name) << ref->string;
    // If the name cannot be read from the reference, the failure is already recorded; returning
    // the raw text lets the caller's comparison show it too.
    return name.value_or(ref->string);
  }
  const std::string& type = schema.find("type")->string;
  // "string" and "boolean" are already the table's words. Integers need the format as well,
  // because "integer" alone would not tell uint8 from int32.
  if (type != "integer") return type;
  const std::string format = schema.find("format")->string;
  if (format == "uint8") {
    // A uint8 states both ends of its range, 0 and 255.
    EXPECT_EQ(schema.find("minimum")->uint, 0u);
    EXPECT_EQ(schema.find("maximum")->uint, 255u);
  } else if (format == "uint32") {
    // A uint32 states only its lower bound, so the upper limit is conveyed by the format name
    // alone.
    EXPECT_EQ(schema.find("minimum")->uint, 0u);
    EXPECT_EQ(schema.find("maximum"), nullptr);
  } else if (format == "int32") {
    // No minimum, because negative values are part of the type: getblockhash, for one, accepts -1
    // as its index.
    EXPECT_EQ(schema.find("minimum"), nullptr);
  }
  // An integer format other than these three passes through unchanged and then fails to match the
  // table.
  return format;
}

TEST(RpcCoreOpenRpc, EveryMethodDescribesItsParametersAndResult) {
  auto parsed = parse_json(openrpc_document());
  // Fatal on failure, because doc below is a reference into the parsed value and there would be
  // nothing to refer to.
  ASSERT_TRUE(parsed.ok());
  const JsonValue& doc = parsed.value();
  const JsonValue& methods = *doc.find("methods");
  // The lookup below catches a method the table lacks, and this count catches one the document
  // lacks; either check alone would miss a case.
  ASSERT_EQ(methods.array.size(), expected().size());
  for (const JsonValue& m : methods.array) {
    const std::string& name = m.find("name")->string;
    SCOPED_TRACE(name);
    auto want = expected().find(name);
    // Stops here for an unknown method, since want is dereferenced next.
    ASSERT_NE(want, expected().end());
    const JsonValue& params = *m.find("params");
    // Has to be fatal: the loop indexes the table row with positions taken from the document, and
    // a longer list would read past its end.
    ASSERT_EQ(params.array.size(), want->second.size());
    for (std::size_t i = 0; i < params.array.size(); ++i) {
      const JsonValue& p = params.array[i];
      const Param& w = want->second[i];
      // Adds the parameter to the method name already in the trace, so a failure prints both.
      SCOPED_TRACE(w.name);
      EXPECT_EQ(p.find("name")->string, w.name);
      EXPECT_EQ(p.find("summary")->string, w.text);
      // Summary and description both hold the same text, so one table column serves the two
      // checks.
      EXPECT_EQ(p.find("description")->string, w.text);
      // Optional parameters leave "required" out; nothing is deprecated.
      const JsonValue* required = p.find("required");
      // A missing "required" and an explicit false both count as optional, and the null test must
      // come first to guard the read.
      EXPECT_EQ(required != nullptr && required->boolean, w.required);
      const JsonValue* deprecated = p.find("deprecated");
      EXPECT_TRUE(deprecated == nullptr || !deprecated->boolean);
      EXPECT_EQ(schema_kind(*p.find("schema")), w.schema);
    }
    const JsonValue& result = *m.find("result");
    // The result name is derived from the method, for example getinfo_result, while the texts and
    // the schema after it are the same for each method.
    EXPECT_EQ(result.find("name")->string, name + "_result");
    EXPECT_EQ(result.find("summary")->string, "An OpenRPC document.");
    EXPECT_EQ(result.find("description")->string, "An OpenRPC document.");
    // The space in the definition name is written %20 inside the reference, but the key in the
    // schemas object keeps a plain space, as the check for "OpenRPC Schema" further down shows.
    EXPECT_EQ(result.find("schema")->find("$ref")->string, "#/components/schemas/OpenRPC%20Schema");
  }
  // One definition per name, "OpenRPC Schema" included, and HexData with its description.
  const JsonValue& schemas = *doc.find("components")->find("schemas");
  std::map<std::string, int> seen;
  // Goes through the members one by one, because find() returns a single entry and would hide a
  // name defined twice.
  for (const auto& [k, v] : schemas.object) ++seen[k];
  for (const auto& [k, n] : seen) EXPECT_EQ(n, 1) << k;
  EXPECT_EQ(seen.count("OpenRPC Schema"), 1u);
  // Dereferenced without a check, so a document that has no HexData definition would crash the
  // test here rather than fail it.
  const JsonValue& hex = *schemas.find("HexData");
  EXPECT_EQ(hex.find("type")->string, "string");
  EXPECT_EQ(hex.find("description")->string, "Deserialize hex-encoded strings to bytes.");
}

}  // namespace
