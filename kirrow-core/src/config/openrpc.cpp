// The OpenRPC discovery document.
#include "kirrow_core/config/kirrow_config.hpp"
#include "kirrow_core/config/openrpc.hpp"
#include "platform/jsonrpc/schema.hpp"

namespace kirrow_core::config {

using namespace platform::json;

// Builds the JSON description of the wallet's RPC methods in the OpenRPC format.
// build_openrpc_document turns each MethodDoc into an OpenRpcMethod through one shared
// SchemaGenerator, and to_json then renders the finished document. While the methods are built,
// their params and result callbacks can register named types in the generator and get references
// back. The definitions are therefore taken out only after the last method, and end up under
// components.schemas, where the references look for them. rpc_discover_doc describes the discovery
// call itself in the same form.
const std::array<std::string_view, 45> kDiscoveryMethodOrder = {
    "signmessage",          "z_gettotalbalance",   "z_getoperationstatus",   "z_shieldcoinbase",
    "z_listoperationids",   "listaddresses",       "verifymessage",          "decoderawtransaction",
    "getwalletstatus",      "z_importviewingkey",  "z_getnotescount",        "z_exportviewingkey",
    "z_listunspent",        "z_importaddress",     "z_listunifiedreceivers", "z_getaddressforaccount",
    "pcdt_combine",         "z_listaccounts",      "stop",                   "pcdt_extract",
    "z_getbalances",        "walletlock",          "z_getnewaccount",        "z_importkey",
    "getrawtransaction",    "z_recoveraccounts",   "pcdt_prove",             "getwalletinfo",
    "z_sendfromaccount",    "z_sendmany",          "pcdt_create",            "z_getbalanceforaccount",
    "z_getaccount",         "decodescript",        "z_viewtransaction",      "z_exportkey",
    "pcdt_inspect",         "z_converttex",        "help",                   "z_listtransactions",
    "validateaddress",      "walletpassphrase",    "rpc.discover",           "pcdt_sign",
    "z_getoperationresult",
};

// Returns a reference to the named type and runs `build` only the first time the name is seen. A
// later call with the same name but another builder still gets the first definition, so a name
// must stand for one type only.
JsonValue SchemaGenerator::named(const std::string& name, const std::function<JsonValue(SchemaGenerator&)>& build) {
  if (!definitions_.count(name)) {
    // Reserve the name first so a type that refers to itself ends in a reference, not a loop.
    definitions_[name] = JsonValue();
    // The result goes into a local and the entry is looked up again afterwards, because `build`
    // may call named() itself and add further definitions in between.
    JsonValue full = build(*this);
    definitions_[name] = std::move(full);
  }
  return json_object({{"$ref", json_string(platform::jsonrpc::definition_ref(name))}});
}

namespace {

// The length of the white-space character (in the Unicode sense) at `i`, or 0.
std::size_t unicode_space_at(std::string_view s, std::size_t i) {
  // The byte is made unsigned first: where char is signed, 0xc2 would be a negative number and
  // match none of the comparisons below.
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  if (c == 0xc2 && (at(1) == 0x85 || at(1) == 0xa0)) return 2;                           // U+0085, U+00A0
  if (c == 0xe1 && at(1) == 0x9a && at(2) == 0x80) return 3;                             // U+1680
  if (c == 0xe2 && at(1) == 0x80 && (at(2) <= 0x8a || at(2) == 0xa8 || at(2) == 0xa9 || at(2) == 0xaf))
    return 3;                                                                            // U+2000..U+200A, U+2028, U+2029, U+202F
  if (c == 0xe2 && at(1) == 0x81 && at(2) == 0x9f) return 3;                             // U+205F
  if (c == 0xe3 && at(1) == 0x80 && at(2) == 0x80) return 3;                             // U+3000
  return 0;
}

// Strips white space from both ends and returns a view into the same buffer, so the caller's text
// must outlive the result. Text made up of nothing but white space comes back empty.
std::string_view trim(std::string_view s) {
  while (!s.empty()) {
    const std::size_t len = unicode_space_at(s, 0);
    if (len == 0) break;
    s.remove_prefix(len);
  }
  // From the end: step back to the start of the last UTF-8 sequence.
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) --start;
    const std::size_t len = unicode_space_at(s, start);
    // The space must reach exactly to the end. For "a" followed by C2 A0, start steps back from A0
    // to C2, the length is 2 and both bytes go. A blank followed by stray continuation bytes gives
    // a length that is too short and ends the loop.
    if (len == 0 || start + len != s.size()) break;
    s.remove_suffix(len);
  }
  return s;
}

