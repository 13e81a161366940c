// The built-in help texts of the 45 methods, shared by the `help` method and the `rpc` client's local help.
#include <algorithm>
#include <map>

#include "kirrow_core/database/database.hpp"
#include "kirrow_core/json_rpc/methods.hpp"

namespace kirrow_core::json_rpc {

namespace {

// One row pairs a method name with the opening of its help text. build_text looks rows up by name
// and adds the argument list itself, so `text` holds neither an "# Arguments" section nor a final
// newline. Paragraphs inside it are separated by "\n\n". The 22 rows of kPurposes and the 23 fixed
// texts in help_table add up to the 45 methods, so a new method needs an entry in one of the two
// places; without one, its text would begin with an empty line.
struct Purpose {
  std::string_view method;
  std::string_view text;  // the first line and any paragraphs before "# Arguments"
};

// The methods whose whole text is written out below (help_table) have no entry here.

constexpr Purpose kPurposes[] = {
    {"walletpassphrase",
     "Stores the wallet decryption key in memory for `timeout` seconds.\n\nIf the wallet is locked, this API must be "
     "used before performing operations that require the keys, such as sending funds."},
    {"z_getnewaccount", "Prepares and returns a new account."},
    {"z_recoveraccounts", "Tells the wallet to track specific accounts."},
    {"z_importaddress", "Imports a transparent address into the wallet for a given account."},
    {"z_importviewingkey", "Imports a Velmont viewing key into the wallet."},
    {"z_exportkey", "Exports the spending key for a Velmont payment address."},
    {"z_sendmany",
     "Send a transaction with multiple recipients.\n\nThe transaction is built, proven and sent by an "
     "asynchronous operation whose id is returned; follow it with `z_getoperationstatus`."},
    {"z_sendfromaccount",
     "Sends funds from an account in one shot, signing and broadcasting the\ntransaction and answering with its "
     "result directly instead of an operation id."},
    {"z_shieldcoinbase",
     "Shields coinbase UTXOs from a single wallet-owned source into a\nshielded address in one transaction.\n\nThe "
     "work runs as an asynchronous operation whose id is returned with the amounts being shielded."},
    {"z_exportviewingkey", "Reveals the viewing key corresponding to 'zaddr'."},
    {"pcdt_sign", "Signs a PCDT with the wallet's keys."},
    {"signmessage", "Sign a message with the private key of a transparent address."},
    {"z_getaccount", "Returns details about the given account."},
    {"z_listaccounts", "Returns the list of accounts created with `z_getnewaccount` or `z_recoveraccounts`."},
    {"z_viewtransaction", "Returns detailed information about in-wallet transaction `txid`."},
    {"validateaddress", "Validate a transparent Dravo address, returning information about it."},
    {"verifymessage", "Verify a signed message."},
    {"z_converttex", "Converts a transparent P2PKH Dravo address to a TEX address."},
    {"decodescript", "Decodes a hex-encoded script."},
    {"z_listoperationids", "Returns the list of operation ids currently known to the wallet."},
    {"z_getoperationstatus",
     "Get operation status and any associated result or error data.\n\nThe operation will remain in memory."},
    {"z_getoperationresult",
     "Retrieve the result and status of an operation which has finished, and then remove\nthe operation from memory."},
};

// Descriptions keyed by parameter name alone, which parameter_description uses once no
// method-specific row has matched. A row here therefore serves every method that takes a parameter
// of that name and has no wording of its own, so it has to read correctly for all of them. When it
// would be misleading for one method, add a row to kMethodParamTexts rather than changing the
// shared sentence. The search stops at the first match, so a second row with the same name would
// have no effect.
constexpr std::pair<std::string_view, std::string_view> kParamTexts[] = {
    {"status", "Filter result by the operation's state e.g. \"success\"."},
    {"operationid", "A list of operation ids we are interested in."},
    {"passphrase", "The passphrase for decrypting the wallet's age identity."},
    {"timeout", "Time in seconds after which the wallet will relock."},
    {"account_name", "A human-readable name for the account."},
    {"seedfp", "DRP 32 seed fingerprint for the BIP 39 mnemonic phrase from which to derive the account."},
    {"accounts", "The accounts to recover."},
    {"minconf", "Only include notes in transactions confirmed at least this many times."},
    {"account", "The account UUID, or the legacy account number."},
    {"hex_data", "The hex-encoded script or public key."},
    {"rescan", "Whether to rescan the chain for the new data."},
    {"vkey", "The viewing key to import."},
    {"start_height", "The block height to start scanning from."},
    {"include_watchonly", "Also include balance in watchonly addresses."},
    {"maxconf", "Only include notes confirmed at most this many times."},
    {"addresses", "A list of addresses to filter by."},
    {"as_of_height", "Execute the query as if it were run when the blockchain was at this height."},
    {"address", "The address of the key."},
    {"key", "The spending key."},
    {"fromaddress", "The address to send the funds from, or \"ANY_TADDR\"."},
    {"amounts", "The payments to make, each with an address, an amount and an optional memo."},
    {"fee", "Must be null: the fee is always computed by the wallet."},
    {"privacy_policy", "The privacy policy to apply to the transaction."},
    {"fund_source", "The pools or addresses to fund the transaction from."},
    {"recipients", "The payments to make, each with an address, an amount and an optional memo."},
    {"toaddress", "The address to send the funds to."},
    {"limit", "The maximum number of items to include."},
    {"memo", "The memo to include in the shielded output."},
    {"zaddr", "The address of the viewing key."},
    {"ivk", "Whether to return the incoming viewing key only."},
    {"from", "The account or address to send the funds from."},
    {"pcdt", "The Base64-encoded partially created transaction."},
    {"pcdts", "The Base64-encoded partially created transactions."},
    {"strict", "Whether every input must be signed."},
    {"t_addr", "The transparent address whose private key signs the message."},
    {"message", "The message."},
    {"include_addresses", "Also list each account's addresses."},
    {"account_uuid", "The UUID of the wallet account."},
    {"receiver_types", "The receiver types to include in the address."},
    {"diversifier_index", "The diversifier index of the address."},
    {"unified_address", "The unified address to inspect."},
    {"end_height", "The last block height to include."},
    {"offset", "The number of transactions to skip."},
    {"txid", "The transaction id."},
    {"verbose", "If 0, return a string of hex-encoded data; otherwise a JSON object."},
    {"blockhash", "The block in which to look for the transaction."},
    {"hexstring", "The hex-encoded data."},
    {"dravoaddress", "The transparent address that signed the message."},
    {"signature", "The Base64-encoded signature."},
    {"transparent_address", "The transparent P2PKH address to convert."},
};

// Parameters whose description belongs to one method (the shared texts above serve the rest).
struct MethodParamText {
  // Compared exactly, together with `param`; a row counts only if both names match.
  std::string_view method;
  std::string_view param;
  // Replaces the shared description as a whole; the two are not joined.
  std::string_view text;
};

// These rows are searched before kParamTexts. They matter where the shared wording would say
// something different: `end_height` is an exclusive bound for z_listtransactions, while the shared
// row calls it the last height to include. Some rows belong to methods whose help is written out
// in help_table, such as z_getbalances. Editing those rows changes what parameter_description and
// descriptor_description return, but not the help text, which has to be edited separately.
constexpr MethodParamText kMethodParamTexts[] = {
    {"z_sendmany", "fromaddress", "The transparent or shielded address to send the funds from."},
    {"z_sendmany", "amounts", "An array of JSON objects representing the amounts to send."},
    {"z_sendmany", "minconf", "Only use funds confirmed at least this many times."},
    {"z_sendmany", "fee", "If set, it must be null."},
    {"z_sendmany", "privacy_policy", "Policy for what information leakage is acceptable."},
    {"z_sendfromaccount", "account", "The UUID of the account to send the funds from."},
    {"z_sendfromaccount", "recipients", "An array of JSON objects representing the amounts to send."},
    {"z_sendfromaccount", "minconf", "Only use funds confirmed at least this many times."},
    {"z_sendfromaccount", "privacy_policy", "Policy for what information leakage is acceptable."},
    {"signmessage", "t_addr",
     "The transparent address to use to look up the private key that will be used to sign the message."},
    {"signmessage", "message", "The message to create a signature of."},
    {"verifymessage", "dravoaddress", "The dravo transparent address to use for the signature."},
    {"verifymessage", "signature", "The signature provided by the signer in base64 encoding."},
    {"verifymessage", "message", "The message that was signed."},
    {"pcdt_create", "from", "The address, or the account UUID, to send funds from."},
    {"pcdt_create", "amounts", "An array of recipient amounts."},
    {"pcdt_create", "minconf", "Minimum confirmations for inputs."},
    {"pcdt_create", "privacy_policy",
     "The most the transaction is permitted to reveal, using the same values as `z_sendmany`. Defaults to "
     "\"FullPrivacy\"."},
    {"pcdt_create", "fund_source",
     "Where funds may be drawn from, when `from` is an account UUID: \"tesmara\", \"velmont\", "
     "\"any_transparent\", or an array of transparent addresses."},
    {"pcdt_combine", "pcdts", "An array of base64-encoded PCDTs to combine."},
    {"z_listaccounts", "include_addresses", "Also include the addresses known to the wallet for this account."},
    {"pcdt_sign", "pcdt", "The base64-encoded PCDT to sign."},
    {"pcdt_sign", "privacy_policy",
     "Policy acknowledging what information the transaction may reveal, using the same values as `z_sendmany`. "
     "Defaults to \"FullPrivacy\"."},
    {"pcdt_sign", "strict", "If true, fail if any inputs cannot be signed."},
    {"z_shieldcoinbase", "fromaddress",
     "Source of coinbase UTXOs to shield. Either a single transparent address owned by this wallet, or an account UUID "
     "to sweep every coinbase UTXO across that account's transparent receivers. Unlike `dravod`, the wildcard `\"*\"` "
     "(sweep all wallet t-addrs) is rejected: scope the sweep to a single account by passing its UUID."},
    {"z_shieldcoinbase", "toaddress",
     "Any Dravo shielded address (Velmont, Tesmara, or Unified with a shielded receiver) that will receive the shielded "
     "funds. Need not belong to this wallet. Transparent or TEX destinations are rejected."},
    {"z_shieldcoinbase", "fee", "If provided, must be null. Kirrow always calculates and applies the DRP-317 fee internally."},
    {"z_shieldcoinbase", "limit",
     "If supplied, caps the number of selected coinbase UTXOs to the highest-value `n` of those eligible. Recommended "
     "for wallets with many eligible coinbase UTXOs: without it, a single transaction is built containing all eligible "
     "UTXOs, which can exceed transaction-size limits at broadcast time."},
    {"z_shieldcoinbase", "memo",
     "If supplied, stored in the memo field of the resulting shielded payment. Must be a hex-encoded string (up to 1024 "
     "hex characters = 512 bytes)."},
    {"z_shieldcoinbase", "privacy_policy",
     "Policy for what information leakage is acceptable. May be omitted or set to null to use a default chosen from "
     "`fromaddress`: `AllowRevealedSenders` when `fromaddress` is a single transparent address, "
     "`AllowLinkingAccountAddresses` when it is an account UUID. If provided explicitly, must be one of "
     "`AllowRevealedSenders` or `AllowLinkingAccountAddresses`; any other value is rejected. Coinbase shielding always "
     "reveals the source transparent address(es), so policies stricter than `AllowRevealedSenders` cannot be "
     "satisfied."},
    {"getrawtransaction", "txid", "The ID of the transaction to fetch."},
    {"getrawtransaction", "verbose",
     "If 0, return a string of hex-encoded data. If non-zero, return a JSON object with information about `txid`"},
    {"z_listunspent", "minconf", "Only include outputs of transactions confirmed at least this many times."},
    {"z_listunspent", "maxconf", "Only include outputs of transactions confirmed at most this many times."},
    {"z_listunspent", "include_watchonly", "Also include outputs received at watch-only addresses."},
    {"z_listunspent", "addresses", "If non-empty, only outputs received by the provided addresses will be returned."},
    {"z_listunspent", "as_of_height",
     "Execute the query as if it were run when the blockchain was at the height specified by this argument."},
    {"help", "command", "The command to get help on."},
    {"z_getaddressforaccount", "account", "Either the UUID or DRP 32 account index of the account to derive from."},
    {"z_getaddressforaccount", "receiver_types", "Receiver types to include in the derived address."},
    {"z_getaddressforaccount", "diversifier_index", "A specific diversifier index to derive at."},
    {"z_recoveraccounts", "accounts", "An array of JSON objects representing the accounts to recover."},
    {"z_viewtransaction", "txid", "The ID of the transaction to view."},
    {"decoderawtransaction", "hexstring", "The transaction hex string"},
    {"decodescript", "hexstring", "The hex-encoded script."},
    {"validateaddress", "address", "The transparent address to validate."},
    {"z_getbalances", "minconf", "Only include unspent outputs in transactions confirmed at least this many times."},
    {"z_getnotescount", "as_of_height",
     "Execute the query as if it were run when the blockchain was at the height specified by this argument."},
    {"z_getbalanceforaccount", "account", "Either the UUID or DRP 32 account index of the account."},
    {"z_getbalanceforaccount", "minconf", "Only include outputs in transactions confirmed at least this many times."},
    {"z_importkey", "key", "The spending key (only Velmont extended spending keys are supported)."},
    {"z_importkey", "start_height",
     "Block height from which to begin the rescan (default is 0). Only used when rescan is \"yes\" or "
     "\"whenkeyisnew\" (for a new key)."},
    {"z_listtransactions", "account_uuid", "The UUID of the account to list transactions for."},
    {"z_listtransactions", "start_height",
     "The (inclusive) lower bound on block heights for which transactions should be retrieved"},
    {"z_listtransactions", "end_height",
     "The (exclusive) upper bound on block heights for which transactions should be retrieved"},
    {"z_listtransactions", "offset", "The number of results to skip before returning a page of results."},
    {"z_listtransactions", "limit", "The maximum number of results to return from a single call."},
};

// Gives the type label that build_text prints in parentheses after a parameter's name. Only
// generated texts use it. The fixed texts in help_table spell out their own labels, for example
// "bool" in z_gettotalbalance where this function would say "boolean", so a change here does not
// reach them.
std::string_view json_type(const ParamDecl& p) {
  // This test has to come before the switch, because a list parameter still has a `kind`. A list
  // of OperationId values is labelled "array", whereas a single OperationId is labelled "string".
  if (p.list) return "array";
  // The switch has no default case, so a compiler with enum-switch warnings enabled can point out
  // a new ParamKind that has no label here.
  switch (p.kind) {
    case ParamKind::Text:
    case ParamKind::PlainText:
    case ParamKind::SecretText:
    case ParamKind::OperationId: return "string";
    // Integers share one label whatever their width or sign, so the help text does not tell the
    // reader that a U32 has a smaller range than a U128.
    case ParamKind::U32:
    case ParamKind::U64:
    case ParamKind::I64:
    case ParamKind::U128: return "numeric";
    case ParamKind::Bool: return "boolean";
    // A Json parameter is described by the two forms a caller may write, not as an object; the
    // structured kinds below are the ones labelled "object".
    case ParamKind::Json: return "string or numeric";
    case ParamKind::AmountParameter:
    case ParamKind::AccountParameter: return "object";
  }
  // Reached only if `kind` holds a value that none of the cases lists. It gives the function a
  // defined result on every path.
  return "string";
}

// Builds the generated help text of one declared method from its purpose, a newline and, if it has
// parameters, one line for each in declaration order. The result owns its characters, so nothing
// in it refers back to `m` or to the lookup tables. help_table calls this for every declared
// method, including those whose text it replaces afterwards, so a method without a purpose row
// must be harmless here.
std::string build_text(const MethodDecl& m) {
  std::string_view purpose;
  // The loop does not stop at a match, so if a name appeared twice the later row would win, the
  // reverse of parameter_description, where the first one does. With no match `purpose` stays
  // empty, and the text starts directly with the newline below.
  for (const auto& p : kPurposes)
    if (p.method == m.name) purpose = p.text;
  std::string t(purpose);
  // Every stored text ends in a newline, whether generated or fixed. help_text relies on this and
  // adds nothing after the text, so a fixed text without its final "\n" would make the answer end
  // in the middle of a line.
  t += '\n';
  // A method without parameters gets no "# Arguments" heading at all. When the heading is written,
  // its leading "\n" follows the newline already added, which leaves one empty line between the
  // purpose and the list.
  if (!m.params.empty()) {
    t += "\n# Arguments\n";
    for (const auto& p : m.params) {
      // The lookup takes the method name as well, so that method-specific wording wins. An
      // undescribed parameter yields an empty view, and its line then ends right after "): "
      // instead of failing, so a forgotten description shows up only in the output.
      const std::string_view what = parameter_description(m.name, p.name);
      // For example, if z_viewtransaction declares `txid` as a required Text parameter, the line
      // becomes "- `txid` (string, required): The ID of the transaction to view." Default values
      // are not printed, since only the optional flag is looked at; a text that must state a
      // default has to be written out in help_table.
      t += "- `" + std::string(p.name) + "` (" + std::string(json_type(p)) + (p.optional ? ", optional" : ", required") +
           "): " + std::string(what) + "\n";
    }
  }
  return t;
}

// Returns the one map from method name to complete help text, which method_help and help_text both
// read. The table is a function-local static, so it is built on the first call, exactly once even
// if several threads arrive together, and it is not changed afterwards. That is why views into its
// strings can be handed out. Building on first use also avoids depending on the initialization
// order of statics in other source files.
const std::map<std::string, std::string, std::less<>>& help_table() {
  // The lambda lets the map be filled step by step and still be stored as const. Code called from
  // inside it must not call help_table again, because re-entering the initialization of a static
  // is undefined behaviour.
  static const auto table = [] {
    // The transparent comparator std::less<> lets find accept a std::string_view directly. With
    // the default comparator each lookup would first have to build a std::string key.
    std::map<std::string, std::string, std::less<>> t;
    // Generated texts go in first. emplace keeps an existing entry, so if both groups declared the
    // same name, the wallet group's text would stay, because that group comes first. The
    // assignments below work the other way: operator[] replaces a generated text, and adds the
    // name if no group declared it. They therefore have to stay after this loop, and a misspelt
    // name there would appear as an extra command in the list while the real method kept its
    // generated text.
    for (auto group : {wallet_rpc_methods(), base_rpc_methods()})
      for (const auto& m : group) t.emplace(std::string(m.name), build_text(m));
    // The rows whose wording is fixed.
    t["help"] =
        "List all commands, or get help for a specified command.\n\nCommands that are not available on the network "
        "this node is running on (such as\nregtest-only commands) are omitted.\n\n# Arguments\n- `command` (string, "
        "optional) The command to get help on.\n";
    // Stored whatever the network, because the table is built once and knows nothing about the
    // connection. The restriction to Regtest is applied for each request in help_text, which hides
    // this name both in the list and when it is asked for directly.
    t["stop"] =
        "Stop the running kirrow process.\n\n# Notes\n\n- Works for non windows targets only.\n- Works only if the "
        "network of the running kirrow process is `Regtest`.\n";
    t["getwalletstatus"] = "Returns wallet status information.\n";
    t["listaddresses"] =
        "Lists the addresses managed by this wallet by source.\n\nSources include:\n- Addresses generated from "
        "randomness by a legacy `dravod` wallet.\n- Velmont addresses generated from the legacy `dravod` HD seed.\n- "
        "Imported watchonly transparent addresses.\n- Shielded addresses tracked using imported viewing keys.\n- "
        "Addresses derived from mnemonic seed phrases.\n\nIn the case that a source does not have addresses for a value "
        "pool, the key\nassociated with that pool will be absent.\n\nREMINDER: It is recommended that you back up your "
        "wallet files regularly. If you\nhave not imported externally-produced keys, it only necessary to have backed "
        "up\nthe wallet's key storage file.\n";
    // The parameters are explained in prose here, with no "# Arguments" list. The three rows for
    // this method in kMethodParamTexts are therefore not part of its help and are reached only
    // through parameter_description and descriptor_description.
    t["z_getaddressforaccount"] =
        "For the given account, derives a Unified Address in accordance with the remaining\narguments:\n\n- If no list "
        "of receiver types is given (or the empty list `[]`), the best and\n  second-best shielded receiver types, along "
        "with the \"p2pkh\" (i.e. transparent)\n  receiver type, will be used.\n- If no diversifier index is given, "
        "then:\n  - If a transparent receiver would be included (either because no list of\n    receiver types is given, "
        "or the provided list includes \"p2pkh\"), the next\n    unused index (that is valid for the list of receiver "
        "types) will be selected.\n  - If only shielded receivers would be included (because a list of receiver "
        "types\n    is given that does not include \"p2pkh\"), a time-based index will be selected.\n\nThe account "
        "parameter must be a UUID or account number that was previously\ngenerated by a call to the `z_getnewaccount` "
        "RPC method. The legacy account number\nis only supported for wallets containing a single seed phrase.\n\nOnce "
        "a Unified Address has been derived at a specific diversifier index,\nre-deriving it (via a subsequent call to "
        "`z_getaddressforaccount` with the same\naccount and index) will produce the same address with the same list "
        "of receiver\ntypes. An error will be returned if a different list of receiver types is\nrequested, including "
        "when the empty list `[]` is provided (if the default receiver\ntypes don't match).\n";
    // The argument line repeats the shared `unified_address` description as literal text, so a
    // change of wording has to be made in both places to keep them alike.
    t["z_listunifiedreceivers"] =
        "Returns a record of the individual receivers contained within the provided UA,\nkeyed by receiver type. The UA "
        "may not have receivers for some receiver types,\nin which case those keys will be absent.\n\nTransactions that "
        "send funds to any of the receivers returned by this RPC\nmethod will be detected by the wallet as having been "
        "sent to the unified\naddress.\n\n# Arguments\n- `unified_address` (string, required) The unified address to "
        "inspect.\n";
    // Written out because it states defaults such as default="whenkeyisnew" and default=0, which
    // build_text has no means of printing.
    t["z_importkey"] =
        "Imports a spending key into the wallet.\n\nOnly Velmont extended spending keys are supported.\n\n# Arguments\n- "
        "`key` (string, required) The spending key (only Velmont extended spending keys are supported).\n- `rescan` "
        "(string, optional, default=\"whenkeyisnew\") Whether to rescan the chain: \"yes\", \"no\" or "
        "\"whenkeyisnew\".\n- `startHeight` (numeric, optional, default=0) Block height from which to begin the rescan "
        "(default is 0). Only used when rescan is \"yes\" or \"whenkeyisnew\" (for a new key).\n";
    t["getwalletinfo"] = "Returns wallet state information.\n";
    t["rpc.discover"] = "Returns an OpenRPC schema as a description of this service.\n";
    // This text sends the reader to `walletpassphrase`, whose purpose row describes the opposite
    // step. If what has to be unlocked changes, both need to be updated.
    t["walletlock"] =
        "Removes the wallet encryption key from memory, locking the wallet.\n\nAfter calling this method, you will "
        "need to call `walletpassphrase` again before\nbeing able to call any methods which require the wallet to be "
        "unlocked.\n";
    // The balance and listing methods' descriptions, as their literal texts.
    t["z_getbalances"] =
        "Returns the balances available for each independent spending authority held by the\nwallet, and optionally the balances and received amounts associated with imported\nwatch-only addresses and viewing keys.\n\nThis includes funds held by each HD-derived Unified Account in the wallet,\nspending keys imported with `z_importkey`, and (if enabled) the legacy transparent\npool of funds.\n\n# Arguments\n\n- `minconf` (numeric, optional, default=1) Only include unspent outputs in\n  transactions confirmed at least this many times.\n";
    // The names in the last line, 'importaddress' and 'z_importviewingkey', are plain words to
    // this code. Nothing checks that a method mentioned inside a text exists in the table, so
    // renaming a method means searching these literals as well.
    t["z_gettotalbalance"] =
        "Returns the total value of funds stored in the node's wallet.\n\nTODO: Currently watchonly addresses cannot be omitted; `include_watchonly` must be\nset to true.\n\n# Arguments\n\n- `minconf` (numeric, optional, default=1) Only include private and transparent\n  transactions confirmed at least this many times.\n- `include_watchonly` (bool, optional, default=false) Also include balance in\n  watchonly addresses (see 'importaddress' and 'z_importviewingkey').\n";
    // The paragraph on `as_of_height` appears again, word for word, in z_listunspent below, so the
    // two should be edited together. Both contain curly quotation marks, and the PCDT texts have a
    // long dash, so this source has to be saved and compiled as UTF-8 for those characters to
    // arrive intact in the JSON answer.
    t["z_getnotescount"] =
        "Returns the number of notes available in the wallet for each shielded value pool.\n\n# Arguments\n- `minconf`: Only include notes in transactions confirmed at least this many times\n  (default = 1). Must be at least 1 when `as_of_height` is provided.\n- `as_of_height`: Execute the query as if it were run when the blockchain was at the height\n  specified by this argument. The default is to use the entire blockchain that the node is\n  aware of. -1 can be used as in other RPC calls to indicate the current height (including\n  the mempool), but this does not support negative values in general. A “future” height will\n  fall back to the current height.\n";
    t["z_getbalanceforaccount"] =
        "Returns the account's spendable balance for each value pool (\"transparent\",\n\"velmont\", and \"tesmara\").\n\nPools for which the balance is zero are not shown.\n\n# Arguments\n\n- `account` (string or numeric, required) Either the UUID or the DRP 32 account\n  index of the account, as returned by `z_getnewaccount`.\n- `minconf` (numeric, optional, default=1) Only include outputs in transactions\n  confirmed at least this many times.\n";
    // The argument lines here give neither a type nor "required" or "optional"; they explain
    // instead what happens when each argument is left out. Replacing this with a generated text
    // would lose those rules, for example that a missing `start_height` falls back to an account
    // birthday height.
    t["z_listtransactions"] =
        "Returns a list of the wallet's transactions, optionally filtered by account and block\nrange.\n\n# Arguments\n- `account_uuid`: The UUID of the wallet account. If omitted, return transactions for all\n  accounts in the wallet.\n- `start_height`: The inclusive lower bound of block heights for which transactions mined\n  in those blocks should be returned. If omitted, the start height will default to the\n  account birthday height if an account UUID is specified, or the minimum birthday\n  height among accounts in the wallet if no account is specified.\n- `end_height`: The exclusive upper bound of block heights for which transactions mined\n  in those blocks should be returned. If omitted, return all transactions mined or created\n  above the start height.\n- `offset`: An optional number of transactions to skip over before a page of results is\n  returned. Defaults to zero.\n- `limit`: An optional upper bound on the number of results that should be returned in a\n  page.\n\nWARNING: This is currently an experimental feature; arguments and result data may change at\nany time.\n";
    t["z_listunspent"] =
        "Returns an array of unspent shielded notes with between minconf and maxconf\n(inclusive) confirmations.\n\nResults may be optionally filtered to only include notes sent to specified\naddresses. When `minconf` is 0, unspent notes with zero confirmations are\nreturned, even though they are not immediately spendable.\n\n# Arguments\n- `minconf`: Select outputs with at least this many confirmations (default = 1). Must be at\n  least 1 when `as_of_height` is provided.\n- `maxconf`: Select outputs with at most this many confirmations (default = unlimited).\n- `include_watchonly`: Include notes/utxos for which the wallet does not provide spending\n  capability (default = false).\n- `addresses`: A list of addresses for which to retrieve UTXOs. For shielded addresses that\n  correspond to a unified account, unspent notes belonging to that account are returned\n  irrespective of whether the provided address's diversifier corresponds to the diversifier\n  of the address that received the funds. If this parameter is omitted or empty, all notes\n  are returned, irrespective of account. (default = None)\n- `as_of_height`: Execute the query as if it were run when the blockchain was at the height\n  specified by this argument. The default is to use the entire blockchain that the node is\n  aware of. -1 can be used as in other RPC calls to indicate the current height (including\n  the mempool), but this does not support negative values in general. A “future” height will\n  fall back to the current height.\n";
    // The transaction lookup and PCDT methods' texts, as their descriptions give them.
    t["pcdt_create"] =
        "Creates a PCDT from a transaction proposal.\n\nSelects inputs and computes change for the given recipients, producing a\ncomplete (but unproven and unsigned) PCDT. This is the PCDT-based\nreplacement for `createrawtransaction` and `fundrawtransaction`.\n\nThe result reports the minimum privacy policy the transaction requires,\nwhich `pcdt_sign` will ask the caller to acknowledge. To see what a\ntransaction would reveal before committing to it, create it with the\n`NoPrivacy` policy and inspect the reported requirement.\n\nA PCDT holds a single transaction, so payments that take more than one\nare not supported: a DRP 320 (TEX) recipient must be paid with\n`z_sendmany`, which performs both steps.\n\n# Arguments\n- `from` (string, required) The address, or the account UUID, to send\n  funds from. An address source spends shielded funds (or, for a\n  transparent address, only that address's UTXOs); an account source\n  spends the funds named by `fund_source`.\n- `amounts` (array, required) An array of recipient amounts with fields:\n  - `address` (string, required) Recipient address.\n  - `amount` (numeric, required) Amount in DRV.\n  - `memo` (string, optional) Optional memo for shielded recipients.\n- `minconf` (numeric, optional) Minimum confirmations for inputs.\n- `privacy_policy` (string, optional, default=`\"FullPrivacy\"`) The most\n  the transaction is permitted to reveal, using the same values as\n  `z_sendmany`: `\"FullPrivacy\"`, `\"AllowRevealedAmounts\"`,\n  `\"AllowRevealedRecipients\"`, `\"AllowRevealedSenders\"`,\n  `\"AllowFullyTransparent\"`, `\"AllowLinkingAccountAddresses\"`, or\n  `\"NoPrivacy\"` (see `z_sendmany` for what each permits). A proposal\n  that would reveal more than this is rejected; the minimum it actually\n  requires is reported back as `privacy_policy`.\n- `fund_source` (string or array, optional) Where funds may be drawn\n  from, when `from` is an account UUID: `\"tesmara\"`, `\"velmont\"`,\n  `\"any_transparent\"`, or an array of transparent address strings.\n  Defaults to any shielded pool. Each source is isolating: a source that\n  cannot cover the payment fails rather than drawing on other funds.\n";
    t["pcdt_inspect"] =
        "Decodes a PCDT and describes what it commits to.\n\nReports the transaction's transparent inputs and outputs, its shielded\nbundles (with the recipient and value data its creator recorded), the\nimplied fee, the privacy policy recorded by `pcdt_create`, and the\nproof/signature status of each bundle. Use this to review a PCDT before\nsigning it — particularly one that has passed through other parties.\n\nEverything reported is read from the PCDT as recorded by its creator;\nnothing is cryptographically verified until `pcdt_extract`. Shielded\noutput details are creator-side metadata and may have been redacted.\n\n# Arguments\n- `pcdt` (string, required) The base64-encoded PCDT to inspect.\n";
    t["pcdt_prove"] =
        "Adds the zero-knowledge proofs required by a PCDT.\n\nCreates the Velmont, Tesmara, and/or Harvenel proofs for the PCDT's\nshielded components. This must be done before the transaction can be\nextracted.\n\nThe first call for each circuit version generates and caches the proving\nkey, which can take tens of seconds and may exceed the RPC timeout; the\nwork completes in the background and a retry reuses the cached key. When\nthe RPC server starts, the keys for the current consensus branch are\nwarmed in the background, so in steady state this cost is paid before\nthe first call arrives.\n\n# Arguments\n- `pcdt` (string, required) The base64-encoded PCDT to add proofs to.\n";
    // The help shows this sentence about `pcdts`, while parameter_description returns the
    // differently worded row from kMethodParamTexts.
    t["pcdt_combine"] =
        "Combines multiple PCDTs (for the same transaction) into one.\n\nThis applies the Combiner role, merging the per-party contributions\n(proofs and signatures produced in parallel) into a single PCDT.\n\n# Arguments\n- `pcdts` (array, required) The base64-encoded PCDTs to combine.\n";
    t["pcdt_extract"] =
        "Extracts the final, network-ready transaction from a completed PCDT.\n\nFinalizes the transparent spends and verifies the shielded proofs and\nsignatures before returning the hex-encoded transaction. Fails if the\nPCDT is not fully proven and signed. Transparent script signatures are\nnot executed here; an invalid one surfaces at broadcast.\n\nIf this wallet created the PCDT, the transaction is also recorded in the\nwallet database so its inputs are tracked as pending-spent.\n\n# Arguments\n- `pcdt` (string, required) The base64-encoded PCDT to extract from.\n";
    // The rule about `blockhash` stands in a note ahead of the arguments because it changes where
    // the search takes place. The parameter's shared description is too short to tell the reader
    // that a transaction in another block, or in the mempool, will then not be found.
    t["getrawtransaction"] =
        "Returns the raw transaction data for the given transaction ID.\n\nNOTE: If `blockhash` is provided, only that block will be searched, and if the\ntransaction is in the mempool or other blocks, or if the node backing this wallet\ndoes not have the given block available, the transaction will not be found.\n\n# Arguments\n- `txid` (string, required) The transaction ID.\n- `verbose` (numeric, optional, default=0) If 0, return a string of hex-encoded\n  data. If non-zero, return a JSON object with information about `txid`.\n- `blockhash` (string, optional) The block in which to look for the transaction.\n";
    t["decoderawtransaction"] =
        "Return a JSON object representing the serialized, hex-encoded transaction.\n\n# Arguments\n- `hexstring` (string, required) The transaction hex string.\n";
    return t;
  }();
  return table;
}

}  // namespace

// Gives the parameter wording for a method's descriptor, which equals the help wording in every
// case but one. For `account_uuid` of z_getaccount it returns "The UUID of the account.", where
// parameter_description would find the shared "The UUID of the wallet account." build_text calls
// parameter_description directly, so this exception does not leak into the help. The views
// returned point at string literals or at the constant tables and stay valid for the whole run.
std::string_view descriptor_description(std::string_view method, std::string_view param) {
  // The help text of z_getaccount names the wallet account; its descriptor keeps its own shorter text.
  if (method == "z_getaccount" && param == "account_uuid") return "The UUID of the account.";
  return parameter_description(method, param);
}

// Finds the description of one parameter, trying the method's own rows first and the shared rows
// second. For `fee`, z_sendmany gets "If set, it must be null.", while a method without its own
// row gets "Must be null: the fee is always computed by the wallet." An unknown name is not an
// error: the result is an empty view, and the caller decides what to do with it. Both searches are
// linear over small constant tables.
std::string_view parameter_description(std::string_view method, std::string_view param) {
  // This loop must come before the shared one. In the other order a name such as `minconf`, which
  // is in both tables, would always get the general sentence.
  for (const auto& t : kMethodParamTexts)
    if (t.method == method && t.param == param) return t.text;
  for (const auto& [name, text] : kParamTexts)
    if (name == param) return text;
  return {};
}

// Returns a method's text without its name in front. An empty view means the name is unknown,
// which cannot be confused with a known method, because each stored text has at least its closing
// newline. No network is considered here, so `stop` is found on every network; a caller that must
// hide it has to do so itself or use help_text. The view points into the static table, so it need
// not be copied to stay valid.
std::string_view method_help(std::string_view method) {
  const auto& t = help_table();
  auto it = t.find(method);
  return it == t.end() ? std::string_view() : std::string_view(it->second);
}

// Produces the complete answer of the `help` command. With a command it returns the name, an empty
// line and the text: for `getwalletinfo` that is "getwalletinfo\n\nReturns wallet state
// information.\n". Without one it returns the names only, one per line. An unknown command is also
// answered with ordinary text, not an error. A command that is present but empty is looked up like
// any other name and does not produce the list.
std::string help_text(bool regtest, std::optional<std::string_view> command) {
  const auto& t = help_table();
  if (command) {
    auto it = t.find(*command);
    // On a network other than Regtest, asking for `stop` gives the same "help: unknown command:
    // stop" as a name that does not exist. This condition and the one in the listing loop below
    // express the same rule and have to change together, or a command would be listed but not
    // explained, or the reverse.
    if (it == t.end() || (*command == "stop" && !regtest)) return "help: unknown command: " + std::string(*command) + "\n";
    return it->first + "\n\n" + it->second;
  }
  std::string out;
  for (const auto& [name, text] : t)  // the map keeps ascending byte order
    if (name != "stop" || regtest) out += name + "\n";
  return out;
}

// Registers the handler for `help` in the given method set and passes the outcome of the
// registration back to the caller. The declaration is dereferenced without a test, so one named
// "help" must exist before this is called. The handler captures `db` by value: it runs later, when
// the reference passed in here may no longer be valid.
platform::Status<MethodRegistrationError> add_help_method(MethodSet& wallet_rpc, const database::Database& db) {
  return wallet_rpc.add(*find_declaration("help"), [db](BoundParams& p) -> OperationResult {
    // The network kind comes with the call's connection; a pool that gives none answers as for any method.
    auto conn = database::get_connection(db);
    // The connection is requested before the argument is read, so even a plain request for the
    // list is answered with an internal error when no connection can be had. Without it the
    // network kind would be unknown, and with it whether `stop` may be shown.
    if (!conn) return platform::err(platform::jsonrpc::ErrorObject::of(platform::jsonrpc::error_code::kInternalError));
    const bool regtest = (*conn)->network().kind() == dravo_protocol::WalletNetwork::Kind::Regtest;
    // Position 0 is the optional `command` parameter. The local variable owns the string that
    // help_text views in the next statement, so it has to outlive that call; the returned text is
    // a string of its own and keeps no reference to it.
    const auto command = p.take<std::string>(0);
    // An absent argument becomes std::nullopt, which selects the list. The optional type is
    // spelled out because the two branches of the conditional need a common type, which a
    // std::string and std::nullopt do not have.
    return OperationResult(platform::json::json_string(
        help_text(regtest, command ? std::optional<std::string_view>(*command) : std::nullopt)));
  });
}

}  // namespace kirrow_core::json_rpc
