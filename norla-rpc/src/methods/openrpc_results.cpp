// What each method answers, as the OpenRPC document describes it: a result text and the schema of the JSON
// the method writes. Records become definitions of their own, shared by every method that answers them.
#include "openrpc_results.hpp"

#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/panic.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_rpc {

namespace {

using namespace schema;

// The shapes a JSON value can take in the tables below; kind_schema turns each one into a schema.
// ArrayOf and Ref need a record name beside them, while the others stand alone. Array, Object and
// Any say nothing about what is inside: "tx" of GetBlockResponseObject is an Array, so its
// elements may be ids or whole objects. A new enumerator needs its own case in kind_schema, or it
// falls through to the plain string schema at the end of that function.
enum class K { String, Integer, Number, Boolean, Null, Object, Any, Array, Strings, ArrayOf, Ref };

// One member of a JSON object. The rows are positional aggregates, so reordering these fields
// would change the meaning of each row in kRecords.
struct Property {
  // The member's name exactly as it appears in the JSON, which is why the spelling styles are
  // mixed, as in "chainValueDrib" beside "size_on_disk".
  std::string_view key;
  K kind;
  // Name of another entry of kRecords, looked up when the schema is built and not when the table
  // is. The target may therefore stand further down, as FundingStreamEntry does after
  // GetBlockSubsidyResponse, and a misspelt name compiles and panics only once a method that
  // reaches it is described. The other kinds leave it empty and it is not read for them.
  std::string_view record;  // ArrayOf and Ref
  // Set it to false as soon as one answer can leave the member out. record_schema passes the
  // inverse on to add_property.
  bool always;              // written in every answer
};

// A named JSON object. The name is both the lookup key for record and the name given to the
// NamedType, so it has to be unique in the table: with a duplicate, the lookup would stop at the
// first and the second would never be reached.
struct Record {
  std::string_view name;
  // An initializer_list only points at its elements and does not own them. That works for entries
  // of a static table, but a Record put together inside a function and returned from it would be
  // left pointing at a dead array.
  std::initializer_list<Property> properties;
};

// A table, not code: the lists live as long as the table (aggregate initialisation extends them).
const Record kRecords[] = {
      {"ZValidateAddressResponse",
       {{"isvalid", K::Boolean, "", true},
        {"address", K::String, "", false},
        {"address_type", K::String, "", false},
        {"ismine", K::Boolean, "", false}}},
      {"ValidateAddressResponse",
       {{"isvalid", K::Boolean, "", true},
        {"address", K::String, "", false},
        {"isscript", K::Boolean, "", false}}},
      {"GetBlockSubsidyResponse",
       {{"fundingstreams", K::ArrayOf, "FundingStreamEntry", false},
        {"lockboxstreams", K::ArrayOf, "FundingStreamEntry", false},
        {"miner", K::Number, "", true},
        {"founders", K::Number, "", true},
        {"fundingstreamstotal", K::Number, "", true},
        {"lockboxtotal", K::Number, "", true},
        {"totalblocksubsidy", K::Number, "", true}}},
      {"FundingStreamEntry",
       {{"recipient", K::String, "", true},
        {"specification", K::String, "", true},
        {"value", K::Number, "", true},
        {"valueDrib", K::Integer, "", true},
        {"address", K::String, "", false}}},
      {"AddressUtxo",
       {{"address", K::String, "", true},
        {"txid", K::String, "", true},
        {"outputIndex", K::Integer, "", true},
        {"script", K::String, "", true},
        {"satoshis", K::Integer, "", true},
        {"height", K::Integer, "", true},
        {"coinbase", K::Boolean, "", true}}},
      {"GetZaviStateResponse",
       {{"liabilities_sats", K::Integer, "", true},
        {"withdrawal", K::Any, "", true},
        {"reserve_utxo", K::Any, "", true},
        {"private_pool", K::Ref, "PrivatePoolState", true},
        {"height", K::Integer, "", true},
        {"blockhash", K::String, "", true},
        {"policy_id", K::String, "", true},
        {"balance_units", K::Integer, "", true},
        {"utxos", K::ArrayOf, "ZaviUtxo", true},
        {"next_after", K::String, "", true},
        {"bitcoin_outpoint_used", K::Boolean, "", true},
        {"spv_v2", K::Ref, "SpvV2State", true}}},
      {"ZaviUtxo",
       {{"id", K::String, "", true},
        {"address", K::String, "", true},
        {"sats", K::Integer, "", true}}},
      {"PrivatePoolState",
       {{"version", K::Integer, "", true},
        {"activation_height", K::Integer, "", true},
        {"policy_id", K::String, "", true},
        {"active", K::Boolean, "", true},
        {"tree_root", K::String, "", false},
        {"private_units", K::Integer, "", false},
        {"commitment_count", K::Integer, "", false},
        {"deposit_right_root", K::String, "", false},
        {"deposit_right_count", K::Integer, "", false}}},
      {"SpvV2State",
       {{"bitcoin_ancestors", K::ArrayOf, "BitcoinAncestor", false},
        {"policy_id", K::String, "", true},
        {"activation_height", K::Integer, "", true},
        {"frozen", K::Boolean, "", true},
        {"first_bitcoin_height", K::Integer, "", true},
        {"bitcoin_height", K::Integer, "", true},
        {"bitcoin_time", K::Integer, "", true},
        {"bitcoin_blockhash", K::String, "", true},
        {"bitcoin_chainwork", K::String, "", true},
        {"mode", K::String, "", true},
        {"bitcoin_header_known", K::Boolean, "", false},
        {"multisig_deposits", K::Any, "", true},
        {"private_deposits", K::Any, "", true}}},
      {"BitcoinAncestor",
       {{"height", K::Integer, "", true},
        {"hash", K::String, "", true},
        {"chainwork", K::String, "", true},
        {"bits", K::Integer, "", true}}},
      {"GetSubtreesByIndexResponse",
       {{"pool", K::String, "", true},
        {"start_index", K::Integer, "", true},
        {"subtrees", K::Array, "", true}}},
      {"GetZaviAddressBalanceResponse",
       {{"balance_units", K::Integer, "", true},
        {"height", K::Integer, "", true},
        {"blockhash", K::String, "", true},
        {"policy_id", K::String, "", true}}},
      {"GetBlockchainInfoResponse",
       {{"brelm_wallet_summary", K::Boolean, "", false},
        {"zavi", K::Any, "", false},
        {"chain", K::String, "", true},
        {"blocks", K::Integer, "", true},
        {"headers", K::Integer, "", true},
        {"difficulty", K::Number, "", true},
        {"verificationprogress", K::Number, "", true},
        {"chainwork", K::Integer, "", true},
        {"pruned", K::Boolean, "", true},
        {"size_on_disk", K::Integer, "", true},
        {"commitments", K::Integer, "", true},
        {"bestblockhash", K::String, "", true},
        {"estimatedheight", K::Integer, "", true},
        {"chainSupply", K::Ref, "ValuePoolBalance", true},
        {"valuePools", K::ArrayOf, "ValuePoolBalance", true},
        {"nsmValueBalance", K::Ref, "ValuePoolBalance", false},
        {"upgrades", K::Object, "", true},
        {"consensus", K::Ref, "TipConsensus", true}}},
      {"NetworkUpgradeInfo",
       {{"name", K::String, "", true},
        {"activationheight", K::Integer, "", true},
        {"status", K::String, "", true}}},
      {"GetMiningInfoResponse",
       {{"blocks", K::Integer, "", true},
        {"currentblocksize", K::Integer, "", false},
        {"currentblocktx", K::Integer, "", false},
        {"networksolps", K::Integer, "", true},
        {"networkhashps", K::Integer, "", true},
        {"chain", K::String, "", true},
        {"testnet", K::Boolean, "", true}}},
      {"GetBlockResponseObject",
       {{"hash", K::String, "", true},
        {"confirmations", K::Integer, "", true},
        {"size", K::Integer, "", false},
        {"height", K::Integer, "", false},
        {"version", K::Integer, "", false},
        {"merkleroot", K::String, "", false},
        {"blockcommitments", K::String, "", false},
        {"finalvelmontroot", K::String, "", false},
        {"finaltesmararoot", K::String, "", false},
        {"nTx", K::Integer, "", true},
        {"tx", K::Array, "", true},
        {"time", K::Integer, "", false},
        {"nonce", K::String, "", false},
        {"solution", K::String, "", false},
        {"bits", K::String, "", false},
        {"difficulty", K::Number, "", false},
        {"chainSupply", K::Ref, "ValuePoolBalance", false},
        {"valuePools", K::ArrayOf, "ValuePoolBalance", false},
        {"nsmValueBalance", K::Ref, "ValuePoolBalance", false},
        {"trees", K::Ref, "GetBlockTrees", true},
        {"previousblockhash", K::String, "", false},
        {"nextblockhash", K::String, "", false}}},
      {"GetBlockHeaderObject",
       {{"hash", K::String, "", true},
        {"confirmations", K::Integer, "", true},
        {"height", K::Integer, "", true},
        {"version", K::Integer, "", true},
        {"merkleroot", K::String, "", true},
        {"blockcommitments", K::String, "", true},
        {"finalvelmontroot", K::String, "", true},
        {"time", K::Integer, "", true},
        {"nonce", K::String, "", true},
        {"solution", K::String, "", true},
        {"bits", K::String, "", true},
        {"difficulty", K::Number, "", true},
        {"previousblockhash", K::String, "", true},
        {"nextblockhash", K::String, "", true}}},
      {"GetTreestateResponse",
       {{"hash", K::String, "", true},
        {"height", K::Integer, "", true},
        {"time", K::Integer, "", true},
        {"mulvec", K::Object, "", false},
        {"velmont", K::Object, "", true},
        {"tesmara", K::Object, "", true},
        {"harvenel", K::Object, "", false}}},
      {"TreeCommitments",
       {{"finalRoot", K::String, "", true},
        {"finalState", K::String, "", true}}},
      {"GetInfo",
       {{"version", K::Integer, "", true},
        {"build", K::String, "", true},
        {"subversion", K::String, "", true},
        {"protocolversion", K::Integer, "", true},
        {"blocks", K::Integer, "", true},
        {"connections", K::Integer, "", true},
        {"proxy", K::String, "", false},
        {"difficulty", K::Number, "", true},
        {"testnet", K::Boolean, "", true},
        {"paytxfee", K::Number, "", true},
        {"relayfee", K::Number, "", true},
        {"errors", K::String, "", true},
        {"errorstimestamp", K::Integer, "", true}}},
      {"EndOfService",
       {{"block_height", K::Integer, "", true},
        {"estimated_time", K::Integer, "", true}}},
      {"GetMempoolInfoResponse",
       {{"size", K::Integer, "", true},
        {"bytes", K::Integer, "", true},
        {"usage", K::Integer, "", true},
        {"fully_notified", K::Boolean, "", false}}},
      {"MempoolEntry",
       {{"size", K::Integer, "", true},
        {"fee", K::Number, "", true},
        {"modifiedfee", K::Number, "", true},
        {"time", K::Integer, "", true},
        {"height", K::Integer, "", true},
        {"descendantcount", K::Integer, "", true},
        {"descendantsize", K::Integer, "", true},
        {"descendantfees", K::Integer, "", true},
        {"depends", K::Strings, "", true}}},
      {"GetNetworkInfoResponse",
       {{"version", K::Integer, "", true},
        {"subversion", K::String, "", true},
        {"protocolversion", K::Integer, "", true},
        {"localservices", K::String, "", true},
        {"timeoffset", K::Integer, "", true},
        {"connections", K::Integer, "", true},
        {"networks", K::ArrayOf, "NetworkEntry", true},
        {"relayfee", K::Number, "", true},
        {"localaddresses", K::ArrayOf, "LocalAddressEntry", true},
        {"warnings", K::String, "", true}}},
      {"NetworkEntry",
       {{"name", K::String, "", true},
        {"limited", K::Boolean, "", true},
        {"reachable", K::Boolean, "", true},
        {"proxy", K::String, "", true},
        {"proxy_randomize_credentials", K::Boolean, "", true}}},
      {"LocalAddressEntry",
       {{"address", K::String, "", true},
        {"port", K::Integer, "", true},
        {"score", K::Integer, "", true}}},
      {"PeerInfo",
       {{"addr", K::String, "", true},
        {"services", K::String, "", true},
        {"lastrecv", K::Integer, "", true},
        {"inbound", K::Boolean, "", true},
        {"banscore", K::Integer, "", true},
        {"subver", K::String, "", true},
        {"version", K::Integer, "", true},
        {"connection_state", K::String, "", true},
        {"brelm_reported_height", K::Integer, "", false},
        {"pingtime", K::Number, "", false},
        {"pingwait", K::Number, "", false}}},
      {"AddressBalance",
       {{"balance", K::Integer, "", true},
        {"received", K::Integer, "", true}}},
      {"ScriptPubKey",
       {{"asm", K::String, "", true},
        {"hex", K::String, "", true},
        {"reqSigs", K::Integer, "", false},
        {"type", K::String, "", true},
        {"addresses", K::Strings, "", false}}},

      {"UnifiedReceivers",
       {{"tesmara", K::String, "", false},
        {"velmont", K::String, "", false},
        {"p2pkh", K::String, "", false},
        {"p2sh", K::String, "", false}}},
      {"GetBlockTrees",
       {{"velmont", K::Object, "", false}, {"tesmara", K::Object, "", false}, {"harvenel", K::Object, "", false}}},
      {"TipConsensus", {{"chaintip", K::String, "", true}, {"nextblock", K::String, "", true}}},
      {"ValuePoolBalance",
       {{"id", K::String, "", true},
        {"chainValue", K::Number, "", true},
        {"chainValueDrib", K::Integer, "", true},
        {"valueDelta", K::Number, "", false},
        {"valueDeltaDrib", K::Integer, "", false}}},
      {"GetTxOutResponse",
       {{"bestblock", K::String, "", true},
        {"confirmations", K::Integer, "", true},
        {"value", K::Number, "", true},
        {"scriptPubKey", K::Ref, "ScriptPubKey", true},
        {"version", K::Integer, "", true},
        {"coinbase", K::Boolean, "", true}}},
      {"StandardFeeEstimate", {{"version", K::Integer, "", true}, {"standard_fee", K::Integer, "", true}}},
      {"GetDeprecationInfoResponse", {{"end_of_service", K::Ref, "EndOfService", false}}},
      {"GetBlockHeightAndHashResponse", {{"height", K::Integer, "", true}, {"hash", K::Array, "", true}}},
      {"GetAddressUtxosWithChainInfo",
       {{"utxos", K::ArrayOf, "AddressUtxo", true}, {"hash", K::String, "", true}, {"height", K::Integer, "", true}}},
};

// Finds a table entry by its exact, case-sensitive name. The reference points into kRecords, which
// lives as long as the process, and record_type relies on this when its lambda keeps the
// reference.
const Record& record(std::string_view name) {
  // A plain scan is enough, since record_type remembers what it found and asks once for each name.
  for (const auto& r : kRecords)
    if (r.name == name) return r;
  // A name without an entry is a mistake in the tables and not bad user input, so there is no
  // fallback. An empty name ends here too, because no record has one.
  platform::panic("no result record " + std::string(name));
}

// Declared ahead because the functions form a circle: record_type stores a lambda that calls
// record_schema, which calls kind_schema, which for ArrayOf and Ref comes back to record_type.
// Describing GetZaviStateResponse, for instance, leads through "spv_v2" to SpvV2State and from
// there through "bitcoin_ancestors" to BitcoinAncestor.
Schema record_schema(SchemaRegistry& reg, const Record& r);

// One named type per record, made once and kept for the process.
const NamedType& record_type(std::string_view name) {
  // Both statics are initialised once, on the first call, even when several threads arrive
  // together. They are allocated and never deleted, so no destructor runs at exit while another
  // thread may still hold a reference into the map.
  static auto* mu = new platform::Mutex;
  // The keys are views, so the text behind them has to outlive the map. A std::map also keeps its
  // elements in place when others are added, which a vector or a flat map would not, and callers
  // depend on that.
  static auto* types PT_GUARDED_BY(*mu) = new std::map<std::string_view, NamedType, std::less<>>;
  // Covers both the lookup and the insertion, so two threads asking for the same new name cannot
  // both create it. The lock ends with this function; the returned reference stays valid
  // afterwards because entries are never erased or changed here.
  platform::MutexLock lock(*mu);
  auto it = types->find(name);
  if (it == types->end()) {
    // Looked up before anything is inserted, so an unknown name panics without leaving a half-made
    // entry in the map.
    const Record& r = record(name);
    // The key is r.name, which views a literal in the table, and not the parameter, whose text may
    // belong to a shorter-lived string. Capturing r by reference is sound for the same reason: it
    // binds to the entry in kRecords and not to a local. The lambda has to run outside this lock,
    // since building a record with nested records calls record_type again.
    it = types->emplace(r.name, NamedType{r.name, r.name, [&r](SchemaRegistry& reg) { return record_schema(reg, r); }})
             .first;
  }
  return it->second;
}

// Builds the schema for a single value. The name matters only for ArrayOf and Ref, where it must
// be an entry of kRecords; the other kinds ignore it. The switch has no default, so a compiler
// that checks enum switches can point out a kind that was added without a case.
Schema kind_schema(SchemaRegistry& reg, K kind, std::string_view name) {
  switch (kind) {
    case K::String: return schema::string();
    // Only the type is stated, with no minimum or maximum, so negative numbers fit as well.
    // Methods whose whole answer is one unsigned number use uint32 or uint64 in their row instead.
    case K::Integer: {
      Schema s = object();
      set(s, "type", text("integer"));
      return s;
    }
    case K::Number: {
      Schema s = object();
      set(s, "type", text("number"));
      return s;
    }
    case K::Boolean: return boolean();
    case K::Null: return null_type();
    // No properties are listed, so any JSON object matches, including an empty one. It suits
    // members whose keys vary or whose inside is not described, such as "upgrades".
    case K::Object: {
      Schema s = object();
      set(s, "type", text("object"));
      return s;
    }
    // In JSON Schema the bare value true accepts everything, including null.
    case K::Any: return flag(true);
    // Without an "items" entry the elements may be of any type and may differ from each other.
    // GetBlockHeightAndHashResponse uses this for "hash", which is an array there and not a
    // string.
    case K::Array: {
      Schema s = object();
      set(s, "type", text("array"));
      return s;
    }
    case K::Strings: return array_of(schema::string());
    // For "networks" of GetNetworkInfoResponse the name is "NetworkEntry": record_type supplies
    // its NamedType, the registry turns that into a schema, and array_of wraps it as the element
    // type.
    case K::ArrayOf: return array_of(reg.schema_of(record_type(name)));
    case K::Ref: return reg.schema_of(record_type(name));
  }
  // Reached only by a value that matches none of the cases above; it also gives every path a
  // return value.
  return schema::string();
}

// Turns a table entry into an object schema, adding the members in table order. Nested records go
// through the registry by way of kind_schema and are not expanded here by hand.
Schema record_schema(SchemaRegistry& reg, const Record& r) {
  Schema s = object();
  set(s, "type", text("object"));
  // The last argument is the inverse of the table's flag. In ZValidateAddressResponse "isvalid" is
  // written in every answer and passes false, while "address" is not and passes true.
  for (const auto& p : r.properties) add_property(s, p.key, kind_schema(reg, p.kind, p.record), !p.always);
  return s;
}

// For methods whose answer changes shape with their parameters or outcome. JSON Schema's oneOf
// demands that exactly one alternative matches, so the alternatives must not overlap. The rows
// below keep to this by giving each alternative a different JSON type, such as string against
// object or array against object. An Any alternative would break it, because it matches whatever
// another one matches.
Schema one_of(std::vector<Schema> alternatives) {
  std::vector<JsonValue> items;
  // The vector was taken by value, so its schemas can be moved out. Their order is kept in the
  // resulting list.
  for (auto& a : alternatives) items.push_back(std::move(a));
  Schema s = object();
  set(s, "oneOf", list(std::move(items)));
  return s;
}

// Shorthand for the rows of method_results. The name must be in kRecords, otherwise the call
// panics when the method is described.
Schema ref(SchemaRegistry& reg, std::string_view name) { return reg.schema_of(record_type(name)); }
// Only for kinds that need no record. With ArrayOf or Ref the empty name would travel through
// record_type to record and panic there.
Schema scalar(SchemaRegistry& reg, K kind) { return kind_schema(reg, kind, ""); }

// One documented method: its RPC name, the result text, and a function that builds the result
// schema on demand.
struct MethodResult {
  std::string_view method;
  std::string_view description;
  // A plain function pointer, so the lambdas in the table cannot capture anything and get the
  // registry as an argument. Schemas are thus built into whichever registry the caller passes, and
  // only for the methods asked about.
  Schema (*schema)(SchemaRegistry&);
};

// The table is made on the first call and kept for the rest of the process, like the types in
// record_type. Each name appears once, so the order of the rows has no effect. A new method needs
// a row here, and a new object shape also needs an entry in kRecords.
const std::vector<MethodResult>& method_results() {
  using R = SchemaRegistry;
  static const auto* table = new std::vector<MethodResult>{
      {"z_validateaddress", "Whether the address is valid and, if so, its text and type.",
       [](R& r) { return ref(r, "ZValidateAddressResponse"); }},
      {"generate", "The hashes of the generated blocks, in the order they were mined.",
       [](R&) { return array_of(schema::string()); }},
      {"getaddresswalletsummary",
       "The address's confirmed balance, spendable and maturing rewards, unspent outputs and transaction ids.",
       [](R& r) { return scalar(r, K::Object); }},
      {"reconsiderblock", "The hashes of the blocks that were reconsidered.", [](R&) { return array_of(schema::string()); }},
      {"getnetworksolps", "The estimated network solutions per second.", [](R&) { return uint64(); }},
      {"getblocksubsidy", "The block subsidy and its split between the miner, funding streams and lockbox.",
       [](R& r) { return ref(r, "GetBlockSubsidyResponse"); }},
      {"getaddressutxos",
       "The unspent outputs of the addresses; with chain information, together with the block they were read at.",
       [](R& r) { return one_of({array_of(ref(r, "AddressUtxo")), ref(r, "GetAddressUtxosWithChainInfo")}); }},
      {"getpbtcstate", "The requested BTC bridge state.", [](R& r) { return ref(r, "GetZaviStateResponse"); }},
      {"getstandardfee", "The recommended standard fee per logical action, in dribs.",
       [](R& r) { return ref(r, "StandardFeeEstimate"); }},
      {"z_getsubtreesbyindex", "The pool's completed note commitment subtrees from the start index.",
       [](R& r) { return ref(r, "GetSubtreesByIndexResponse"); }},
      {"getblockhash", "The hash of the best-chain block at the index.", [](R&) { return schema::string(); }},
      {"getrawtransaction", "The hex-encoded transaction, or with verbosity its JSON object.",
       [](R& r) { return one_of({schema::string(), scalar(r, K::Object)}); }},
      {"getpbtcaddressbalance", "The address's BTC bridge balance and the block it was read at.",
       [](R& r) { return ref(r, "GetZaviAddressBalanceResponse"); }},
      {"getblocktemplate", "A block template, or the outcome of a block proposal (null when the proposal is valid).",
       [](R& r) { return one_of({scalar(r, K::Object), schema::string(), null_type()}); }},
      {"getbestblockhash", "The hash of the best-chain tip.", [](R&) { return schema::string(); }},
      {"getnetworkhashps", "The estimated network solutions per second.", [](R&) { return uint64(); }},
      {"getblockchaininfo", "The state of the best chain, its value pools and network upgrades.",
       [](R& r) { return ref(r, "GetBlockchainInfoResponse"); }},
      {"generatetoaddress", "The hashes of the generated blocks, in the order they were mined.",
       [](R&) { return array_of(schema::string()); }},
      {"submitblock", "Null when the block was accepted, otherwise why not.",
       [](R&) { return nullable(schema::string()); }},
      {"getmininginfo", "The chain tip and the estimated network solution rate.",
       [](R& r) { return ref(r, "GetMiningInfoResponse"); }},
      {"getblock", "The hex-encoded block, or with verbosity its JSON object.",
       [](R& r) { return one_of({schema::string(), ref(r, "GetBlockResponseObject")}); }},
      {"sendrawtransaction", "The id of the sent transaction.", [](R&) { return schema::string(); }},
      {"validateaddress", "Whether the transparent address is valid and, if so, its text and kind.",
       [](R& r) { return ref(r, "ValidateAddressResponse"); }},
      {"invalidateblock", "Null once the block is marked invalid.", [](R&) { return null_type(); }},
      {"ping", "Null.", [](R&) { return null_type(); }},
      {"getdifficulty", "The difficulty of the best-chain tip.", [](R& r) { return scalar(r, K::Number); }},
      {"getpeerinfo", "One entry per live peer.", [](R& r) { return array_of(ref(r, "PeerInfo")); }},
      {"getnetworkinfo", "The node's networking: version, services, connections and reachable networks.",
       [](R& r) { return ref(r, "GetNetworkInfoResponse"); }},
      {"getaddresstxids", "The ids of the transactions that touch the addresses.",
       [](R&) { return array_of(schema::string()); }},
      {"getmempoolinfo", "The mempool's transaction count and size.", [](R& r) { return ref(r, "GetMempoolInfoResponse"); }},
      {"z_listunifiedreceivers", "The receivers of the unified address, each as its own address text.",
       [](R& r) { return ref(r, "UnifiedReceivers"); }},
      {"getaddressbalance", "The balance and total received of the addresses, in dribs.",
       [](R& r) { return ref(r, "AddressBalance"); }},
      {"getblockcount", "The height of the best-chain tip.", [](R&) { return uint32(); }},
      {"getdeprecationinfo", "When this release stops supporting the network, on the main network.",
       [](R& r) { return ref(r, "GetDeprecationInfoResponse"); }},
      {"addnode", "Null once the peer is added.", [](R&) { return null_type(); }},
      {"stop", "A text telling that the node is stopping.", [](R&) { return schema::string(); }},
      {"getinfo", "The node's version, chain and connection summary.", [](R& r) { return ref(r, "GetInfo"); }},
      {"getbestblockheightandhash", "The height and hash of the best-chain tip.",
       [](R& r) { return ref(r, "GetBlockHeightAndHashResponse"); }},
      {"gettxout", "The unspent output, or null when it does not exist or is spent.",
       [](R& r) { return nullable(ref(r, "GetTxOutResponse")); }},
      {"z_gettreestate", "The note commitment tree states of the block.", [](R& r) { return ref(r, "GetTreestateResponse"); }},
      {"getrawmempool", "The ids of the mempool's transactions, or with verbosity an entry for each.",
       [](R& r) {
         // The verbose answer is keyed by transaction id, so its member names cannot be listed as
         // properties. additionalProperties applies to each member that is not listed, which here
         // is every one: an object with two ids has both values checked against MempoolEntry, and
         // an empty mempool's empty object matches too.
         Schema entries = object();
         set(entries, "type", text("object"));
         set(entries, "additionalProperties", ref(r, "MempoolEntry"));
         // The plain answer is an array and the verbose one an object, so even when both are
         // empty, [] and {} each match just one alternative.
         return one_of({array_of(schema::string()), std::move(entries)});
       }},
      {"getblockheader", "The hex-encoded header, or with verbosity its JSON object.",
       [](R& r) { return one_of({schema::string(), ref(r, "GetBlockHeaderObject")}); }},
      {"z_converttex", "The TEX address of the transparent address.", [](R&) { return schema::string(); }},
  };
  return *table;
}

}  // namespace

// Finds the method's row by exact name and builds its schema with the given registry. The records
// that the schema refers to are handed to that same registry on the way, so the caller should use
// one registry for all methods of a document if the definitions are to be shared.
std::optional<ResultDescription> result_description(SchemaRegistry& reg, std::string_view method) {
  for (const auto& m : method_results()) {
    // Builders of other rows are not run, so asking for "getblockcount" does not bring the records
    // of any other method into the registry.
    if (m.method != method) continue;
    return ResultDescription{std::string(m.description), m.schema(reg)};
  }
  // A method without a row is not an error here: the caller gets an empty optional, the registry
  // has not been touched, and the caller decides what to write instead.
  return std::nullopt;
}

}  // namespace norla_rpc
