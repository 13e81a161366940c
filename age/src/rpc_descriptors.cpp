/*
 * Holds the descriptions of wallet RPC parameters and results and turns them into JSON. Two
 * constant tables, one for parameters and one for results, are searched by method name, and a
 * match comes back as a WalletRpcDescriptor. A caller then has descriptor_schema build the schema
 * for the descriptor's type and passes it to descriptor_json, which writes the final object. Types
 * that the table can't express are marked OwnType, and for these the caller supplies the schema.
 * The tables are never modified, so lookups share no mutable state.
 */
#include "age/rpc_descriptors.hpp"

#include <array>
#include <string>


namespace age {

namespace {

using T = DescriptorType;
using platform::json::JsonValue;

// Used by both z_importkey and z_importviewingkey, so an edit changes the help of both. The rescan
// parameter of z_importaddress is a boolean and has its own text.
constexpr std::string_view kRescanText =
    "Whether to rescan the blockchain for transactions (\"yes\", \"no\", or \"whenkeyisnew\"; default is "
    "\"whenkeyisnew\"). When rescan is enabled, the wallet's background sync engine will scan for historical "
    "transactions from the given start height.";
// Also shared by the two key imports. The start_height of z_listtransactions means something else,
// a lower bound for a listing, and doesn't use this text.
constexpr std::string_view kStartHeightText =
    "Block height from which to begin the rescan (default is 0). Only used when rescan is \"yes\" or "
    "\"whenkeyisnew\" (for a new key).";

// One row per parameter: method, parameter name, type, whether it is required, and description.
// The rows of one method stand in the order in which wallet_rpc_params returns them, with required
// ones before optional ones, so a new row belongs at its proper place within its method's group.
// The order of the methods themselves has no effect on a lookup. The array takes its size from the
// list, so nothing else needs changing when a row is added.
constexpr std::array kParams = {
    WalletRpcDescriptor{"z_viewtransaction", "txid", T::String, true, "The ID of the transaction to view."},
    WalletRpcDescriptor{"z_exportkey", "address", T::String, true,
                        "The Velmont payment address corresponding to the spending key to export."},
    WalletRpcDescriptor{"pcdt_inspect", "pcdt", T::String, true, "The base64-encoded PCDT to inspect."},
    WalletRpcDescriptor{"z_converttex", "transparent_address", T::String, true,
                        "The transparent P2PKH address to convert."},
    WalletRpcDescriptor{"help", "command", T::String, false, "The command to get help on."},
    WalletRpcDescriptor{"z_listtransactions", "account_uuid", T::String, false,
                        "The UUID of the account to list transactions for."},
    WalletRpcDescriptor{"z_listtransactions", "start_height", T::UInt32, false,
                        "The (inclusive) lower bound on block heights for which transactions should be retrieved"},
    WalletRpcDescriptor{"z_listtransactions", "end_height", T::UInt32, false,
                        "The (exclusive) upper bound on block heights for which transactions should be retrieved"},
    WalletRpcDescriptor{"z_listtransactions", "offset", T::UInt32, false,
                        "The number of results to skip before returning a page of results."},
    WalletRpcDescriptor{"z_listtransactions", "limit", T::UInt32, false,
                        "The maximum number of results to return from a single call."},
    WalletRpcDescriptor{"validateaddress", "address", T::String, true, "The transparent address to validate."},
    WalletRpcDescriptor{"walletpassphrase", "passphrase", T::String, true,
                        "The passphrase for decrypting the wallet's age identity."},
    WalletRpcDescriptor{"walletpassphrase", "timeout", T::UInt64, true,
                        "Time in seconds after which the wallet will relock."},
    WalletRpcDescriptor{"z_getoperationstatus", "operationid", T::OwnType, false,
                        "A list of operation ids we are interested in."},
    WalletRpcDescriptor{"z_getoperationresult", "operationid", T::OwnType, false,
                        "A list of operation ids we are interested in."},
    WalletRpcDescriptor{"z_listoperationids", "status", T::String, false,
                        "Filter result by the operation's state e.g. \"success\"."},
    WalletRpcDescriptor{"pcdt_extract", "pcdt", T::String, true,
                        "The base64-encoded PCDT to extract a final transaction from."},
    WalletRpcDescriptor{"z_getbalances", "minconf", T::UInt32, false,
                        "Only include unspent outputs in transactions confirmed at least this many times."},
    WalletRpcDescriptor{"z_getnewaccount", "account_name", T::String, true, "A human-readable name for the account."},
    WalletRpcDescriptor{"z_getnewaccount", "seedfp", T::String, false,
                        "DRP 32 seed fingerprint for the BIP 39 mnemonic phrase from which to derive the account."},
    WalletRpcDescriptor{"z_importkey", "key", T::String, true,
                        "The spending key (only Velmont extended spending keys are supported)."},
    WalletRpcDescriptor{"z_importkey", "rescan", T::String, false, kRescanText},
    WalletRpcDescriptor{"z_importkey", "start_height", T::UInt64, false, kStartHeightText},
    WalletRpcDescriptor{"z_recoveraccounts", "accounts", T::OwnType, true,
                        "An array of JSON objects representing the accounts to recover."},
    WalletRpcDescriptor{"pcdt_prove", "pcdt", T::String, true, "The base64-encoded PCDT to add proofs to."},
    WalletRpcDescriptor{"z_getbalanceforaccount", "account", T::AnyJson, true,
                        "Either the UUID or DRP 32 account index of the account."},
    WalletRpcDescriptor{"z_getbalanceforaccount", "minconf", T::UInt32, false,
                        "Only include outputs in transactions confirmed at least this many times."},
    WalletRpcDescriptor{"verifymessage", "dravoaddress", T::String, true,
                        "The dravo transparent address to use for the signature."},
    WalletRpcDescriptor{"verifymessage", "signature", T::String, true,
                        "The signature provided by the signer in base64 encoding."},
    WalletRpcDescriptor{"verifymessage", "message", T::String, true, "The message that was signed."},
    WalletRpcDescriptor{"decoderawtransaction", "hexstring", T::String, true, "The transaction hex string"},
    WalletRpcDescriptor{"z_importviewingkey", "vkey", T::String, true,
                        "The viewing key (only Velmont extended full viewing keys are supported)."},
    WalletRpcDescriptor{"z_importviewingkey", "rescan", T::String, false, kRescanText},
    WalletRpcDescriptor{"z_importviewingkey", "start_height", T::UInt64, false, kStartHeightText},
    WalletRpcDescriptor{"z_getnotescount", "minconf", T::UInt32, false,
                        "Only include notes in transactions confirmed at least this many times."},
    WalletRpcDescriptor{"z_getnotescount", "as_of_height", T::Int64, false,
                        "Execute the query as if it were run when the blockchain was at the height specified by this "
                        "argument."},
    WalletRpcDescriptor{"z_exportviewingkey", "zaddr", T::String, true, "The Velmont payment address or unified address."},
    WalletRpcDescriptor{"z_exportviewingkey", "ivk", T::Boolean, false,
                        "Whether to export the unified incoming viewing key (UIVK) instead of the full viewing key. "
                        "Default is false."},
    WalletRpcDescriptor{"z_importaddress", "account", T::String, true, "The account UUID to import the address into."},
    WalletRpcDescriptor{"z_importaddress", "hex_data", T::String, true,
                        "Hex-encoded public key (P2PKH) or redeem script (P2SH)."},
    WalletRpcDescriptor{"z_importaddress", "rescan", T::Boolean, false,
                        "If true (default), rescan the chain for UTXOs belonging to all wallet transparent addresses."},
    WalletRpcDescriptor{"z_listunifiedreceivers", "unified_address", T::String, true, "The unified address to inspect."},
};

// A result row has no type or required field, because wallet_rpc_result fills in the same values
// for every row.
struct ResultText {
  std::string_view method;
  std::string_view name;
  std::string_view description;
};
// Covers just some of the methods. Having parameters doesn't imply a row here: z_viewtransaction
// has a parameter but no result text, while walletlock has a result text and no parameters.
constexpr std::array kResults = {
    ResultText{"z_gettotalbalance", "z_gettotalbalance_result", "The total value of funds stored in the wallet."},
    ResultText{"z_getoperationstatus", "z_getoperationstatus_result", "The relevant operations."},
    ResultText{"listaddresses", "listaddresses_result", "A list of address sources."},
    ResultText{"walletlock", "walletlock_result", "Empty result indicating success."},
    ResultText{"getwalletinfo", "getwalletinfo_result", "The wallet state information."},
    ResultText{"signmessage", "signmessage_result", "The result of signing a message."},
    ResultText{"getwalletstatus", "getwalletstatus_result", "The wallet status information."},
};

// Copies the view into an owned string, so the JSON value doesn't depend on the lifetime of the
// text passed in.
JsonValue json_text(std::string_view s) { return platform::json::json_string(std::string(s)); }

}  // namespace

// The span refers to a table with static storage, so it stays valid for the whole run of the
// program.
std::span<const WalletRpcDescriptor> wallet_rpc_param_table() { return kParams; }

// Returns copies of the matching rows in table order. The result is empty both for a method
// without parameters, such as walletlock, and for a name the table doesn't know, so emptiness
// can't be used to tell whether a method exists. The comparison is exact and case-sensitive.
std::vector<WalletRpcDescriptor> wallet_rpc_params(std::string_view method) {
  std::vector<WalletRpcDescriptor> out;
  for (const auto& d : kParams)
    if (d.method == method) out.push_back(d);
  return out;
}

std::optional<WalletRpcDescriptor> wallet_rpc_result(std::string_view method) {
  // The first match wins, so a second row for the same method would never be returned. The result
  // is always OwnType, which means the caller has to supply its schema, and it is never marked
  // required, so descriptor_json leaves that member out.
  for (const auto& r : kResults)
    if (r.method == method) return WalletRpcDescriptor{r.method, r.name, T::OwnType, false, r.description};
  return std::nullopt;
}

// Maps a type to its JSON schema. The own argument matters only for OwnType; for the other listed
// types it is ignored, so a caller may pass any value there.
JsonValue descriptor_schema(DescriptorType type, const JsonValue& own) {
  using platform::json::json_object;
  // The members in the order the wallet's schema builder writes them.
  auto integer = [](std::string_view format, bool unsigned_value) {
    // UInt32 gives type "integer", format "uint32" and minimum 0, in that order. Int64 gives type
    // and format only, since a lower bound of 0 would rule out negative values, which as_of_height
    // of z_getnotescount is allowed by its type.
    std::vector<std::pair<std::string, JsonValue>> m = {{"type", json_text("integer")}, {"format", json_text(format)}};
    if (unsigned_value) m.emplace_back("minimum", platform::json::json_uint(0));
    return json_object(std::move(m));
  };
  switch (type) {
    case T::String: return json_object({{"type", json_text("string")}});
    case T::UInt32: return integer("uint32", true);
    case T::UInt64: return integer("uint64", true);
    case T::Int64: return integer("int64", false);
    case T::Boolean: return json_object({{"type", json_text("boolean")}});
    // In JSON Schema the bare value true accepts everything. The account parameter of
    // z_getbalanceforaccount relies on this, as it may be a UUID or an account index.
    case T::AnyJson: return platform::json::json_bool(true);
    case T::OwnType: return own;
  }
  // Reached only if the value is none of the listed enumerators. A new enumerator without a case
  // of its own would end up here and take the caller's schema.
  return own;
}

// Builds the object in a fixed member order. The table has one text per entry, so it serves as
// both summary and description.
JsonValue descriptor_json(const WalletRpcDescriptor& d, JsonValue schema, bool deprecated) {
  std::vector<std::pair<std::string, JsonValue>> members;
  members.emplace_back("name", json_text(d.name));
  members.emplace_back("summary", json_text(d.description));
  members.emplace_back("description", json_text(d.description));
  // Written only when true, as is deprecated below; a reader must take a missing member as false.
  // The address of z_exportkey therefore carries "required": true, while minconf of z_getbalances
  // has no such member at all.
  if (d.required) members.emplace_back("required", platform::json::json_bool(true));
  members.emplace_back("schema", std::move(schema));
  if (deprecated) members.emplace_back("deprecated", platform::json::json_bool(true));
  return platform::json::json_object(std::move(members));
}

}  // namespace age
