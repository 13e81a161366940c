// The OpenRPC document of rpc.discover: every method with descriptors that match its declaration, every
// reference resolved, the component names of types that share a name, the record schemas' forms, signed
// amounts without a minimum, and a served subset that lists only its methods and what they reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "kirrow_core/config/openrpc.hpp"
#include "platform/jsonrpc/schema.hpp"
#include "kirrow_core/database/database.hpp"
#include "kirrow_core/json_rpc/methods.hpp"
#include "method_summaries.hpp"

namespace kirrow_core::json_rpc {
namespace discovery_test {

using namespace platform::json;

// Serializes a value so that a test can compare a whole subtree with one literal. The comparison
// is textual, so member order counts: z_gettotalbalance's parameter schema is expected as type,
// format, minimum, while the valueDrib property inside a component is expected as format, minimum,
// type.
std::string text_of(const JsonValue& v) {
  JsonWriter w;
  w.value(v);
  // take() is called on an rvalue, so the writer gives up its text and must not be used
  // afterwards.
  return std::move(w).take();
}

// The document as a client reads it: written out and parsed again.
JsonValue read_back(const JsonValue& doc) {
  // EXPECT rather than ASSERT, because a fatal gtest assertion can only return from a void
  // function. After a parse failure the test goes on with a default JsonValue, so the first
  // failure reported is the one to read.
  auto parsed = parse_json(text_of(doc));
  EXPECT_TRUE(parsed.ok());
  return parsed.ok() ? std::move(parsed).value() : JsonValue();
}

using method_summaries::collect_refs;

// A regtest pool whose every connection is a database of its own in memory: help reads only its network.
database::Database regtest_memory_pool() {
  // The last argument keeps the pool to one connection. Since each connection to ":memory:" is its
  // own database, nothing written through one pool can be seen through another.
  return database::build_pool(":memory:", dravo_protocol::WalletNetwork::regtest({}), 1);
}

// Searches the methods array in order and returns a reference into the document, so the document
// must outlive the result. Callers keep it in a local named doc for that reason.
const JsonValue& method_named(const JsonValue& doc, std::string_view name) {
  // Static, because the function returns a reference: the fallback for an unknown name has to
  // survive the return.
  static const JsonValue none;
  for (const auto& m : doc.find("methods")->array)
    if (m.find("name")->string == name) return m;
  // Marks the test as failed without stopping it, so the caller carries on with the empty value
  // and may report further failures that follow from this one.
  ADD_FAILURE() << "no method " << name;
  return none;
}

// Gives the raw reference text of a method's result, still percent-encoded as it stands in the
// document. A result whose schema is written inline has no "$ref" and gives an empty string, so a
// comparison with an expected component fails with a readable message instead of following a null
// pointer. The method must have a result with a schema.
std::string result_ref(const JsonValue& doc, std::string_view method) {
  const JsonValue* ref = method_named(doc, method).find("result")->find("schema")->find("$ref");
  return ref ? ref->string : std::string();
}

// Checks the document in two passes. The first sets each method beside its MethodDecl, found by
// name, and compares the parameters position by position. The second gathers the references and
// compares them with the component table in both directions. The fatal assertions guard pointers
// and indexes that later lines use, so one failing there ends the whole test, not just the current
// method.
TEST(RpcDiscovery, EveryMethodWithDescriptorsFromItsDeclaration) {
  const JsonValue doc = read_back(discovery_document());
  ASSERT_EQ(doc.kind, JsonValue::Kind::Object);
  const auto& methods = doc.find("methods")->array;
  // The count is fixed before the loop because the loop uses the same index on
  // kDiscoveryMethodOrder. Adding or removing a method means changing this number together with
  // that table.
  ASSERT_EQ(methods.size(), 45u);
  for (std::size_t i = 0; i < methods.size(); ++i)
    EXPECT_EQ(methods[i].find("name")->string, config::kDiscoveryMethodOrder[i]) << "position " << i;
  // Kept for the second half of the test, where references are looked up in it and its members are
  // walked.
  const JsonValue* schemas = doc.find("components")->find("schemas");
  ASSERT_NE(schemas, nullptr);

  for (const auto& m : methods) {
    const std::string name = m.find("name")->string;
    // Adds the method name to each failure reported in this iteration, which is why most checks
    // below don't print it themselves.
    SCOPED_TRACE(name);
    // The lookup goes by the name in the document, so a method listed there without a declaration
    // stops the test here instead of being compared with nothing.
    const MethodDecl* decl = find_declaration(name);
    ASSERT_NE(decl, nullptr);
    EXPECT_FALSE(m.find("summary")->string.empty());
    // rfind with start position 0 can match only at the very beginning, so this is a prefix test:
    // a description "Stops it.\nMore" with the summary "Stops it." gives 0, and a summary found
    // only further on gives npos. An empty summary would match as well, which is why the line
    // before rules it out.
    EXPECT_EQ(m.find("description")->string.rfind(m.find("summary")->string, 0), 0u);
    const auto& params = m.find("params")->array;
    // Equal sizes make it valid to index both lists with one counter below. They also mean that
    // the parameters must come in the order of the declaration, since they are compared by
    // position and not looked up by name.
    ASSERT_EQ(params.size(), decl->params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
      const JsonValue& p = params[i];
      EXPECT_EQ(p.find("name")->string, decl->params[i].name);
      EXPECT_FALSE(p.find("description")->string.empty()) << decl->params[i].name;
      EXPECT_EQ(p.find("description")->string.rfind(p.find("summary")->string, 0), 0u);
      // A parameter's summary has to fit on one line, while its description may go on over
      // several, as the prefix check above allows.
      EXPECT_EQ(p.find("summary")->string.find('\n'), std::string::npos);
      // "required" only as true, for required parameters; never "deprecated".
      EXPECT_EQ(p.find("required") != nullptr, !decl->params[i].optional) << decl->params[i].name;
      // The check above compares only whether the member is there. This one looks at its value, so
      // a "required" of false fails too.
      if (const JsonValue* r = p.find("required")) {
        EXPECT_TRUE(r->boolean);
      }
      EXPECT_EQ(p.find("deprecated"), nullptr);
      ASSERT_NE(p.find("schema"), nullptr);
      // Searching the serialized schema finds a null type at any depth, whether it stands in a
      // type list such as ["string","null"] or in an anyOf choice.
      const std::string schema = text_of(*p.find("schema"));
      // An optional parameter is described by the value it carries, not as nullable.
      EXPECT_EQ(schema.find("\"null\""), std::string::npos) << decl->params[i].name << ": " << schema;
      // The declaration's list flag is checked in one direction only: a list parameter must have
      // the type "array", but a parameter without the flag is not checked for being something
      // else.
      if (decl->params[i].list) {
        EXPECT_EQ(p.find("schema")->find("type")->string, "array") << schema;
      }
    }
    const JsonValue* result = m.find("result");
    ASSERT_NE(result, nullptr);
    // The result's name is built from the method's, so z_getaccount has to answer with
    // z_getaccount_result.
    EXPECT_EQ(result->find("name")->string, name + "_result");
    EXPECT_EQ(result->find("required"), nullptr);
    EXPECT_FALSE(result->find("description")->string.empty());
    ASSERT_NE(result->find("schema"), nullptr);
  }

  // Every reference, in the methods and inside the components, names a defined component, and every
  // component is reached.
  std::vector<std::string> refs;
  // Collects from the whole document and not only from the methods, so a component that is
  // referred to by nothing but another component still counts as used below.
  collect_refs(doc, refs);
  std::set<std::string> used;
  for (const auto& r : refs) {
    // The reference has to be turned back into a component name before the lookup. rpc.discover's
    // result, for instance, refers to "OpenRPC%20Schema", while the component is stored as
    // "OpenRPC Schema", so looking up the raw tail of the reference would miss it.
    const auto name = platform::jsonrpc::definition_name(r);
    // Fatal, because the optional is dereferenced on the next line. A reference that doesn't have
    // the form of a component reference ends the test here.
    ASSERT_TRUE(name) << r;
    const std::string component = *name;
    EXPECT_NE(schemas->find(component), nullptr) << r;
    used.insert(component);
  }
  // The opposite direction: the loop above shows that what is referred to exists, this one that
  // what exists is referred to. A component whose schema is still JSON null was named but never
  // filled in.
  for (const auto& [component, schema] : schemas->object) {
    EXPECT_TRUE(used.count(component)) << component << " is reached by no method";
    EXPECT_NE(schema.kind, JsonValue::Kind::Null) << component << " kept its placeholder";
  }
}

// Pins which component each listed method answers with, numeric suffixes included, so a change
// that renumbers the components shows up here under the method it touches. Two methods may share a
// component: z_getoperationresult and z_getoperationstatus both answer ResultType2. The rest of
// the test looks at the content of selected components.
TEST(RpcDiscovery, ComponentNamesOfTypesThatShareAName) {
  const JsonValue doc = read_back(discovery_document());
  const std::string refs = "#/components/schemas/";
  // The second column is the tail of the reference as written in the document, which is why the
  // space in "OpenRPC Schema" appears as %20 here.
  const std::pair<std::string_view, std::string_view> results[] = {
      {"z_getaccount", "Account4"},          {"help", "ResultType18"},
      {"walletpassphrase", "ResultType20"},  {"z_getoperationresult", "ResultType2"},
      {"z_getoperationstatus", "ResultType2"}, {"z_listoperationids", "ResultType3"},
      {"z_getnewaccount", "Account2"},       {"z_recoveraccounts", "Accounts"},
      {"z_listunifiedreceivers", "ListUnifiedReceivers"}, {"z_getaddressforaccount", "Address"},
      {"signmessage", "ResultType"},         {"listaddresses", "ResultType4"},
      {"verifymessage", "ResultType5"},      {"z_listunspent", "ResultType8"},
      {"z_listaccounts", "ResultType10"},    {"stop", "ResultType11"},
      {"walletlock", "ResultType12"},        {"getrawtransaction", "ResultType14"},
      {"z_exportkey", "ResultType16"},       {"z_converttex", "ResultType17"},
      {"z_listtransactions", "ResultType19"}, {"z_viewtransaction", "Transaction2"},
      {"getwalletinfo", "GetWalletInfo"},    {"getwalletstatus", "GetWalletStatus"},
      {"z_sendmany", "OperationId"},         {"rpc.discover", "OpenRPC%20Schema"},
      {"z_sendfromaccount", "SendResult"},
  };
  for (const auto& [method, component] : results) EXPECT_EQ(result_ref(doc, method), refs + std::string(component)) << method;

  const JsonValue& schemas = *doc.find("components")->find("schemas");
  // Takes the plain component name, not the percent-encoded one, and dereferences the lookup
  // directly, so the component must exist.
  auto schema = [&](std::string_view name) { return text_of(*schemas.find(name)); };
  // Equal content, distinct types: both wrappers are kept.
  EXPECT_EQ(schema("ResultType12"), R"({"description":"Empty result indicating success.","type":"null"})");
  // Compared with each other instead of with a second literal: walletpassphrase and walletlock
  // must describe their empty results in exactly the same words, though under two names.
  EXPECT_EQ(schema("ResultType20"), schema("ResultType12"));
  // The array wrapper is a component, and its element type is a second one that it refers to.
  EXPECT_EQ(schema("ResultType2"),
            R"({"description":"The relevant operations.","items":{"$ref":"#/components/schemas/OperationStatus"},"type":"array"})");
  EXPECT_EQ(schema("ResultType18"), R"({"description":"The help response.","type":"string"})");
  // getrawtransaction answers hex or the record: both choices described, the wrapper named after the method.
  EXPECT_EQ(schema("ResultType14"),
            R"({"anyOf":[{"description":"The serialized, hex-encoded data for `txid`.","title":"Concise","type":"string"},)"
            R"({"$ref":"#/components/schemas/Transaction","description":"An object describing the transaction in detail.",)"
            R"("title":"Verbose"}],"description":"The `getrawtransaction` response."})");
  // z_getaccount's addresses are z_listaccounts' address record.
  EXPECT_NE(schema("Account4").find(R"("addresses":{"description":"The addresses known to the wallet for this account.","items":{"$ref":"#/components/schemas/Address2"})"),
            std::string::npos)
      << schema("Account4");
  // All-optional records have no "required"; nullable fields may still be required.
  EXPECT_EQ(schemas.find("Address2")->find("required"), nullptr);
  EXPECT_EQ(schemas.find("ListUnifiedReceivers")->find("required"), nullptr);
  // The array is compared as text, so the order of the field names is checked along with the names
  // themselves.
  EXPECT_EQ(text_of(*schemas.find("GetWalletInfo")->find("required")),
            R"(["walletversion","balance","unconfirmed_balance","immature_balance","shielded_balance",)"
            R"("shielded_unconfirmed_balance","txcount","keypoololdest","keypoolsize"])");
  EXPECT_EQ(text_of(*schemas.find("AddressSource")->find("required")),
            R"(["source"])");
  // An optional record value is a choice with null, its description beside it.
  EXPECT_EQ(text_of(*schemas.find("GetWalletStatus")->find("properties")->find("wallet_tip")->find("anyOf")),
            R"([{"$ref":"#/components/schemas/ChainTip"},{"type":"null"}])");
  // An optional string puts null into its type list. The wallet_tip value above can't do so,
  // because it is a reference and has no type list of its own, hence the anyOf there.
  EXPECT_EQ(text_of(*schemas.find("Account")->find("properties")->find("name")->find("type")), R"(["string","null"])");
  // A record reached only through another one is still a component of its own.
  EXPECT_NE(schemas.find("Progress"), nullptr);
  // z_shieldcoinbase's fee takes any value.
  EXPECT_EQ(text_of(*method_named(doc, "z_shieldcoinbase").find("params")->array.at(2).find("schema")), "true");
  // An unsigned parameter carries its width as "format" and its lower bound as "minimum". This
  // schema stands inline in the method and not among the components, and its members are expected
  // in a different order from those of the components.
  EXPECT_EQ(text_of(*method_named(doc, "z_gettotalbalance").find("params")->array.at(0).find("schema")),
            R"({"type":"integer","format":"uint32","minimum":0})");
}

// Looks at both sides of the rule: amounts that may fall below zero must have no "minimum", and
// those that can't must have one of 0. Leaving out the second half would let a document without a
// single minimum pass.
TEST(RpcDiscovery, SignedAmountsHaveNoMinimum) {
  const JsonValue doc = read_back(discovery_document());
  const JsonValue& schemas = *doc.find("components")->find("schemas");
  // Changes of a balance and net value balances may be negative.
  const std::pair<std::string_view, std::string_view> signed_amounts[] = {
      {"AccountEffect", "delta"}, {"Transaction", "valueBalance"}};
  for (const auto& [record, property] : signed_amounts) {
    // Only the property is checked for null before use. The record and its "properties" are
    // followed directly, so the names in the table must be those of object components.
    const JsonValue* p = schemas.find(record)->find("properties")->find(property);
    ASSERT_NE(p, nullptr) << record << "." << property;
    EXPECT_EQ(p->find("minimum"), nullptr) << record << "." << property << ": " << text_of(*p);
    // A schema that had lost its content would also have no minimum, so the type is checked as
    // well. The search is for the quoted word anywhere in the text, which accepts both a plain
    // type and a list with null.
    EXPECT_NE(text_of(*p).find("\"number\""), std::string::npos);
  }
  // Amounts that cannot be negative keep theirs.
  EXPECT_EQ(schemas.find("GetWalletInfo")->find("properties")->find("balance")->find("minimum")->uint, 0u);
  // The fee may be null and still has a minimum. The two don't conflict, because in JSON Schema
  // "minimum" applies to numbers only and a null passes it.
  EXPECT_EQ(text_of(*schemas.find("Transaction2")->find("properties")->find("fee")->find("type")), R"(["number","null"])");
  EXPECT_EQ(schemas.find("Transaction2")->find("properties")->find("fee")->find("minimum")->uint, 0u);
  const JsonValue* amount =
      schemas.find("AmountParameter")->find("properties")->find("amount");
  EXPECT_EQ(amount->find("minimum")->uint, 0u);
}

// Covers the balance methods' result components and then the records they are built from. Most
// checks are on the "required" lists, since those tell a client which members it can count on: a
// record whose members are all optional has no "required" member at all, not an empty list.
TEST(RpcDiscovery, BalanceAndListingRecords) {
  const JsonValue doc = read_back(discovery_document());
  const JsonValue& schemas = *doc.find("components")->find("schemas");
  const std::string refs = "#/components/schemas/";
  const std::pair<std::string_view, std::string_view> results[] = {
      {"z_getbalances", "Balances"}, {"z_gettotalbalance", "TotalBalance"}, {"z_getnotescount", "GetNotesCount"},
      {"z_getbalanceforaccount", "BalanceForAccount"}};
  for (const auto& [method, component] : results) EXPECT_EQ(result_ref(doc, method), refs + std::string(component)) << method;
  // A Value is an object of one required member; optional pool balances refer to it through null.
  EXPECT_EQ(text_of(*schemas.find("Value")),
            R"({"properties":{"valueDrib":{"description":"The balance in dribs.","format":"uint64","minimum":0,"type":"integer"}},"required":["valueDrib"],"type":"object"})");
  // Only spendable is promised here, so a client has to allow for the other members being absent.
  EXPECT_EQ(text_of(*schemas.find("Balance")->find("required")), R"(["spendable"])");
  // The reference is to PoolBalance and not to the Value record checked above. The choice with
  // null lets a pool be reported as having no balance.
  EXPECT_EQ(text_of(*schemas.find("Pools")->find("properties")->find("velmont")->find("anyOf")),
            R"([{"$ref":"#/components/schemas/PoolBalance"},{"type":"null"}])");
  EXPECT_EQ(schemas.find("Pools")->find("required"), nullptr);
  // A list left out of the JSON when empty is not required.
  EXPECT_EQ(text_of(*schemas.find("AccountBalance")->find("required")), R"(["account_uuid","total"])");
  EXPECT_EQ(schemas.find("Balances")->find("required"), nullptr);
  // ResultType19 is the component that z_listtransactions answers with. Its elements are
  // references to WalletTx and are not written inline.
  EXPECT_EQ(text_of(*schemas.find("ResultType19")->find("items")), R"({"$ref":"#/components/schemas/WalletTx"})");
  // The delta of a transaction is negative when the account lost funds by it, so a minimum of 0
  // here would declare valid answers wrong.
  EXPECT_EQ(schemas.find("WalletTx")->find("properties")->find("account_balance_delta")->find("minimum"), nullptr);
  // Both value and valueDrib are required, so the amount is present in either form for each
  // output.
  EXPECT_EQ(text_of(*schemas.find("UnspentOutput")->find("required")),
            R"(["txid","pool","outindex","confirmations","is_watch_only","account_uuid","walletInternal","value","valueDrib"])");
}

// The PCDT methods' results are records with their members, in the order the methods write them.
TEST(RpcDiscovery, PcdtResultRecords) {
  const JsonValue doc = read_back(discovery_document());
  const JsonValue& schemas = *doc.find("components")->find("schemas");
  // The views refer to string literals, which live as long as the program, so the cases can be
  // kept and copied freely.
  struct Case {
    std::string_view method, component, description, required;
  };
  // The last column is the JSON text of the "required" array. The expected order is therefore part
  // of the check, and adding a member to a result record means adding it here at the same
  // position.
  const Case cases[] = {
      {"pcdt_create", "CreateResult", "Result of creating a PCDT.", R"(["pcdt","privacy_policy"])"},
      {"pcdt_prove", "ProveResult", "Result of proving a PCDT.",
       R"(["pcdt","velmont_proven","tesmara_proven","harvenel_proven"])"},
      {"pcdt_sign", "SignResult", "Result of signing a PCDT.",
       R"(["pcdt","transparent_signed","velmont_signed","tesmara_signed","harvenel_signed","unsigned_transparent",)"
       R"("unsigned_velmont","unsigned_tesmara","unsigned_harvenel"])"},
      {"pcdt_combine", "CombineResult", "Result containing the combined PCDT.", R"(["pcdt"])"},
      {"pcdt_extract", "ExtractResult", "Result containing the extracted transaction.", R"(["hex","txid","stored"])"},
  };
  // Goes from the method to its result descriptor, then to the component the result refers to, and
  // finally to that component's "required" list. The description compared is the one on the
  // result, not the one inside the component.
  for (const auto& c : cases) {
    const JsonValue& result = *method_named(doc, c.method).find("result");
    EXPECT_EQ(result.find("name")->string, std::string(c.method) + "_result");
    EXPECT_EQ(result.find("description")->string, c.description) << c.method;
    EXPECT_EQ(result_ref(doc, c.method), "#/components/schemas/" + std::string(c.component)) << c.method;
    const JsonValue* schema = schemas.find(std::string(c.component));
    ASSERT_NE(schema, nullptr) << c.component;
    EXPECT_EQ(text_of(*schema->find("required")), c.required) << c.method;
  }
  EXPECT_EQ(schemas.find("ProveResult")->find("properties")->find("harvenel_proven")->find("description")->string,
            "Whether the Harvenel proof was created.");
  // Only the beginning is compared, up to the first words after the blank line, so the later text
  // may change without touching this test.
  EXPECT_TRUE(schemas.find("ExtractResult")->find("properties")->find("stored")->find("description")->string.starts_with(
      "Whether the wallet recorded the transaction before returning it.\n\n`true` for a PCDT this wallet created"));
}

// Parameters whose description is their method's own, not the text the name shares with other methods.
TEST(RpcDiscovery, SendingAndMessageParameters) {
  const JsonValue doc = read_back(discovery_document());
  struct Case {
    std::string_view method, param, description;
  };
  // Several names occur with more than one text, which is what the table is about. For example,
  // minconf is a condition on the funds used in z_sendmany, but a filter on the outputs listed in
  // z_listunspent. The descriptions are compared in full, so even a missing full stop matters, as
  // in decoderawtransaction's hexstring.
  const Case cases[] = {
      {"z_sendmany", "fromaddress", "The transparent or shielded address to send the funds from."},
      {"z_sendmany", "minconf", "Only use funds confirmed at least this many times."},
      {"z_sendmany", "fee", "If set, it must be null."},
      {"z_sendfromaccount", "account", "The UUID of the account to send the funds from."},
      {"z_sendfromaccount", "recipients", "An array of JSON objects representing the amounts to send."},
      {"signmessage", "message", "The message to create a signature of."},
      {"verifymessage", "message", "The message that was signed."},
      {"verifymessage", "signature", "The signature provided by the signer in base64 encoding."},
      {"z_getaddressforaccount", "account", "Either the UUID or DRP 32 account index of the account to derive from."},
      {"z_getaddressforaccount", "receiver_types", "Receiver types to include in the derived address."},
      {"z_getaddressforaccount", "diversifier_index", "A specific diversifier index to derive at."},
      {"z_recoveraccounts", "accounts", "An array of JSON objects representing the accounts to recover."},
      {"z_viewtransaction", "txid", "The ID of the transaction to view."},
      {"decoderawtransaction", "hexstring", "The transaction hex string"},
      {"decodescript", "hexstring", "The hex-encoded script."},
      {"validateaddress", "address", "The transparent address to validate."},
      // The descriptor's text, not the one its help text shows.
      {"z_getaccount", "account_uuid", "The UUID of the account."},
      // The shared text stays for the methods without one of their own.
      {"z_listunspent", "minconf", "Only include outputs of transactions confirmed at least this many times."},
  };
  // Looks each parameter up by name, so its position in the method doesn't matter here. The
  // pointer found leads into doc, which lives until the end of the test.
  for (const auto& c : cases) {
    // Starts as null so that a renamed or missing parameter is reported with its method by the
    // fatal check after the search.
    const JsonValue* found = nullptr;
    for (const auto& p : method_named(doc, c.method).find("params")->array)
      if (p.find("name")->string == c.param) found = &p;
    ASSERT_NE(found, nullptr) << c.method << " " << c.param;
    EXPECT_EQ(found->find("description")->string, c.description) << c.method << " " << c.param;
  }
}

// Transaction2 is the record that z_viewtransaction answers with, and Transaction is the one for
// getrawtransaction. The two share a name but not a form, so check which one a change is meant for
// before editing the literals.
TEST(RpcDiscovery, ViewedTransactionRecords) {
  const JsonValue doc = read_back(discovery_document());
  const JsonValue& schemas = *doc.find("components")->find("schemas");
  const JsonValue& tx = *schemas.find("Transaction2");
  EXPECT_EQ(tx.find("description")->string, "Detailed information about an in-wallet transaction.");
  EXPECT_EQ(text_of(*tx.find("required")),
            R"(["txid","status","confirmations","version","expiryheight","spends","outputs","accounts"])");
  // The lists and the map are inline; their elements are components.
  EXPECT_EQ(text_of(*tx.find("properties")->find("spends")->find("items")), R"({"$ref":"#/components/schemas/Spend"})");
  EXPECT_EQ(text_of(*tx.find("properties")->find("accounts")->find("additionalProperties")),
            R"({"$ref":"#/components/schemas/AccountEffect"})");
  // txidPrev is required whatever the pool, while the fields that depend on the pool are left out
  // of the list, as tOut is for outputs below.
  EXPECT_EQ(text_of(*schemas.find("Spend")->find("required")), R"(["pool","txidPrev","value","valueDrib"])");
  EXPECT_EQ(text_of(*schemas.find("Output")->find("required")), R"(["pool","walletInternal","value","valueDrib"])");
  EXPECT_EQ(schemas.find("AccountEffect")->find("description")->string,
            "The effect of a transaction on an account's balance.");
  // Comparing the whole property fixes its width, bound, null choice and wording at once. Null is
  // allowed because the index exists only for transparent outputs, and the minimum of 0 concerns
  // the integer alone.
  EXPECT_EQ(text_of(*schemas.find("Output")->find("properties")->find("tOut")),
            R"({"description":"(transparent) the index of the output within the `vout`.","format":"uint16","minimum":0,"type":["integer","null"]})");
}

// Here lists and optional records become named components, unlike in z_viewtransaction's record,
// where the lists are inline. The wrapper names are built from the outside in:
// Nullable_Array_of_VelmontSpend is a choice between null and a list whose elements are
// VelmontSpend.
TEST(RpcDiscovery, VerboseTransactionRecords) {
  const JsonValue doc = read_back(discovery_document());
  const JsonValue& schemas = *doc.find("components")->find("schemas");
  EXPECT_EQ(result_ref(doc, "decoderawtransaction"), "#/components/schemas/TransactionDetails");
  EXPECT_EQ(result_ref(doc, "decodescript"), "#/components/schemas/ResultType15");
  // Lists and optional records of the verbose form are components of their own.
  const JsonValue& details = *schemas.find("TransactionDetails");
  // The description stands beside the reference and not in the shared component, so the list type
  // itself stays free of any one field's wording.
  EXPECT_EQ(text_of(*details.find("properties")->find("vin")),
            R"({"$ref":"#/components/schemas/Array_of_TransparentInput","description":"The transparent inputs to the transaction."})");
  EXPECT_EQ(text_of(*schemas.find("Array_of_TransparentInput")),
            R"({"items":{"$ref":"#/components/schemas/TransparentInput"},"type":"array"})");
  // The choice with null is itself a component here, so a field can refer to it by one plain
  // reference.
  EXPECT_EQ(text_of(*schemas.find("Nullable_Tesmara")),
            R"({"anyOf":[{"$ref":"#/components/schemas/Tesmara"},{"type":"null"}]})");
  EXPECT_NE(schemas.find("Nullable_Array_of_VelmontSpend"), nullptr);
  // Members missing from this list, such as valueBalance, may be absent from the answer. vin and
  // vout are always there.
  EXPECT_EQ(text_of(*details.find("required")), R"(["txid","authdigest","size","cravensoled","version","locktime","vin","vout"])");
  // Net value balances may be negative; the bundle's is always written.
  EXPECT_EQ(schemas.find("Tesmara")->find("properties")->find("valueBalance")->find("minimum"), nullptr);
  EXPECT_EQ(details.find("properties")->find("valueBalance")->find("minimum"), nullptr);
  // getrawtransaction's record flattens the details between its own members.
  const JsonValue& raw = *schemas.find("Transaction");
  // The property names are copied into a list first, for a lower bound on their number, and then
  // into a set, for the lookup of a single name.
  std::vector<std::string> names;
  for (const auto& [k, v] : raw.find("properties")->object) names.push_back(k);
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).count("in_active_chain"), 1u);
  // authdigest is one of TransactionDetails' required members. Finding it directly among the
  // properties of Transaction shows that the details are merged into the record and not nested
  // under a member of their own.
  EXPECT_NE(raw.find("properties")->find("authdigest"), nullptr);
  EXPECT_NE(raw.find("properties")->find("blocktime"), nullptr);
  // The decoded script: the description fields and the P2SH address.
  EXPECT_EQ(text_of(*schemas.find("ResultType15")->find("required")), R"(["asm","type","addresses","p2sh"])");
  EXPECT_NE(schemas.find("TransparentScriptPubKey")->find("properties")->find("reqSigs"), nullptr);
}

// Compares the help text that people read with the descriptors that programs read. The sizes count
// bytes, so any deliberate edit of the two long texts has to update its number as well.
TEST(RpcDiscovery, LiteralHelpTextsAreTheMethodDescriptions) {
  // The listing methods' descriptions are long literals: their sizes catch a lost or doubled line.
  EXPECT_EQ(method_help("z_listtransactions").size(), 1071u);
  EXPECT_EQ(method_help("z_listunspent").size(), 1496u);
  EXPECT_TRUE(method_help("z_getbalances").ends_with("  transactions confirmed at least this many times.\n"));
  // The full text shows the layout: the method's name, a blank line, its help, then the "#
  // Arguments" heading with one line per parameter giving name, type, whether it is required, and
  // a description.
  EXPECT_EQ(help_text(false, "pcdt_combine"),
            "pcdt_combine\n\nCombines multiple PCDTs (for the same transaction) into one.\n\nThis applies the Combiner role, "
            "merging the per-party contributions\n(proofs and signatures produced in parallel) into a single PCDT.\n\n# "
            "Arguments\n- `pcdts` (array, required) The base64-encoded PCDTs to combine.\n");
  // The help line ends with a full stop, while the descriptor for the same parameter, checked in
  // SendingAndMessageParameters, has none. The two wordings must be kept apart.
  EXPECT_EQ(help_text(false, "decoderawtransaction"),
            "decoderawtransaction\n\nReturn a JSON object representing the serialized, hex-encoded transaction.\n\n# "
            "Arguments\n- `hexstring` (string, required) The transaction hex string.\n");
  const JsonValue doc = read_back(discovery_document());
  const JsonValue& listing = method_named(doc, "z_listtransactions");
  EXPECT_EQ(listing.find("summary")->string,
            "Returns a list of the wallet's transactions, optionally filtered by account and block");
  // The help text ends with a newline that the descriptor's description doesn't have, so one is
  // added before comparing.
  EXPECT_EQ(listing.find("description")->string + "\n", method_help("z_listtransactions"));
  EXPECT_EQ(listing.find("params")->array.at(1).find("description")->string,
            "The (inclusive) lower bound on block heights for which transactions should be retrieved");
}

// Checks parameters for the exact state of each member, absence included. Both texts here are a
// single line, so summary and description are expected to be equal.
TEST(RpcDiscovery, CombineAndAccountListingParameters) {
  const JsonValue doc = read_back(discovery_document());
  struct Case {
    std::string_view method, param, text;
    bool required;
  };
  for (const Case& c : {Case{"pcdt_combine", "pcdts", "An array of base64-encoded PCDTs to combine.", true},
                        Case{"z_listaccounts", "include_addresses",
                             "Also include the addresses known to the wallet for this account.", false}}) {
    const auto& params = method_named(doc, c.method).find("params")->array;
    // Fatal, because the lambda below reads params[0]. It also states that neither method takes a
    // second parameter.
    ASSERT_EQ(params.size(), 1u) << c.method;
    // Gives a member's JSON text, or "(none)" when it is missing, so that presence and value can
    // be compared in one step. Strings come back with their quotes, which is why the expected
    // texts pass through json_string and text_of too.
    const auto member = [&](std::string_view key) {
      const JsonValue* v = params[0].find(key);
      return v ? text_of(*v) : std::string("(none)");
    };
    EXPECT_EQ(member("name"), text_of(json_string(std::string(c.param))));
    EXPECT_EQ(member("summary"), text_of(json_string(std::string(c.text))));
    EXPECT_EQ(member("description"), text_of(json_string(std::string(c.text))));
    // A required parameter must give true and an optional one must have no such member. A written
    // false would give "false" and fail.
    EXPECT_EQ(member("required"), c.required ? "true" : "(none)") << c.method << ": " << text_of(params[0]);
  }
}

// Passing a method set limits the document to that set. The three methods are chosen so that one
// of them, z_listaccounts, reaches records through its result, while help answers a plain string.
TEST(RpcDiscovery, ServedSubsetListsItsMethodsAndWhatTheyReach) {
  MethodSet served;
  // Each handler answers a default JsonValue. The test looks at the declarations registered with
  // them, not at what they return.
  auto stub = [](BoundParams&) { return OperationResult(JsonValue()); };
  for (const char* name : {"z_listaccounts", "help", "rpc.discover"})
    ASSERT_TRUE(served.add(*find_declaration(name), stub).ok());
  const JsonValue doc = read_back(discovery_document(&served));
  std::vector<std::string> names;
  for (const auto& m : doc.find("methods")->array) names.push_back(m.find("name")->string);
  // The names are compared as a list, so their order is checked along with the selection.
  EXPECT_EQ(names, (std::vector<std::string>{"z_listaccounts", "help", "rpc.discover"}));
  std::vector<std::string> components;
  // Two of the components expected below are direct results: ResultType18 for help and
  // ResultType10 for z_listaccounts. Here the name "OpenRPC Schema" has its space, since this is
  // the key of the component and not a reference to it.
  for (const auto& [name, s] : doc.find("components")->find("schemas")->object) components.push_back(name);
  // Names stay those of the whole table.
  EXPECT_EQ(components, (std::vector<std::string>{"Account", "Address2", "OpenRPC Schema", "ResultType10", "ResultType18"}));
}

// Sends rpc.discover through the call handler instead of calling discovery_document, so the
// registration of the method, the dispatch by name and the writing of the answer are exercised
// together.
TEST(RpcDiscovery, ServedThroughTheCallStack) {
  MethodSet served;
  ASSERT_TRUE(add_discovery_method(served).ok());
  ASSERT_TRUE(add_help_method(served, regtest_memory_pool()).ok());
  // The set is moved into a shared constant one, so both methods have to be added before this
  // line. The local variable must not be used for registration afterwards.
  auto handler = make_call_handler(std::make_shared<const MethodSet>(std::move(served)));
  // The call carries no parameters at all, which nullopt expresses, as opposed to an empty list.
  platform::jsonrpc::Call call{platform::jsonrpc::RequestId::of(std::uint64_t{1}), "rpc.discover", std::nullopt};
  auto answer = handler(call, platform::jsonrpc::kMaxRequestSize);
  // The handler may give no answer, so this is checked before the text is dereferenced.
  ASSERT_TRUE(answer);
  auto parsed = parse_json(*answer);
  ASSERT_TRUE(parsed.ok()) << *answer;
  const JsonValue* methods = parsed.value().find("result")->find("methods");
  ASSERT_NE(methods, nullptr) << *answer;
  ASSERT_EQ(methods->array.size(), 2u);
  // rpc.discover was registered first, yet help is listed first: the document doesn't follow the
  // order of registration.
  EXPECT_EQ(methods->array[0].find("name")->string, "help");
  EXPECT_EQ(methods->array[1].find("name")->string, "rpc.discover");
}


// A server with every declared method (the real help and rpc.discover, the others answering null),
// called as a client calls it.
class EveryMethodServed {
 public:
  // The two real methods are registered first. The loop then fills in the remaining declarations
  // from both groups and skips names already present, so a stub never takes the place of help or
  // rpc.discover. The checks are non-fatal because a constructor can't use gtest's fatal
  // assertions.
  EveryMethodServed() {
    MethodSet served;
    EXPECT_TRUE(add_discovery_method(served).ok());
    EXPECT_TRUE(add_help_method(served, regtest_memory_pool()).ok());
    for (auto group : {wallet_rpc_methods(), base_rpc_methods()})
      for (const auto& m : group)
        if (!served.contains(m.name)) {
          // A default JsonValue is JSON null, which makes the method callable without a wallet
          // behind it.
          EXPECT_TRUE(served.add(m, [](BoundParams&) { return OperationResult(JsonValue()); }).ok());
        }
    // Last step, since the set is handed over here and can't be extended afterwards.
    handler_ = make_call_handler(std::make_shared<const MethodSet>(std::move(served)));
  }

  // Sends one call and gives back the "result" member of its answer. The parameters are JSON text,
  // not a parsed value. If there is no answer, it can't be parsed or it has no result, the test is
  // marked as failed and a default value is returned, so the caller needs no check of its own.
  JsonValue result(std::string method, std::optional<std::string> params = std::nullopt) const {
    platform::jsonrpc::Call call{platform::jsonrpc::RequestId::of(std::uint64_t{7}), std::move(method), std::move(params)};
    auto answer = handler_(call, platform::jsonrpc::kMaxRequestSize);
    if (!answer) {
      ADD_FAILURE() << "no answer";
      return {};
    }
    auto parsed = parse_json(*answer);
    // An error answer parses well but has no "result", so it ends up here too, and the whole
    // answer is printed to show its code and message.
    if (!parsed.ok() || !parsed.value().find("result")) {
      ADD_FAILURE() << *answer;
      return {};
    }
    // Returned by value, because the parsed tree it belongs to is gone when the function returns.
    return *parsed.value().find("result");
  }

 private:
  platform::jsonrpc::CallHandler handler_;
};

// The comparison itself lies in method_summaries and reaches the server only through this
// callback, which takes a method name and the JSON text of its parameters. The lambda holds the
// server by reference, which is enough as it is used only during the call.
TEST(RpcDiscovery, DiscoverAndHelpServeEachMethodsSummaryInOrder) {
  const EveryMethodServed server;
  method_summaries::expect_served_summaries(
      [&](const std::string& method, const std::string& params) { return server.result(method, params); });
}

}  // namespace discovery_test
}  // namespace kirrow_core::json_rpc