JsonValue descriptor_json(const ContentDescriptor& d) {
  std::vector<std::pair<std::string, JsonValue>> m;
  m.emplace_back("name", json_string(d.name));
  m.emplace_back("summary", json_string(d.summary));
  m.emplace_back("description", json_string(d.description));
  // Both flags are written only when true, since OpenRPC takes an absent flag as false.
  if (d.required) m.emplace_back("required", json_bool(true));
  m.emplace_back("schema", d.schema);
  if (d.deprecated) m.emplace_back("deprecated", json_bool(true));
  return json_object(std::move(m));
}

}  // namespace

MethodDoc rpc_discover_doc() {
  return MethodDoc{
      "rpc.discover",
      "Returns an OpenRPC schema as a description of this service.",
      [](SchemaGenerator&) { return std::vector<ContentDescriptor>{}; },
      [](SchemaGenerator& g) {
        ContentDescriptor d;
        d.name = "rpc.discover_result";
        d.summary = "An OpenRPC document.";
        d.description = "An OpenRPC document.";
        // Registers a bare object type rather than spelling out the structure of an OpenRPC
        // document; the descriptor itself holds just the reference.
        d.schema = g.named("OpenRpc", [](SchemaGenerator&) {
          return json_object({{"title", json_string("OpenRpc")},
                              {"description", json_string("An OpenRPC document.")},
                              {"type", json_string("object")}});
        });
        return d;
      },
      false};
}

OpenRpcMethod build_method_object(const MethodDoc& doc, SchemaGenerator& generator) {
  OpenRpcMethod m;
  // Trimming comes before the search for the line break, as help text that starts with a newline
  // would otherwise give an empty summary. "\nStops.\n\nMore." gives the summary "Stops." and the
  // description "Stops.\n\nMore.", so the first line stands in both.
  const std::string_view text = trim(doc.help);
  const auto nl = text.find('\n');
  m.summary = std::string(nl == std::string_view::npos ? text : text.substr(0, nl));
  m.description = std::string(text);
  // Either callback may be empty; the method then keeps its default params or result.
  if (doc.params) m.params = doc.params(generator);
  if (doc.result) m.result = doc.result(generator);
  m.name = std::string(doc.name);
  m.deprecated = doc.deprecated;
  return m;
}

// Methods appear in the order of method_docs; nothing is sorted or checked for duplicates here.
OpenRpc build_openrpc_document(std::span<const MethodDoc> method_docs) {
  SchemaGenerator generator;
  OpenRpc doc;
  for (const auto& d : method_docs) doc.methods.push_back(build_method_object(d, generator));
  doc.schemas = std::move(generator).take_definitions();
  doc.openrpc = "1.3.2";
  doc.info = OpenRpcInfo{"Kirrow", "A prototype wallet. Don't rely on this for privacy or with significant funds yet!",
                         std::string(kBuildVersion)};
  return doc;
}

JsonValue OpenRpc::to_json() const {
  std::vector<JsonValue> ms;
  for (const auto& m : methods) {
    std::vector<std::pair<std::string, JsonValue>> o;
    o.emplace_back("name", json_string(m.name));
    o.emplace_back("summary", json_string(m.summary));
    o.emplace_back("description", json_string(m.description));
    std::vector<JsonValue> ps;
    for (const auto& p : m.params) ps.push_back(descriptor_json(p));
    o.emplace_back("params", json_array(std::move(ps)));
    o.emplace_back("result", descriptor_json(m.result));
    if (m.deprecated) o.emplace_back("deprecated", json_bool(true));
    ms.push_back(json_object(std::move(o)));
  }
  // The definitions are copied, in their container's own order, because rendering is const and
  // must leave the document intact.
  std::vector<std::pair<std::string, JsonValue>> schemas_obj(schemas.begin(), schemas.end());
  return json_object({{"openrpc", json_string(openrpc)},
                      {"info", json_object({{"title", json_string(info.title)},
                                            {"description", json_string(info.description)},
                                            {"version", json_string(info.version)}})},
                      {"methods", json_array(std::move(ms))},
                      {"components", json_object({{"schemas", json_object(std::move(schemas_obj))}})}});
}

}  // namespace kirrow_core::config
