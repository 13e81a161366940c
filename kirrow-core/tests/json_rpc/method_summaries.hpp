/*
 * Holds a server's discovery document and its help output to one fixed table of method names and
 * summary lines. The server comes in as a callback from a method name and JSON params text to a
 * result, so the check does not depend on how the call travels. The document is fetched once, and
 * each description found in it then becomes the expected body of that method's help, which ties
 * document, help and table together. Renaming or moving a method, or rewording the first line of
 * its help, therefore needs the same change in the table. A separate recursive walk gathers the
 * references inside a JSON value.
 */
#pragma once
// The 45 methods of the wallet's JSON-RPC interface with their summaries, as users are promised them: the
// served discovery document and help must answer exactly these, in this order.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json.hpp"

namespace method_summaries {

// Each method's name and the first line of its help text, in the order the document lists them.
inline constexpr std::pair<std::string_view, std::string_view> kMethodSummaries[] = {
    {"signmessage", "Sign a message with the private key of a transparent address."},
    {"z_gettotalbalance", "Returns the total value of funds stored in the node's wallet."},
    {"z_getoperationstatus", "Get operation status and any associated result or error data."},
    {"z_shieldcoinbase", "Shields coinbase UTXOs from a single wallet-owned source into a"},
    {"z_listoperationids", "Returns the list of operation ids currently known to the wallet."},
    {"listaddresses", "Lists the addresses managed by this wallet by source."},
    {"verifymessage", "Verify a signed message."},
    {"decoderawtransaction", "Return a JSON object representing the serialized, hex-encoded transaction."},
    {"getwalletstatus", "Returns wallet status information."},
    {"z_importviewingkey", "Imports a Velmont viewing key into the wallet."},
    {"z_getnotescount", "Returns the number of notes available in the wallet for each shielded value pool."},
    {"z_exportviewingkey", "Reveals the viewing key corresponding to 'zaddr'."},
    {"z_listunspent", "Returns an array of unspent shielded notes with between minconf and maxconf"},
    {"z_importaddress", "Imports a transparent address into the wallet for a given account."},
    {"z_listunifiedreceivers", "Returns a record of the individual receivers contained within the provided UA,"},
    {"z_getaddressforaccount", "For the given account, derives a Unified Address in accordance with the remaining"},
    {"pcdt_combine", "Combines multiple PCDTs (for the same transaction) into one."},
    {"z_listaccounts", "Returns the list of accounts created with `z_getnewaccount` or `z_recoveraccounts`."},
    {"stop", "Stop the running kirrow process."},
    {"pcdt_extract", "Extracts the final, network-ready transaction from a completed PCDT."},
    {"z_getbalances", "Returns the balances available for each independent spending authority held by the"},
    {"walletlock", "Removes the wallet encryption key from memory, locking the wallet."},
    {"z_getnewaccount", "Prepares and returns a new account."},
    {"z_importkey", "Imports a spending key into the wallet."},
    {"getrawtransaction", "Returns the raw transaction data for the given transaction ID."},
    {"z_recoveraccounts", "Tells the wallet to track specific accounts."},
    {"pcdt_prove", "Adds the zero-knowledge proofs required by a PCDT."},
    {"getwalletinfo", "Returns wallet state information."},
    {"z_sendfromaccount", "Sends funds from an account in one shot, signing and broadcasting the"},
    {"z_sendmany", "Send a transaction with multiple recipients."},
    {"pcdt_create", "Creates a PCDT from a transaction proposal."},
    {"z_getbalanceforaccount", "Returns the account's spendable balance for each value pool (\"transparent\","},
    {"z_getaccount", "Returns details about the given account."},
    {"decodescript", "Decodes a hex-encoded script."},
    {"z_viewtransaction", "Returns detailed information about in-wallet transaction `txid`."},
    {"z_exportkey", "Exports the spending key for a Velmont payment address."},
    {"pcdt_inspect", "Decodes a PCDT and describes what it commits to."},
    {"z_converttex", "Converts a transparent P2PKH Dravo address to a TEX address."},
    {"help", "List all commands, or get help for a specified command."},
    {"z_listtransactions", "Returns a list of the wallet's transactions, optionally filtered by account and block"},
    {"validateaddress", "Validate a transparent Dravo address, returning information about it."},
    {"walletpassphrase", "Stores the wallet decryption key in memory for `timeout` seconds."},
    {"rpc.discover", "Returns an OpenRPC schema as a description of this service."},
    {"pcdt_sign", "Signs a PCDT with the wallet's keys."},
    {"z_getoperationresult",
     "Retrieve the result and status of an operation which has finished, and then remove"},
};

// Every "$ref" of a document, in document order.
inline void collect_refs(const platform::json::JsonValue& v, std::vector<std::string>& out) {
  // Both loops run whatever the kind of the value, and the recursion ends where a value has
  // neither elements nor members. Results are appended to `out`, which is not cleared, and
  // repeated references are kept. For {"a":{"$ref":"x"},"b":[{"$ref":"y"}]} the walk adds x and
  // then y.
  for (const auto& e : v.array) collect_refs(e, out);
  for (const auto& [k, e] : v.object) {
    // A member named "$ref" whose value is not a string is not collected as a reference, but the
    // walk still goes into it.
    if (k == "$ref" && e.kind == platform::json::JsonValue::Kind::String) out.push_back(e.string);
    collect_refs(e, out);
  }
}

// What a server answers, through `result(method, params)`: rpc.discover lists the table's methods with
// their summaries in order, each description opens with the summary, help of each method is its name, a
// blank line and the description, and help alone lists the names in byte order.
inline void expect_served_summaries(
    const std::function<platform::json::JsonValue(const std::string&, const std::string&)>& result) {
  // The ASSERT checks below return from this helper only, so a caller's test carries on after they
  // fail.
  const platform::json::JsonValue doc = result("rpc.discover", "[]");
  const platform::json::JsonValue* methods = doc.find("methods");
  ASSERT_NE(methods, nullptr);
  // The equal size is what makes indexing the served array by table position valid in the loop.
  ASSERT_EQ(methods->array.size(), std::size(kMethodSummaries));
  for (std::size_t i = 0; i < std::size(kMethodSummaries); ++i) {
    const auto& [name, summary] = kMethodSummaries[i];
    const platform::json::JsonValue& m = methods->array[i];
    EXPECT_EQ(m.find("name")->string, name) << "position " << i;
    EXPECT_EQ(m.find("summary")->string, summary) << name;
    const std::string description = m.find("description")->string;
    // Only the first line is compared. When the description has no line break, find gives npos and
    // substr keeps the whole text. Where the help wraps in mid-sentence the summary stops there
    // too, as z_shieldcoinbase does at "into a".
    EXPECT_EQ(description.substr(0, description.find('\n')), summary) << name;
    // The params are JSON text built by hand, such as ["stop"]. That works without escaping
    // because the names in the table hold just letters, digits, underscores and dots.
    const std::string help = result("help", "[\"" + std::string(name) + "\"]").string;
    EXPECT_EQ(help, std::string(name) + "\n\n" + description + "\n") << name;
  }
  std::vector<std::string> names;
  // emplace_back is needed here, since std::string is only explicitly constructible from a
  // string_view.
  for (const auto& [name, summary] : kMethodSummaries) names.emplace_back(name);
  // The listing is sorted, unlike the document: signmessage opens the table, yet here it follows
  // rpc.discover, and decoderawtransaction comes first.
  std::sort(names.begin(), names.end());
  std::string listing;
  // The last name gets its line break too, so the expected text ends with one.
  for (const auto& n : names) listing += n + "\n";
  EXPECT_EQ(result("help", "[]").string, listing);
}

}  // namespace method_summaries
