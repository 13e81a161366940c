#include "norla_rpc/methods/openrpc.hpp"

#include <map>
#include <utility>

#include "platform/panic.hpp"

namespace norla_rpc {

namespace {

using namespace schema;

Schema ref_or_null(Schema ref) { return nullable(std::move(ref)); }

// ---- named types ----

const NamedType& hex_data_type() {
  static const NamedType t{"HexData", "norla_rpc::methods::hex_data::HexData", [](SchemaRegistry&) {
                             return described(schema::string(), "Deserialize hex-encoded strings to bytes.");
                           }};
  return t;
}

const NamedType& long_poll_id_type() {
  static const NamedType t{
      "LongPollId", "norla_rpc::methods::types::long_poll::LongPollId", [](SchemaRegistry&) {
        return described(schema::string(),
                         "The encoded long poll ID, generated from the [`LongPollInput`].\n\n`dravod` IDs are currently 69 "
                         "hex/decimal digits long.\nSince Norla's IDs are only 46 hex/decimal digits, mining pools should "
                         "be able to handle them.");
      }};
  return t;
}

Schema const_alternatives(std::vector<std::pair<std::string_view, std::string_view>> members, std::string_view description) {
  std::vector<JsonValue> alts;
  for (auto [word, text] : members) {
    Schema a = schema::string();
    set(a, "const", schema::text(word));
    alts.push_back(described(std::move(a), text));
  }
  Schema s = object();
  set(s, "oneOf", list(std::move(alts)));
  return described(std::move(s), description);
}

const NamedType& request_mode_type() {
  static const NamedType t{
      "GetBlockTemplateRequestMode", "norla_rpc::methods::types::get_block_template::parameters::GetBlockTemplateRequestMode",
      [](SchemaRegistry&) {
        return const_alternatives({{"template", "Indicates a request for a block template."},
                                   {"proposal", "Indicates a request to validate block data."}},
                                  "Defines whether the RPC method should generate a block template or attempt to validate a "
                                  "block\nproposal.");
      }};
  return t;
}

const NamedType& capability_type() {
  static const NamedType t{
      "GetBlockTemplateCapability", "norla_rpc::methods::types::get_block_template::parameters::GetBlockTemplateCapability",
      [](SchemaRegistry&) {
        return const_alternatives(
            {{"longpoll", "Long Polling support.\nCurrently ignored by norla."},
             {"coinbasetxn",
              "Information for coinbase transaction, default template data with the `coinbasetxn` field.\nCurrently "
              "ignored by norla."},
             {"coinbasevalue",
              "Coinbase value, template response provides a `coinbasevalue` field and omits `coinbasetxn` "
              "field.\nCurrently ignored by norla."},
             {"coinbaseaux", "Components of the coinbase transaction.\nCurrently ignored by norla."},
             {"proposal", "Currently ignored by dravod and norla."},
             {"serverlist", "Currently ignored by dravod and norla."},
             {"workid", "Currently ignored by dravod and norla."},
             {"unknowncapability", "Unknown capability to fill in for mutations."}},
            "Valid `capabilities` values that indicate client-side support.");
      }};
  return t;
}

const NamedType& block_template_parameters_type() {
  static const NamedType t{
      "GetBlockTemplateParameters", "norla_rpc::methods::types::get_block_template::parameters::GetBlockTemplateParameters",
      [](SchemaRegistry& reg) {
        Schema s = object();
        set(s, "type", text("object"));
        // Built in declaration order: mode, data, capabilities, longpollid, workid.
        Schema mode = reg.schema_of(request_mode_type());
        mode = described(std::move(mode),
                         "Defines whether the RPC method should generate a block template or attempt to\nvalidate block "
                         "data, checking against all of the server's usual acceptance rules\n(excluding the check for a "
                         "valid proof-of-work).");
        set(mode, "default", text("template"));
        add_property(s, "mode", std::move(mode), true);
        add_property(s, "data",
                     described(ref_or_null(reg.schema_of(hex_data_type())),
                               "Must be omitted when `getblocktemplate` RPC is called in \"template\" mode (or when `mode` "
                               "is omitted).\nMust be provided when `getblocktemplate` RPC is called in \"proposal\" "
                               "mode.\n\nHex-encoded block data to be validated and checked against the server's usual "
                               "acceptance rules\n(excluding the check for a valid proof-of-work)."),
                     true);
        add_property(s, "capabilities",
                     described(array_of(reg.schema_of(capability_type())),
                               "A list of client-side supported capability features"),
                     true);
        add_property(s, "longpollid",
                     described(ref_or_null(reg.schema_of(long_poll_id_type())),
                               "An ID that delays the RPC response until the template changes.\n\nIn Norla, the ID "
                               "represents the chain tip, max time, and mempool contents."),
                     true);
        add_property(s, "workid",
                     described(nullable(schema::string()), "The workid for the block template.\n\ncurrently unused."), true);
        return described(std::move(s),
                         "Optional parameter `jsonrequestobject` for `getblocktemplate` RPC request.\n\nThe `data` field "
                         "must be provided in `proposal` mode, and must be omitted in `template` mode.\nAll other fields "
                         "are optional.");
      }};
  return t;
}

const NamedType& submit_block_parameters_type() {
  static const NamedType t{
      "SubmitBlockParameters", "norla_rpc::methods::types::submit_block::SubmitBlockParameters", [](SchemaRegistry&) {
        Schema s = object();
        set(s, "type", text("object"));
        add_property(
            s, "workid",
            described(nullable(schema::string()),
                      "The workid for the block template. Currently unused.\n\n> If the server provided a workid, it MUST "
                      "be included with submissions,\n\nRationale:\n\n> If servers allow all mutations, it may be hard to "
                      "identify which job it is based on.\n> While it may be possible to verify the submission by its "
                      "content, it is much easier\n> to compare it to the job issued. It is very easy for the miner to "
                      "keep track of this.\n> Therefore, using a \"workid\" is a very cheap solution to enable more "
                      "mutations.\n\n<https://github.com/bitcoin/bips/blob/master/bip-0022.mediawiki#rationale>"),
            true);
        return described(std::move(s),
                         "Optional argument `jsonparametersobject` for `submitblock` RPC request\n\nSee the notes for the "
                         "[`submit_block`](crate::methods::RpcServer::submit_block) RPC.");
      }};
  return t;
}

const NamedType& subtree_index_type() {
  static const NamedType t{"NoteCommitmentSubtreeIndex", "norla_chain::subtree::NoteCommitmentSubtreeIndex",
                           [](SchemaRegistry&) {
                             return described(uint16(),
                                              "A note commitment subtree index, used to identify a subtree in a shielded "
                                              "pool.\nAlso used to count subtrees.");
                           }};
  return t;
}

const NamedType& peer_socket_addr_type() {
  static const NamedType t{"PeerSocketAddr", "norla_network::meta_addr::peer_addr::PeerSocketAddr", [](SchemaRegistry&) {
                             return described(schema::string(),
                                              "A thin wrapper for [`SocketAddr`] which hides peer IP addresses in logs "
                                              "and metrics.");
                           }};
  return t;
}

const NamedType& add_node_command_type() {
  static const NamedType t{"AddNodeCommand", "norla_rpc::methods::AddNodeCommand", [](SchemaRegistry&) {
                             return const_alternatives({{"add", "Add a node to the address book."}},
                                                       "Commands for the `addnode` RPC method.");
                           }};
  return t;
}

Schema any_of(std::vector<JsonValue> alts) {
  Schema s = object();
  set(s, "anyOf", list(std::move(alts)));
  return s;
}

Schema typed_object() {
  Schema s = object();
  set(s, "type", text("object"));
  return s;
}

const NamedType& address_balance_type() {
  static const NamedType t{"GetAddressBalanceRequest", "norla_rpc::methods::GetAddressBalanceRequest", [](SchemaRegistry&) {
                             Schema obj = typed_object();
                             add_property(obj, "addresses", array_of(schema::string()), false);
                             obj = described(std::move(obj), "A list of address strings.");
                             Schema one = described(schema::string(), "A single address string.");
                             return described(any_of({std::move(obj), std::move(one)}),
                                              "A request for [`RpcServer::get_address_balance`].");
                           }};
  return t;
}

const NamedType& address_tx_ids_type() {
  static const NamedType t{
      "GetAddressTxIdsRequest", "norla_rpc::methods::GetAddressTxIdsRequest", [](SchemaRegistry&) {
        Schema one = described(schema::string(), "A single address string.");
        Schema obj = typed_object();
        add_property(obj, "addresses", described(array_of(schema::string()), "A list of addresses to get transactions from."),
                     false);
        add_property(obj, "start", described(nullable(uint32()), "The height to start looking for transactions."), true);
        add_property(obj, "end", described(nullable(uint32()), "The height to end looking for transactions."), true);
        obj = described(std::move(obj), "A full request object with address list and optional height range.");
        return described(any_of({std::move(one), std::move(obj)}),
                         "Parameters of [`RpcServer::get_address_tx_ids`] RPC method.\n\nSee "
                         "[`RpcServer::get_address_tx_ids`] for more details.");
      }};
  return t;
}

const NamedType& address_utxos_type() {
  static const NamedType t{
      "GetAddressUtxosRequest", "norla_rpc::methods::GetAddressUtxosRequest", [](SchemaRegistry&) {
        Schema one = described(schema::string(), "A single address string.");
        Schema obj = typed_object();
        add_property(obj, "addresses",
                     described(array_of(schema::string()), "A list of addresses to get unspent outputs from."), false);
        Schema chain_info = boolean();
        set(chain_info, "default", flag(false));
        add_property(obj, "chainInfo",
                     described(std::move(chain_info), "Whether to return chain info along with the unspent outputs."), true);
        Schema start = uint64();
        set(start, "default", number(0));
        add_property(obj, "startHeight",
                     described(std::move(start),
                               "The height to start looking for unspent outputs, or zero for the whole chain."),
                     true);
        Schema max = uint32();
        set(max, "default", number(0));
        add_property(obj, "maxEntries",
                     described(std::move(max), "The maximum number of unspent outputs to return, or zero for no limit."),
                     true);
        obj = described(std::move(obj),
                        "A full request object with an address list, a chainInfo flag, and optional limits.");
        return described(any_of({std::move(one), std::move(obj)}),
                         "Parameters of [`RpcServer::get_address_utxos`] RPC method.");
      }};
  return t;
}

Schema strict_object() {
  Schema s = typed_object();
  set(s, "additionalProperties", flag(false));
  return s;
}

const NamedType& zavi_address_balance_type() {
  static const NamedType t{"GetZaviAddressBalanceRequest", "norla_rpc::methods::GetZaviAddressBalanceRequest",
                           [](SchemaRegistry&) {
                             Schema s = strict_object();
                             add_property(s, "addresses",
                                          described(array_of(schema::string()),
                                                    "One to eight canonical Brelm P2PKH addresses."),
                                          false);
                             return described(std::move(s), "A request for [`RpcServer::get_zavi_address_balance`].");
                           }};
  return t;
}

const NamedType& zavi_outpoint_type() {
  static const NamedType t{"GetZaviBitcoinOutpoint", "norla_rpc::methods::GetZaviBitcoinOutpoint", [](SchemaRegistry&) {
                             Schema s = strict_object();
                             add_property(s, "txid", schema::string(), false);
                             add_property(s, "vout", uint32(), false);
                             return described(std::move(s), "Public Bitcoin output reference for a BTC state query.");
                           }};
  return t;
}

const NamedType& zavi_state_type() {
  static const NamedType t{
      "GetZaviStateRequest", "norla_rpc::methods::GetZaviStateRequest", [](SchemaRegistry& reg) {
        Schema s = strict_object();
        auto with_default = [](Schema v, JsonValue d) {
          set(v, "default", std::move(d));
          return v;
        };
        add_property(s, "withdrawal",
                     described(nullable(schema::string()),
                               "Withdrawal ID or mutually exclusive Bitcoin input. Both require a pinned block."),
                     true);
        add_property(s, "withdrawal_anchor", nullable(reg.schema_of(zavi_outpoint_type())), true);
        add_property(s, "bitcoin_ancestors",
                     described(with_default(boolean(), flag(false)),
                               "Return recent Bitcoin chainwork for this pinned bRelm block."),
                     true);
        add_property(s, "private_deposits",
                     described(with_default(boolean(), flag(false)),
                               "Request a page of confirmed private Bitcoin deposit assignments."),
                     true);
        add_property(s, "private_deposits_after",
                     described(nullable(uint32()), "Exclusive Bitcoin address index from the previous page at the same tip."),
                     true);
        add_property(s, "private_pool",
                     described(with_default(boolean(), flag(false)),
                               "Request aggregate private pool state without sending wallet addresses or keys."),
                     true);
        add_property(s, "addresses", with_default(array_of(schema::string()), list({})), true);
        add_property(s, "after", described(nullable(schema::string()), "Exclusive output-ID cursor for unspent outputs."),
                     true);
        add_property(s, "limit", described(nullable(uint16()), "One to 256 unspent outputs, default 64."), true);
        add_property(s, "bitcoin_outpoint",
                     described(nullable(reg.schema_of(zavi_outpoint_type())),
                               "Check if a Bitcoin output was already consumed by a deposit."),
                     true);
        add_property(s, "bitcoin_header_hash",
                     described(nullable(schema::string()),
                               "Look up whether the exact Bitcoin header has been verified, even on a side branch."),
                     true);
        add_property(s, "at_blockhash",
                     described(nullable(schema::string()), "Reject if the validated best-chain tip is not this block hash."),
                     true);
        return described(std::move(s), "Public BTC state query. No member without a requested lookup is useful.");
      }};
  return t;
}

const NamedType& openrpc_schema_type() {
  static const NamedType t{"OpenRPC Schema", "OpenRPC Schema", [](SchemaRegistry&) {
                             Schema s = object();
                             set(s, "$ref", text("https://raw.githubusercontent.com/open-rpc/meta-schema/master/schema.json"));
                             return s;
                           }};
  return t;
}

// Descriptions of the parameters, by method and parameter name.
std::string_view parameter_description(std::string_view method, std::string_view param) {
  static const std::map<std::pair<std::string_view, std::string_view>, std::string_view> table = {
      {{"z_validateaddress", "address"}, "The address to return."},
      {{"generate", "num_blocks"}, "The number of blocks to return."},
      {{"getaddresswalletsummary", "address"}, "The address to return."},
      {{"reconsiderblock", "block_hash"}, "The hash of the block to return."},
      {{"getnetworksolps", "num_blocks"}, "The number of blocks to return."},
      {{"getnetworksolps", "height"}, "The height of the block to return."},
      {{"getblocksubsidy", "height"}, "The height of the block to return."},
      {{"getaddressutxos", "request"}, "The request object containing the parameters."},
      {{"getpbtcstate", "request"}, "The request object containing the parameters."},
      {{"z_getsubtreesbyindex", "pool"}, "The pool from which subtrees should be returned. Either \"velmont\" or \"tesmara\"."},
      {{"z_getsubtreesbyindex", "start_index"}, "The index of the first 2^16-leaf subtree to return."},
      {{"z_getsubtreesbyindex", "limit"}, "The maximum number of subtrees to return."},
      {{"getblockhash", "index"}, "The index of the subtree to return."},
      {{"getrawtransaction", "txid"}, "The transaction ID to return."},
      {{"getrawtransaction", "verbose"},
       "Boolean flag to indicate verbosity, true for a json object, false for hex encoded data."},
      {{"getrawtransaction", "block_hash"}, "The hash of the block to return."},
      {{"getpbtcaddressbalance", "request"}, "The request object containing the parameters."},
      {{"getblocktemplate", "parameters"}, "The parameters for the command."},
      {{"getnetworkhashps", "num_blocks"}, "The number of blocks to return."},
      {{"getnetworkhashps", "height"}, "The height of the block to return."},
      {{"generatetoaddress", "num_blocks"}, "The number of blocks to return."},
      {{"generatetoaddress", "address"}, "The address to return."},
      {{"submitblock", "hex_data"}, "The hex-encoded data to return."},
      {{"submitblock", "_parameters"}, "The parameters for the command."},
      {{"getblock", "hash_or_height"}, "The block hash or height to return."},
      {{"getblock", "verbosity"}, "Whether to include verbose output."},
      {{"sendrawtransaction", "raw_transaction_hex"}, "The hex-encoded raw transaction bytes."},
      {{"sendrawtransaction", "_allow_high_fees"}, "Whether to allow high fees."},
      {{"validateaddress", "address"}, "The address to return."},
      {{"invalidateblock", "block_hash"}, "The hash of the block to return."},
      {{"getaddresstxids", "request"}, "The request object containing the parameters."},
      {{"z_listunifiedreceivers", "address"}, "The address to return."},
      {{"getaddressbalance", "address_strings"}, "The addresses to return."},
      {{"addnode", "addr"}, "The address to return."},
      {{"addnode", "command"}, "The command to execute."},
      {{"gettxout", "txid"}, "The transaction ID to return."},
      {{"gettxout", "n"}, "The output index in the transaction."},
      {{"gettxout", "include_mempool"}, "Whether to include mempool transactions in the response."},
      {{"z_gettreestate", "hash_or_height"}, "The block hash or height to return."},
      {{"getrawmempool", "verbose"},
       "Boolean flag to indicate verbosity, true for a json object, false for hex encoded data."},
      {{"getblockheader", "hash_or_height"}, "The block hash or height to return."},
      {{"getblockheader", "verbose"},
       "Boolean flag to indicate verbosity, true for a json object, false for hex encoded data."},
      {{"z_converttex", "address"}, "The address to return."},
  };
  auto it = table.find({method, param});
  if (it == table.end()) platform::panic("every parameter has a description");
  return it->second;
}

}  // namespace

Schema parameter_schema(SchemaRegistry& reg, ParamType type) {
  switch (type) {
    case ParamType::String: return schema::string();
    case ParamType::U8: return uint8();
    case ParamType::U16: return reg.schema_of(subtree_index_type());
    case ParamType::U32: return uint32();
    case ParamType::I32: return int32();
    case ParamType::Bool: return boolean();
    case ParamType::HexData: return reg.schema_of(hex_data_type());
    case ParamType::PeerSocketAddr: return reg.schema_of(peer_socket_addr_type());
    case ParamType::AddNodeCommand: return reg.schema_of(add_node_command_type());
    case ParamType::GetAddressBalanceRequest: return reg.schema_of(address_balance_type());
    case ParamType::GetAddressTxIdsRequest: return reg.schema_of(address_tx_ids_type());
    case ParamType::GetAddressUtxosRequest: return reg.schema_of(address_utxos_type());
    case ParamType::GetZaviAddressBalanceRequest: return reg.schema_of(zavi_address_balance_type());
    case ParamType::GetZaviStateRequest: return reg.schema_of(zavi_state_type());
    case ParamType::GetBlockTemplateParameters: return reg.schema_of(block_template_parameters_type());
    case ParamType::SubmitBlockParameters: return reg.schema_of(submit_block_parameters_type());
  }
  return schema::string();
}

std::vector<ContentDescriptor> parameter_descriptors(SchemaRegistry& reg, std::string_view method) {
  std::vector<ContentDescriptor> out;
  const auto* record = method_params(method);
  if (!record) return out;
  for (const ParamSpec& p : *record) {
    ContentDescriptor d;
    d.name = std::string(p.name);
    d.description = std::string(parameter_description(method, p.name));
    d.summary = summary_of(d.description);
    d.required = p.required;
    d.schema = parameter_schema(reg, p.type);
    out.push_back(std::move(d));
  }
  return out;
}

ContentDescriptor result_descriptor(SchemaRegistry& reg, std::string_view method) {
  ContentDescriptor d;
  d.name = std::string(method) + "_result";
  d.description = "An OpenRPC document.";
  d.summary = d.description;
  d.schema = reg.schema_of(openrpc_schema_type());
  return d;
}

void write_openrpc_document(JsonWriter& w) {
  const auto methods = method_descriptors();
  platform::jsonrpc::write_openrpc_document(
      w, {"norla-rpc", "A Norla JSON Remote Procedure Call (JSON-RPC) interface", "22.0.0"}, methods.size(),
      [&](SchemaRegistry& reg, std::size_t i) {
        const MethodDescriptor& m = methods[i];
        platform::jsonrpc::OpenRpcMethod out{m.name, m.documentation, parameter_descriptors(reg, m.name), {}};
        out.result = result_descriptor(reg, m.name);
        return out;
      });
}

std::string openrpc_document() {
  JsonWriter w;
  write_openrpc_document(w);
  return std::move(w).take();
}

}  // namespace norla_rpc
