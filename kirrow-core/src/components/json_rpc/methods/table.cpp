// The method table: the declarations of both groups, the method set, the discovery document and the
// per-call stack (method logger, call compatibility, adapter).
#include <array>

#include "kirrow_core/config/openrpc.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"
#include "kirrow_core/json_rpc/methods.hpp"
#include "platform/log.hpp"

namespace kirrow_core::json_rpc {

using namespace platform::json;
using K = ParamKind;
using G = MethodGroup;

namespace {

// The last two values say whether the parameter is a list and whether it is optional. The four
// helpers cover the four combinations, so parameter rows in the tables need no bare booleans.
ParamDecl req(std::string_view n, K k) { return ParamDecl{n, k, false, false}; }
ParamDecl opt(std::string_view n, K k) { return ParamDecl{n, k, false, true}; }
ParamDecl req_list(std::string_view n, K k) { return ParamDecl{n, k, true, false}; }
ParamDecl opt_list(std::string_view n, K k) { return ParamDecl{n, k, true, true}; }

// The names and the result word arrive as views, so pass literals. `result` is a word that
// `result_descriptor` compares exactly; one it does not know is published as a schema that accepts
// anything.
MethodDecl decl(std::string_view name, G g, std::vector<ParamDecl> params, std::string_view result) {
  return MethodDecl{name, g, std::move(params), true, false, result};
}
MethodDecl no_params(std::string_view name, G g, std::string_view result) {
  return MethodDecl{name, g, {}, false, false, result};
}

// Built on first use and never changed afterwards, so pointers to its rows stay valid for the rest
// of the program; method sets and the discovery callbacks rely on that. The order of parameters in
// a row is part of the contract, because handlers take them by position.
const std::vector<MethodDecl>& wallet_table() {
  static const std::vector<MethodDecl> t = {
      decl("help", G::WalletRpc, {opt("command", K::PlainText)}, "string"),
      MethodDecl{"rpc.discover", G::WalletRpc, {}, false, true, "record"},
      decl("z_listoperationids", G::WalletRpc, {opt("status", K::PlainText)}, "list"),
      decl("z_getoperationstatus", G::WalletRpc, {req_list("operationid", K::OperationId)}, "list"),
      decl("z_getoperationresult", G::WalletRpc, {req_list("operationid", K::OperationId)}, "list"),
      no_params("getwalletinfo", G::WalletRpc, "record"),
      decl("walletpassphrase", G::WalletRpc, {req("passphrase", K::SecretText), req("timeout", K::U64)}, "null"),
      no_params("walletlock", G::WalletRpc, "null"),
      decl("z_getnewaccount", G::WalletRpc, {req("account_name", K::PlainText), opt("seedfp", K::PlainText)}, "record"),
      decl("z_recoveraccounts", G::WalletRpc, {req_list("accounts", K::AccountParameter)}, "record"),
      decl("z_getbalances", G::WalletRpc, {opt("minconf", K::U32)}, "record"),
      decl("z_getbalanceforaccount", G::WalletRpc, {req("account", K::Json), opt("minconf", K::U32)}, "record"),
      decl("z_importaddress", G::WalletRpc, {req("account", K::PlainText), req("hex_data", K::PlainText), opt("rescan", K::Bool)},
           "record"),
      decl("z_importviewingkey", G::WalletRpc,
           {req("vkey", K::PlainText), opt("rescan", K::PlainText), opt("start_height", K::U64)}, "record"),
      decl("z_gettotalbalance", G::WalletRpc, {opt("minconf", K::U32), opt("include_watchonly", K::Bool)}, "record"),
      decl("z_listunspent", G::WalletRpc,
           {opt("minconf", K::U32), opt("maxconf", K::U32), opt("include_watchonly", K::Bool),
            opt_list("addresses", K::Text), opt("as_of_height", K::I64)},
           "list"),
      decl("z_getnotescount", G::WalletRpc, {opt("minconf", K::U32), opt("as_of_height", K::I64)}, "record"),
      decl("z_exportkey", G::WalletRpc, {req("address", K::PlainText)}, "string"),
      decl("z_importkey", G::WalletRpc,
           {req("key", K::SecretText), opt("rescan", K::PlainText), opt("start_height", K::U64)}, "record"),
      decl("z_sendmany", G::WalletRpc,
           {req("fromaddress", K::Text), req_list("amounts", K::AmountParameter), opt("minconf", K::U32),
            opt("fee", K::Json), opt("privacy_policy", K::Text)},
           "string"),
      decl("z_sendfromaccount", G::WalletRpc,
           {req("account", K::Json), req("fund_source", K::Json), req_list("recipients", K::AmountParameter),
            opt("minconf", K::U32), req("privacy_policy", K::Text)},
           "record"),
      decl("z_shieldcoinbase", G::WalletRpc,
           {req("fromaddress", K::Text), req("toaddress", K::Text), opt("fee", K::Json), opt("limit", K::U32),
            opt("memo", K::Text), opt("privacy_policy", K::Text)},
           "record"),
      decl("z_exportviewingkey", G::WalletRpc, {req("zaddr", K::PlainText), opt("ivk", K::Bool)}, "string"),
      decl("pcdt_create", G::WalletRpc,
           {req("from", K::Text), req_list("amounts", K::AmountParameter), opt("minconf", K::U32),
            opt("privacy_policy", K::Text), opt("fund_source", K::Json)},
           "record"),
      decl("pcdt_sign", G::WalletRpc, {req("pcdt", K::PlainText), opt("privacy_policy", K::Text), opt("strict", K::Bool)},
           "record"),
      decl("pcdt_extract", G::WalletRpc, {req("pcdt", K::PlainText)}, "record"),
      decl("signmessage", G::WalletRpc, {req("t_addr", K::PlainText), req("message", K::PlainText)}, "string"),
  };
  return t;
}

// Names must not repeat one from the wallet table: `find_declaration` looks there first and would
// never reach the row here, and a method set refuses a second entry of the same name.
const std::vector<MethodDecl>& base_table() {
  static const std::vector<MethodDecl> t = {
      no_params("getwalletstatus", G::BaseRpc, "record"),
      decl("z_listaccounts", G::BaseRpc, {opt("include_addresses", K::Bool)}, "list"),
      decl("z_getaccount", G::BaseRpc, {req("account_uuid", K::Text)}, "record"),
      decl("z_getaddressforaccount", G::BaseRpc,
           {req("account", K::Json), opt_list("receiver_types", K::Text), opt("diversifier_index", K::U128)}, "record"),
      no_params("listaddresses", G::BaseRpc, "list"),
      decl("z_listunifiedreceivers", G::BaseRpc, {req("unified_address", K::PlainText)}, "record"),
      decl("z_listtransactions", G::BaseRpc,
           {opt("account_uuid", K::Text), opt("start_height", K::U32), opt("end_height", K::U32), opt("offset", K::U32),
            opt("limit", K::U32)},
           "list"),
      decl("getrawtransaction", G::BaseRpc, {req("txid", K::PlainText), opt("verbose", K::U64), opt("blockhash", K::Text)},
           "record or string"),
      decl("decoderawtransaction", G::BaseRpc, {req("hexstring", K::PlainText)}, "record"),
      decl("z_viewtransaction", G::BaseRpc, {req("txid", K::PlainText)}, "record"),
      no_params("stop", G::BaseRpc, "null"),
      decl("validateaddress", G::BaseRpc, {req("address", K::PlainText)}, "record"),
      decl("verifymessage", G::BaseRpc, {req("dravoaddress", K::PlainText), req("signature", K::PlainText), req("message", K::PlainText)},
           "boolean"),
      decl("z_converttex", G::BaseRpc, {req("transparent_address", K::PlainText)}, "string"),
      decl("decodescript", G::BaseRpc, {req("hexstring", K::PlainText)}, "record"),
      decl("pcdt_combine", G::BaseRpc, {req_list("pcdts", K::Text)}, "record"),
      decl("pcdt_prove", G::BaseRpc, {req("pcdt", K::PlainText)}, "record"),
      decl("pcdt_inspect", G::BaseRpc, {req("pcdt", K::PlainText)}, "record"),
  };
  return t;
}

// ---- schemas ----

JsonValue type_schema(std::string_view type) { return json_object({{"type", json_string(std::string(type))}}); }

// The minimum of 0 marks the unsigned formats: uint32 gives type integer, format uint32, minimum
// 0, while int64 is published without a lower bound.
JsonValue integer_schema(std::string_view format, bool has_minimum) {
  std::vector<std::pair<std::string, JsonValue>> m{{"type", json_string("integer")},
                                                   {"format", json_string(std::string(format))}};
  if (has_minimum) m.emplace_back("minimum", json_uint(0));
  return json_object(std::move(m));
}

// Allows null in one of two ways. A schema with a single type name gets a list of types, so
// "string" becomes ["string", "null"] and its other members stay. One without a plain type name is
// wrapped in a choice instead.
JsonValue nullable(JsonValue s) {
  if (const JsonValue* t = s.find("type"); t && t->kind == JsonValue::Kind::String) {
    // `t` points at the very value being replaced; this works because the new array copies its
    // text before the assignment overwrites it.
    for (auto& [k, v] : s.object)
      if (k == "type") v = json_array({json_string(t->string), json_string("null")});
    return s;
  }
  // A reference (or any other schema): a choice with null.
  return json_object({{"anyOf", json_array({std::move(s), type_schema("null")})}});
}

// Expects an object schema. The description is appended without looking for an earlier one, so
// apply it once per schema.
JsonValue described(JsonValue s, std::string_view text) {
  s.object.emplace_back("description", json_string(std::string(text)));
  return s;
}

using config::SchemaGenerator;

// Parameters, results and the status record all use this one named schema, so a change here shows
// in each of them.
JsonValue operation_id_schema(SchemaGenerator& g) {
  return g.named("OperationId", [](SchemaGenerator&) { return described(type_schema("string"), "An async operation ID."); });
}

// Only the id, the status and the creation time are required, so a reader must expect the other
// members to be missing. The parameters and the result use the schema `true`, which accepts any
// JSON, since they differ from method to method.
JsonValue operation_status_schema(SchemaGenerator& g) {
  return g.named("OperationStatus", [](SchemaGenerator& g) {
    // These texts are what clients match on, so they have to stay equal to the states that the
    // operation methods answer with.
    const JsonValue state = g.named("OperationState", [](SchemaGenerator&) {
      return json_object({{"description", json_string("The possible states that an async operation can be in.")},
                          {"type", json_string("string")},
                          {"enum", json_array({json_string("queued"), json_string("executing"), json_string("cancelled"),
                                               json_string("failed"), json_string("success")})}});
    });
    // The code has no minimum because error codes here are negative, such as -8. `data` may be
    // null and may also be left out.
    const JsonValue error = g.named("OperationError", [](SchemaGenerator&) {
      return json_object(
          {{"type", json_string("object")},
           {"properties",
            json_object({{"code", described(integer_schema("int32", false), "Code")},
                         {"message", described(type_schema("string"), "Message")},
                         {"data", described(nullable(type_schema("string")), "Optional data")}})},
           {"required", json_array({json_string("code"), json_string("message")})}});
    });
    return json_object(
        {{"description", json_string("The status of an async operation.")},
         {"type", json_string("object")},
         {"properties",
          json_object({{"id", operation_id_schema(g)},
                       {"method", nullable(type_schema("string"))},
                       {"params", JsonValue(json_bool(true))},
                       {"status", state},
                       {"creation_time", integer_schema("uint64", true)},
                       {"error", nullable(error)},
                       {"result", JsonValue(json_bool(true))},
                       {"execution_secs", described(nullable(integer_schema("uint64", true)),
                                                    "Execution time for successful operations.")}})},
         {"required", json_array({json_string("id"), json_string("status"), json_string("creation_time")})}});
  });
}

// Works from the inside out: the element, then the array around it, then null. An optional list of
// texts therefore becomes type ["array", "null"] with string items: the list itself may be null,
// its items may not.
JsonValue kind_schema(const ParamDecl& p, SchemaGenerator& g) {
  JsonValue s;
  // A new kind needs a case here; without one the schema would stay an empty value.
  switch (p.kind) {
    // Secret texts are published as ordinary strings; the schema does not show that they are
    // secret.
    case K::Text:
    case K::PlainText:
    case K::SecretText: s = type_schema("string"); break;
    case K::U32: s = integer_schema("uint32", true); break;
    case K::U64: s = integer_schema("uint64", true); break;
    case K::I64: s = integer_schema("int64", false); break;
    case K::U128: s = integer_schema("uint128", true); break;
    case K::Bool: s = type_schema("boolean"); break;
    case K::Json: s = json_bool(true); break;
    case K::OperationId: s = operation_id_schema(g); break;
    // Published only as objects; their members are not described in the document.
    case K::AmountParameter:
    case K::AccountParameter: s = type_schema("object"); break;
  }
  if (p.list) s = json_object({{"type", json_string("array")}, {"items", std::move(s)}});
  // A `Json` parameter already accepts null through its schema `true`, so it needs no wrapping.
  return p.optional && p.kind != K::Json ? nullable(std::move(s)) : s;
}

// Names are tested before the general result words, because the operation methods have more exact
// schemas than their words give: `z_sendmany` is declared as "string" but is published as an
// operation ID, and `z_getoperationstatus`, declared as "list", gets typed items.
config::ContentDescriptor result_descriptor(const MethodDecl& m, SchemaGenerator& g) {
  config::ContentDescriptor d;
  d.name = std::string(m.name) + "_result";
  if (m.name == "z_sendmany") {
    d.summary = d.description = "An async operation ID.";
    d.schema = operation_id_schema(g);
  } else if (m.name == "z_getoperationstatus" || m.name == "z_getoperationresult") {
    d.schema = json_object({{"type", json_string("array")}, {"items", operation_status_schema(g)}});
  } else if (m.name == "z_listoperationids") {
    d.schema = json_object({{"type", json_string("array")}, {"items", operation_id_schema(g)}});
  } else if (m.result == "string") {
    d.schema = type_schema("string");
  } else if (m.result == "null") {
    d.schema = type_schema("null");
  } else if (m.result == "boolean") {
    d.schema = type_schema("boolean");
  } else if (m.result == "list") {
    d.schema = type_schema("array");
  } else if (m.result == "record") {
    d.schema = type_schema("object");
  } else {
    // Reached by `getrawtransaction`, whose "record or string" matches none of the words above, so
    // any JSON is accepted.
    d.schema = json_bool(true);
  }
  return d;
}

}  // namespace

std::span<const MethodDecl> wallet_rpc_methods() { return wallet_table(); }
std::span<const MethodDecl> base_rpc_methods() { return base_table(); }

// Null for an unknown name. The registration functions below dereference the answer unchecked,
// which holds only while the names they pass are present in a table.
const MethodDecl* find_declaration(std::string_view name) {
  for (const auto& m : wallet_table())
    if (m.name == name) return &m;
  for (const auto& m : base_table())
    if (m.name == name) return &m;
  return nullptr;
}

// The entry keeps the address of `decl`, not a copy, so the declaration must outlive the set, as
// the rows of the static tables do. A duplicate name leaves the set as it was, with the first
// handler in place.
platform::Status<std::string> MethodSet::add(const MethodDecl& decl, MethodHandler handler) {
  if (contains(decl.name)) return platform::err("Method '" + std::string(decl.name) + "' is already registered");
  methods_.emplace(std::string(decl.name), Entry{&decl, std::move(handler)});
  return {};
}

// All names are checked before any entry moves, so a clash leaves both sets unchanged. With a
// single pass, a clash at the third name would leave two entries already moved.
platform::Status<std::string> MethodSet::merge(MethodSet&& other) {
  for (const auto& [name, entry] : other.methods_)
    if (contains(name)) return platform::err("Method '" + name + "' is already registered");
  for (auto& [name, entry] : other.methods_) methods_.emplace(name, std::move(entry));
  // The handlers left behind are moved from, so the entries are removed to keep them from being
  // called.
  other.methods_.clear();
  return {};
}

// Null when nothing is registered under the name. The call handler answers that as an unknown
// method, even if a table declares the name.
const MethodSet::Entry* MethodSet::find(std::string_view name) const {
  auto it = methods_.find(name);
  return it == methods_.end() ? nullptr : &it->second;
}

// Built from the tables, not from a method set, so a declared method is listed whether or not a
// handler was registered for it. Wallet methods are handed over first, then the base ones.
JsonValue discovery_document() {
  std::vector<config::MethodDoc> docs;
  for (const auto* table : {&wallet_table(), &base_table()}) {
    for (const auto& m : *table) {
      // This method brings its own ready description, so its row serves only for lookup and
      // registration.
      if (m.name == "rpc.discover") {
        docs.push_back(config::rpc_discover_doc());
        continue;
      }
      config::MethodDoc d;
      d.name = m.name;
      d.help = method_help(m.name);
      // The callbacks run later, when the document is built, and hold `m` by reference. That works
      // because `m` refers to a row of a static table; iterating by value would leave them
      // dangling.
      d.params = [&m](SchemaGenerator& g) {
        std::vector<config::ContentDescriptor> out;
        for (const auto& p : m.params) {
          config::ContentDescriptor c;
          c.name = std::string(p.name);
          // An optional parameter may be omitted and, through `kind_schema`, may also be sent as
          // null.
          c.required = !p.optional;
          c.schema = kind_schema(p, g);
          out.push_back(std::move(c));
        }
        return out;
      };
      d.result = [&m](SchemaGenerator& g) { return result_descriptor(m, g); };
      docs.push_back(std::move(d));
    }
  }
  return config::build_openrpc_document(docs).to_json();
}

// The document is built anew on every call, and the handler ignores its parameters.
platform::Status<std::string> add_discovery_method(MethodSet& wallet_rpc) {
  return wallet_rpc.add(*find_declaration("rpc.discover"), [](BoundParams&) { return OperationResult(discovery_document()); });
}

// Each handler holds its own share of the queue, so the queue lives at least as long as the set
// that contains them. The first failure returns at once and leaves the methods added before it in
// the set.
platform::Status<std::string> add_operation_methods(MethodSet& wallet_rpc, std::shared_ptr<OperationQueue> queue) {
  // Position 0 is the first parameter of the method's row in the table; reordering the row means
  // changing the index here. An absent status is passed on as an empty optional.
  if (auto s = wallet_rpc.add(*find_declaration("z_listoperationids"), [queue](BoundParams& p) {
        return OperationResult(z_listoperationids(*queue, p.take<std::string>(0)));
      });
      !s.ok())
    return s;
  // `take` yields an optional even for a required parameter, so a missing value is turned into an
  // empty list.
  if (auto s = wallet_rpc.add(*find_declaration("z_getoperationstatus"), [queue](BoundParams& p) {
        return OperationResult(z_getoperationstatus(*queue, p.take<std::vector<OperationId>>(0).value_or(std::vector<OperationId>{})));
      });
      !s.ok())
    return s;
  return wallet_rpc.add(*find_declaration("z_getoperationresult"), [queue](BoundParams& p) {
    return OperationResult(z_getoperationresult(*queue, p.take<std::vector<OperationId>>(0).value_or(std::vector<OperationId>{})));
  });
}

// Rewrites invalid-parameter errors from -32602 to -8 for clients that expect the older code. The
// detail in `data` is preferred as the message over the general one: data "bad height" in quotes
// becomes message bad height with code -8.
platform::jsonrpc::ErrorObject legacy_params_error(platform::jsonrpc::ErrorObject error) {
  using platform::jsonrpc::error_code::kInvalidParams;
  // Other codes pass unchanged, so a handler's own -5 or -13 reaches the client as it is.
  if (error.code != kInvalidParams) return error;
  std::string explanation = error.message;
  if (error.data) {
    // `data` holds JSON text, so a string comes with its quotes. They are stripped at both ends;
    // escapes inside the text are left alone.
    std::string_view d = *error.data;
    while (!d.empty() && d.front() == '"') d.remove_prefix(1);
    while (!d.empty() && d.back() == '"') d.remove_suffix(1);
    explanation = std::string(d);
    // This one keeps -32602 and its original data. The comparison comes after the stripping, as it
    // would not match the quoted text.
    if (explanation == "No more params") return error;
  }
  platform::log::debug(kCallCompatibilityTarget, "Replacing RPC error code -32602 with -8");
  return legacy_rpc_error(LegacyCode::BadParameter, explanation);
}

// The returned handler shares ownership of the method set, so entries found during a call stay
// valid until it ends. It answers each call with text, an error included, and does not return an
// empty optional.
platform::jsonrpc::CallHandler make_call_handler(std::shared_ptr<const MethodSet> methods) {
  using namespace platform::jsonrpc;
  return [methods = std::move(methods)](const Call& call, std::size_t max_response_size) -> std::optional<std::string> {
    MethodOutcome outcome;
    const MethodSet::Entry* entry = methods->find(call.method);
    if (!entry) {
      // Set directly, without the rewriting below, so an unknown method keeps the standard
      // JSON-RPC code.
      outcome = ErrorObject::of(error_code::kMethodNotFound);
    } else {
      // Absent parameters are passed as an empty optional, which keeps them distinct from an empty
      // list.
      auto bound = bind_params(*entry->decl, call.params ? std::optional<std::string_view>(*call.params) : std::nullopt);
      if (!bound.ok()) {
        // The handler does not run when binding fails, so it can rely on parameters that match its
        // declaration.
        outcome = legacy_params_error(ErrorObject::invalid_params(bound.error()));
      } else {
        OperationResult r = entry->handler(bound.value());
        // Handlers may report invalid parameters themselves, so their errors go through the same
        // rewriting as binding errors.
        if (auto* e = std::get_if<ErrorObject>(&r)) {
          outcome = legacy_params_error(std::move(*e));
        } else {
          // The value is moved into the writer because the writer runs later, in `write_response`,
          // when `r` no longer exists.
          outcome = ResultWriter([v = std::move(std::get<JsonValue>(r))](JsonWriter& w) -> platform::Status<std::string> {
            // Numbers keep their own text: coin amounts and 128-bit integers are never passed through a double.
            w.exact_value(v);
            return {};
          });
        }
      }
    }
    // Must come before the outcome is judged: an oversized result is replaced while writing, which
    // `outcome` does not show, so the text itself is searched as well.
    std::string text = write_response(call.id, outcome, max_response_size);
    // A result replaced for its size is an error answer as well.
    const bool is_error = std::holds_alternative<ErrorObject>(outcome) ||
                          (text.find("\"result\":") == std::string::npos && text.find("\"error\":") != std::string::npos);
    // Only the name and the outcome: parameters (passphrases among them) never reach the log.
    platform::log::debug(kMethodLoggerTarget, "rpc call", {{"method", call.method}, {"is_error", is_error}});
    return text;
  };
}

}  // namespace kirrow_core::json_rpc
