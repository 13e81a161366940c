// The OpenRPC document of `rpc.discover`: every served method in the document's fixed order, its parameter
// descriptors from the declarations and its result schema, with one generator per document that names the
// record types (types sharing a name are numbered in the order they are first met) and files them under
// the document's components. Names are handed out over the whole method table, so they do not depend on
// which methods a server registers; the components that no listed method reaches are left out.
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "kirrow_core/config/openrpc.hpp"
#include "platform/jsonrpc/schema.hpp"
#include "kirrow_core/json_rpc/methods.hpp"

namespace kirrow_core::json_rpc {

using namespace platform::json;
using config::ContentDescriptor;
using config::SchemaGenerator;

namespace {

// ---- inline forms ----

JsonValue type_schema(std::string_view type) { return json_object({{"type", json_string(std::string(type))}}); }

// The width of the number is told only by `format`; the one bound written out is the minimum of
// zero, and no maximum is given. `unsigned_schema("uint32")` yields
// `{"format":"uint32","minimum":0,"type":"integer"}`, so a client that needs the upper limit has
// to know the format name.
JsonValue unsigned_schema(std::string_view format) {
  return json_object({{"format", json_string(std::string(format))}, {"minimum", json_uint(0)}, {"type", json_string("integer")}});
}
JsonValue text() { return type_schema("string"); }
JsonValue boolean() { return type_schema("boolean"); }
JsonValue u32() { return unsigned_schema("uint32"); }
JsonValue u64() { return unsigned_schema("uint64"); }
JsonValue u128() { return unsigned_schema("uint128"); }
JsonValue u16() { return unsigned_schema("uint16"); }
// Signed values carry no `minimum`, which is what sets this form apart from the unsigned ones. It
// serves balances that may go down as well as up, and counts where -1 has a meaning of its own.
JsonValue i64() { return json_object({{"format", json_string("int64")}, {"type", json_string("integer")}}); }
JsonValue empty() { return type_schema("null"); }
// The schema `true` accepts every JSON value, null included, so optional() hands it back
// untouched. It holds no keywords, and described() has to turn it into an object before it can add
// a description.
JsonValue any() { return json_bool(true); }

// The element schema is taken by value so that callers can move a finished schema in. No length is
// laid down, so an empty list conforms; whether the list may be left out altogether is decided by
// the field that holds it.
JsonValue list_of(JsonValue items) { return json_object({{"items", std::move(items)}, {"type", json_string("array")}}); }

// Tells whether a schema already lets null through, judging by a boolean schema or by its own
// `type` keyword alone. References, `enum`, `const` and combining keywords are not followed:
// `{"$ref": ...}` answers false even if its target accepts null. optional() relies on this to
// avoid adding null twice.
bool accepts_null(const JsonValue& s) {
  if (s.kind == JsonValue::Kind::Bool) return s.boolean;
  const JsonValue* t = s.find("type");
  // With no `type` there is nothing to judge by, and the cautious answer is false. optional() then
  // adds a null branch, which does no harm where null was accepted already.
  if (!t) return false;
  if (t->kind == JsonValue::Kind::String) return t->string == "null";
  // The array form of `type` lists alternatives, so a single "null" among them is enough:
  // `["string","null"]` answers true and `["string","integer"]` false.
  for (const auto& e : t->array)
    if (e.kind == JsonValue::Kind::String && e.string == "null") return true;
  return false;
}

// The carried value's schema, made to accept null as well.
JsonValue optional(JsonValue s) {
  // The two boolean schemas need no rewriting. `true` takes null as it is, and `false` takes
  // nothing, so adding null to it leaves exactly the null schema.
  if (s.kind == JsonValue::Kind::Bool) return s.boolean ? s : empty();
  // A bare `anyOf` with a null branch is what this function itself produces for a reference, so
  // applying it twice gives the same schema and no nested `anyOf`. The size check matters: with
  // sibling keywords beside it, the `anyOf` alone does not decide what is accepted, and the schema
  // goes on to be wrapped below.
  if (const JsonValue* any_of = s.find("anyOf"); any_of && s.object.size() == 1)
    for (const auto& member : any_of->array)
      if (accepts_null(member)) return s;
  // These keywords restrict the value by themselves, so widening `type` would not let null
  // through; the whole schema becomes one branch beside a null branch. For example `{"$ref": X}`
  // becomes `{"anyOf":[{"$ref": X},{"type":"null"}]}`. Only top-level keys are looked at: a list
  // whose `items` hold a reference is not wrapped but gets its `type` widened. Moving `s` inside
  // the loop is sound because the function returns in the same statement.
  for (const char* key : {"if", "allOf", "anyOf", "oneOf", "$ref"})
    if (s.find(key)) return json_object({{"anyOf", json_array({std::move(s), empty()})}});
  // Plain schemas stay inline and have null added to `type`: `"string"` becomes
  // `["string","null"]`. For `optional(list_of(ref))` the outcome is `{"items": ref, "type":
  // ["array","null"]}`, with the items left alone because null is allowed in place of the list and
  // not within it.
  for (auto& [k, v] : s.object) {
    if (k != "type") continue;
    // A type that is already "null" is left as a plain string, since pairing it with itself would
    // list the same alternative twice.
    if (v.kind == JsonValue::Kind::String && v.string != "null") {
      v = json_array({json_string(v.string), json_string("null")});
    } else if (v.kind == JsonValue::Kind::Array && !accepts_null(s)) {
      // The guard reads the same array that is about to grow, so a list that names "null" already
      // is not given a second one.
      v.array.push_back(json_string("null"));
    }
  }
  // A value must satisfy every keyword of its schema, so null in `type` is of no use while `const`
  // or `enum` still refuses it. This second pass puts null into those as well.
  for (auto& [k, v] : s.object) {
    if (k == "const") {
      // `const` can hold one value only, so it becomes an `enum` of that value and null:
      // `{"const": 5}` turns into `{"enum": [5, null]}`. The key is renamed in place and keeps its
      // position among the others.
      k = "enum";
      v = json_array({v, JsonValue()});
    } else if (k == "enum") {
      // An `enum` that lists null already is left as it is, because its values should be distinct.
      // Otherwise null goes last, after the values in their declared order.
      bool has_null = false;
      for (const auto& e : v.array) has_null = has_null || e.is_null();
      if (!has_null) v.array.push_back(JsonValue());
    }
  }
  return s;
}

// Adds the description as one more keyword of the schema. An empty text adds nothing, so fields
// without a description need no special case in record(). On a reference the text lands beside
// `$ref` and describes this one use, while the component it points to keeps its own description.
JsonValue described(JsonValue s, std::string_view description) {
  if (description.empty()) return s;
  // A boolean schema has no place for keywords. `true` becomes the empty object, which accepts the
  // same values and can carry the text.
  if (s.kind == JsonValue::Kind::Bool) s = json_object({});
  s.object.emplace_back("description", json_string(std::string(description)));
  return s;
}

// ---- records ----

struct Field {
  // Both texts of a field are views and own nothing. record() copies them into strings, so what
  // they point to has to live until that call returns, and no longer.
  std::string_view name;
  JsonValue schema;
  // Says whether the key must be present, which is a separate question from whether null is
  // accepted. A field written as `{"id", schema}` is required by default; `{"x", optional(text()),
  // false}` may be absent or null; `unconfirmed_balance` in the wallet information is nullable and
  // still required, so its key is asked for and its value may be null.
  bool required = true;
  std::string_view description = {};
};

// Turns a field list into an object schema. Each field yields a property and, if required, an
// entry in `required`, both in declared order. For `{{"a", text()}, {"b", u32(), false}}` the
// properties are `a` and `b` and `required` is `["a"]`. Properties that are not listed stay
// permitted unless the caller adds `additionalProperties`, as amount_parameter() does.
JsonValue record(std::vector<Field> fields, std::string_view description = {}) {
  std::vector<std::pair<std::string, JsonValue>> properties;
  std::vector<JsonValue> required;
  for (auto& f : fields) {
    // The schema is moved out of the field, so a field list is used up by this call. Code that
    // needs the same fields twice calls the function that builds them again.
    properties.emplace_back(std::string(f.name), described(std::move(f.schema), f.description));
    if (f.required) required.push_back(json_string(std::string(f.name)));
  }
  std::vector<std::pair<std::string, JsonValue>> m{{"type", json_string("object")},
                                                   {"properties", json_object(std::move(properties))}};
  // The key is written only when it has something to list. A record whose members are all
  // optional, such as `list_accounts::Address`, has no `required` at all, and an empty object
  // conforms to it.
  if (!required.empty()) m.emplace_back("required", json_array(std::move(required)));
  if (!description.empty()) m.emplace_back("description", json_string(std::string(description)));
  return json_object(std::move(m));
}

// Hands out component names: a type keeps the name it was given; a new type takes its base name, or that
// name with the first free number from 2 on.
class Namer {
 public:
  // Keeps a reference, so the generator has to outlive this object. discovery_document() declares
  // the generator first and uses the namer no more once the definitions are taken out.
  explicit Namer(SchemaGenerator& g) : g_(g) {}
  // Looks a type up by its key `type` and asks for the name `base` when it is new. The key is the
  // identity: two records with the same members but different keys become two components, and a
  // second use of a key gets the first one's name. Keys therefore need to be unique per record
  // shape. Callers treat the returned value as a reference object, and nullable() reads its
  // `$ref`.
  JsonValue named(std::string_view type, std::string_view base, const std::function<JsonValue(Namer&)>& build) {
    std::string name;
    // A type met before keeps its name and takes no new number, so a record used in ten places is
    // still one component.
    if (auto it = by_type_.find(type); it != by_type_.end()) {
      name = it->second;
    } else {
      name = std::string(base);
      // Numbering starts at 2 because the bare name counts as the first. With `ResultType` and
      // `ResultType2` in use, the loop tries `ResultType2`, finds it taken, and settles on
      // `ResultType3`.
      for (unsigned n = 2; used_.count(name); ++n) name = std::string(base) + std::to_string(n);
      // The name is set aside before the callback below runs. An outer type is thus named ahead of
      // the types met while building it, and reordering these steps would change the numbers
      // throughout the document.
      used_.insert(name);
      by_type_.emplace(std::string(type), name);
    }
    // The callback receives this same object, so nested types go through the same two tables and
    // cannot take a name that is already given out.
    return g_.named(name, [&](SchemaGenerator&) { return build(*this); });
  }

 private:
  SchemaGenerator& g_;
  // From type key to the component name given to it. The transparent comparison lets a string view
  // be looked up without building a string first.
  std::map<std::string, std::string, std::less<>> by_type_;
  // Every name given out so far, numbered ones included. It is kept apart from the map above
  // because the question here is about names and not about types.
  std::set<std::string, std::less<>> used_;
};

// A single-value record around a method's result: the wrapped schema with a description.
JsonValue result_type(Namer& n, std::string_view module, std::string_view description,
                      const std::function<JsonValue(Namer&)>& wrapped) {
  // The key holds the module while the wished-for name is the same for every method, so these
  // records form one numbered series: `ResultType`, `ResultType2`, `ResultType3` and so on in the
  // order the methods are described. Adding or moving a method shifts the numbers after it.
  // Methods that pass the same module share one component.
  return n.named(std::string(module) + "::ResultType", "ResultType",
                 [&](Namer& n) { return described(wrapped(n), description); });
}

// ---- the operation records ----

JsonValue operation_id(Namer& n) {
  // One component serves all uses: parameters of kind OperationId, the result of `z_sendmany`, the
  // listed ids, the status record and the `opid` of `z_shieldcoinbase`. The description sits
  // inside the component, so each use may add its own beside the reference.
  return n.named("OperationId", "OperationId", [](Namer&) { return described(text(), "An async operation ID."); });
}

// Describes one entry of what `z_getoperationstatus` and `z_getoperationresult` return. The nested
// types are built into locals first, which fixes the order in which they are named: id, state,
// error.
JsonValue operation_status(Namer& n) {
  return n.named("OperationStatus", "OperationStatus", [](Namer& n) {
    JsonValue id = operation_id(n);
    JsonValue state = n.named("OperationState", "OperationState", [](Namer&) {
      return json_object({{"description", json_string("The possible states that an async operation can be in.")},
                          {"enum", json_array({json_string("queued"), json_string("executing"), json_string("cancelled"),
                                               json_string("failed"), json_string("success")})},
                          {"type", json_string("string")}});
    });
    // The code is a signed 32-bit integer. `data` may be missing or null, while `code` and
    // `message` are required.
    JsonValue error = n.named("OperationError", "OperationError", [](Namer&) {
      return record({{"code", json_object({{"format", json_string("int32")}, {"type", json_string("integer")}}), true, "Code"},
                     {"message", text(), true, "Message"},
                     {"data", optional(text()), false, "Optional data"}});
    });
    // `params` and `result` accept any JSON, since their shape depends on the method the operation
    // runs. They are not required, nor are the method name, the error and the execution time; what
    // is sure to be there is the id, the status and the creation time.
    return record({{"id", std::move(id)},
                   {"method", optional(text()), false},
                   {"params", any(), false},
                   {"status", std::move(state)},
                   {"creation_time", u64()},
                   {"error", optional(std::move(error)), false},
                   {"result", any(), false},
                   {"execution_secs", optional(u64()), false, "Execution time for successful operations."}},
                  "The status of an async operation.");
  });
}

// ---- amounts ----

// A non-negative DRV amount ("DRV") and a signed one ("DRVBalance", a balance or a change that may be
// negative): the signed form has no minimum.
JsonValue coin_amount() { return json_object({{"minimum", json_uint(0)}, {"type", json_string("number")}}); }
// Used where an amount is a net value or a change, such as `valueBalance` and `delta`. Using
// coin_amount() there would make the schema refuse negative numbers that are ordinary results.
JsonValue signed_coin_amount() { return type_schema("number"); }

// ---- account, address and wallet records ----

constexpr std::string_view kAccountIndexOmitted =
    "The account's DRP 32 account index.\n\nOmitted if the account has no known derivation information.";
// Shared by the address listing and by `z_getaddressforaccount`, so that both describe the
// receiver types in the same words.
constexpr std::string_view kReceiverTypes =
    "The receiver types that the UA contains (valid values are \"p2pkh\", \"velmont\", \"tesmara\").";

// Both the account listing and `z_getaccount` use this record, and through the common key they
// refer to one component. No member is required, because an address has either a unified, a
// Velmont or a transparent form and the diversifier index may be unknown.
JsonValue list_accounts_address(Namer& n) {
  return n.named("list_accounts::Address", "Address", [](Namer&) {
    return record({{"diversifier_index", optional(u128()), false, "A diversifier index used in the account to derive this address."},
                   {"ua", optional(text()), false, "The unified address.\n\nOmitted if this is not a unified address."},
                   {"velmont", optional(text()), false, "The Velmont address.\n\nOmitted if this is not a Velmont address."},
                   {"transparent", optional(text()), false,
                    "The transparent address.\n\nOmitted if this is not a transparent address."}});
  });
}

// Four types ask for the name `Account`: this one and those of `z_getaccount`, `z_getnewaccount`
// and `z_recoveraccounts`. Their keys differ, so they become `Account` to `Account4` in the order
// they are met. Merging keys would make methods share a record whose members do not match.
JsonValue list_accounts_account(Namer& n) {
  return n.named("list_accounts::Account", "Account", [](Namer& n) {
    // `drp32_account_index` and `account` have the same schema and the same description, so a
    // client may read either. Only the UUID is required, as imported accounts can lack a name and
    // derivation information.
    return record({{"account_uuid", text(), true, "The account's UUID within this Kirrow instance."},
                   {"name", optional(text()), false, "The account name.\n\nOmitted if the account has no configured name."},
                   {"seedfp", optional(text()), false,
                    "The account's seed fingerprint.\n\nOmitted if the account has no known derivation information."},
                   {"drp32_account_index", optional(u32()), false, kAccountIndexOmitted},
                   {"account", optional(u32()), false, kAccountIndexOmitted},
                   {"addresses", optional(list_of(list_accounts_address(n))), false,
                    "The addresses known to the wallet for this account.\n\nOmitted if `include_addresses` is `false`."}});
  });
}

// Asked for twice by the wallet status, once for the node and once for the wallet. The second call
// finds the key and refers to the same component.
JsonValue chain_tip(Namer& n) {
  return n.named("get_wallet_status::ChainTip", "ChainTip", [](Namer&) {
    return record({{"blockhash", text(), true, "The hash of the block at the chain tip."},
                   {"height", u32(), true, "The height of the block in the chain."}});
  });
}

// The node's tip is required, while the wallet's tip, the synced height and the remaining work can
// each be absent, depending on how far syncing has come.
JsonValue wallet_status(Namer& n) {
  return n.named("get_wallet_status::GetWalletStatus", "GetWalletStatus", [](Namer& n) {
    JsonValue node_tip = chain_tip(n);
    JsonValue wallet_tip = optional(chain_tip(n));
    // The name of the outer record is taken before its callback runs, so `SyncWorkRemaining` is
    // named ahead of `Progress`. Wrapping the reference in optional() gives an `anyOf` with a null
    // branch around it.
    JsonValue remaining = optional(n.named("get_wallet_status::SyncWorkRemaining", "SyncWorkRemaining", [](Namer& n) {
      JsonValue progress = n.named("get_wallet_status::Progress", "Progress", [](Namer&) {
        return record({{"numerator", u64()}, {"denominator", u64()}}, "A sync-progress fraction.");
      });
      // Progress travels as two integers and not as a quotient, which spares the client rounding
      // and lets it choose how to show the fraction.
      return record(
          {{"unscanned_blocks", u32(), true,
            "The number of blocks within the wallet's view of the chain that have not yet been\nscanned."},
           {"progress", std::move(progress), true,
            "Approximate sync progress, as a `numerator / denominator` fraction.\n\nThis is currently derived from scanned "
            "block ranges. Once the wallet always tracks\nthe note commitment tree sizes (dravo/kirrow#237), this will be "
            "refined to an exact\ncount of the unscanned note commitments."}});
    }));
    return record(
        {{"node_tip", std::move(node_tip), true, "The backing full node's view of the chain tip."},
         {"wallet_tip", std::move(wallet_tip), false,
          "The wallet's view of the chain tip.\n\nThis should only diverge from `node_tip` for very short periods of "
          "time.\n\nOmitted if the wallet has just been started for the first time and has not yet\nbegun syncing."},
         {"fully_synced_height", optional(u32()), false,
          "The height to which the wallet is fully synced.\n\nThe wallet only has a partial view of chain data above this "
          "height.\n\nOmitted if the wallet does not have any accounts or birthday data and thus has\nnowhere to sync "
          "from, or if the wallet birthday itself has not yet been synced.\nThe latter occurs when a recovered wallet "
          "first starts and is scanning the chain\ntip region."},
         {"sync_work_remaining", std::move(remaining), false,
          "The height up to which the wallet has full information.\n\nOmitted if the wallet is fully synced (which "
          "requires that `fully_synced_height`\nis equal to `wallet_tip.height`)."},
         {"locked", boolean(), true,
          "Whether the wallet is currently locked because it is not synced with the chain.\n\nWhile locked, the balance "
          "and spend JSON-RPC methods return an error instead of\noperating on an incomplete or untrustworthy view of the "
          "chain. This is the case\nboth while the wallet is still catching up to the chain tip and while it is\n"
          "recovering from a detected chain reorganization."}},
        "The wallet status information.");
  });
}

// Transparent balances are numbers here while the shielded ones are strings, and clients parse the
// two differently. Changing one form to match the other would change the published contract of the
// method.
JsonValue wallet_info(Namer& n) {
  return n.named("get_wallet_info::GetWalletInfo", "GetWalletInfo", [](Namer&) {
    return record(
        {{"walletversion", u64(), true, "The wallet version, in its \"Bitcoin client version\" form."},
         {"balance", coin_amount(), true, "The total confirmed transparent balance of the wallet in DRV."},
         {"unconfirmed_balance", optional(coin_amount()), true,
          "The total unconfirmed transparent balance of the wallet in DRV.\n\nNot included if `asOfHeight` is specified."},
         {"immature_balance", coin_amount(), true, "The total immature transparent balance of the wallet in DRV."},
         {"shielded_balance", text(), true, "The total confirmed shielded balance of the wallet in DRV."},
         {"shielded_unconfirmed_balance", optional(text()), true,
          "The total unconfirmed shielded balance of the wallet in DRV.\n\nNot included if `asOfHeight` is specified."},
         {"txcount", u64(), true, "The total number of transactions in the wallet"},
         {"keypoololdest", u64(), true,
          "The timestamp (seconds since GMT epoch) of the oldest pre-generated key in the\nkey pool."},
         {"keypoolsize", u32(), true, "How many new keys are pre-generated."},
         {"unlocked_until", optional(u64()), false,
          "The timestamp in seconds since epoch (midnight Jan 1 1970 GMT) that the wallet is\nunlocked for transfers, or 0 "
          "if the wallet is locked."},
         {"mnemonic_seedfp", optional(text()), false,
          "The DRP 32 seed fingerprint of the wallet's mnemonic phrase.\n\nPresent only when the wallet holds exactly one "
          "mnemonic phrase, so that this\n`dravod`-inherited field always means what `dravod` meant by it: `dravod` had "
          "at\nmost one phrase per wallet, and omitted this field when it had none. A Kirrow\nwallet may hold any number, "
          "so see `mnemonic_seedfps` for the general case."},
         {"mnemonic_seedfps", optional(list_of(text())), false,
          "Every DRP 32 seed fingerprint the wallet holds, in lexicographic order.\n\nEmpty if the wallet holds no "
          "mnemonic phrases. Omitted, along with\n`mnemonic_seedfp`, only if the key store could not be queried.\n\nUse "
          "`z_listaccounts` to learn which phrase an individual account derives from."}},
        "The wallet state information.");
  });
}

// One entry groups the addresses that share a `source`. The three list members can be left out but
// do not accept null, whereas `transparent` is a single nullable record. A client should therefore
// treat a missing list as empty.
JsonValue address_source(Namer& n) {
  return n.named("list_addresses::AddressSource", "AddressSource", [](Namer& n) {
    JsonValue transparent = optional(n.named("list_addresses::TransparentAddresses", "TransparentAddresses", [](Namer&) {
      return record({{"addresses", list_of(text()), false}, {"changeAddresses", list_of(text()), false}});
    }));
    // The transparent addresses are split by use within one account, and each of the three lists
    // may be missing. Seed fingerprint and account index are required here, as they are what the
    // grouping is by.
    JsonValue derived = list_of(n.named("list_addresses::DerivedTransparentAddresses", "DerivedTransparentAddresses", [](Namer&) {
      return record({{"seedfp", text()},
                     {"account", u32(), true, "The BIP 44 account index."},
                     {"addresses", list_of(text()), false},
                     {"changeAddresses", list_of(text()), false},
                     {"ephemeralAddresses", list_of(text()), false}});
    }));
    JsonValue velmont = list_of(n.named("list_addresses::VelmontAddresses", "VelmontAddresses", [](Namer&) {
      return record({{"drp32KeyPath", optional(text()), false}, {"addresses", list_of(text())}});
    }));
    // The inner record is named inside the callback of the outer one, so `UnifiedAddresses` takes
    // its name before `UnifiedAddress`. Fingerprint and account index are optional, but the
    // address list is required.
    JsonValue unified = list_of(n.named("list_addresses::UnifiedAddresses", "UnifiedAddresses", [](Namer& n) {
      JsonValue ua = n.named("list_addresses::UnifiedAddress", "UnifiedAddress", [](Namer&) {
        return record({{"diversifier_index", u128(), true, "The diversifier index that the UA was derived at."},
                       {"receiver_types", list_of(text()), true, kReceiverTypes},
                       {"address", text(), true, "The unified address corresponding to the diversifier."}});
      });
      return record({{"seedfp", optional(text()), false},
                     {"account", optional(u32()), false, "The DRP 32 account index."},
                     {"addresses", list_of(std::move(ua))}});
    }));
    // `source` is the only member that must be present; a source that has no addresses of some
    // kind leaves that member out.
    return record(
        {{"source", text()},
         {"transparent", std::move(transparent), false,
          "This object contains transparent addresses for which we have no derivation\ninformation."},
         {"derived_transparent", std::move(derived), false,
          "Each element in this list represents a set of transparent addresses derived from a\nsingle BIP 44 account index."},
         {"velmont", std::move(velmont), false,
          "Each element in this list represents a set of diversified addresses derived from a\nsingle IVK."},
         {"unified", std::move(unified), false,
          "Each element in this list represents a set of diversified Unified Addresses\nderived from a single UFVK."}});
  });
}

// ---- balance and listing records ----

JsonValue uint_schema() { return unsigned_schema("uint"); }

// A record around a single integer. PoolBalance has the same member under another key, and the two
// stay separate components because identity goes by key and not by shape.
JsonValue value_record(Namer& n) {
  return n.named("Value", "Value", [](Namer&) { return record({{"valueDrib", u64(), true, "The balance in dribs."}}); });
}

// Calls value_record() four times and still refers to one component. `spendable` is a plain
// reference and required, so a zero balance is spelled out there, while the other three are
// omitted when zero.
JsonValue balance_record(Namer& n) {
  return n.named("Balance", "Balance", [](Namer& n) {
    return record(
        {{"spendable", value_record(n), true, "Balance that is spendable at the requested number of confirmations."},
         {"locked", optional(value_record(n)), false,
          "Balance that is spendable at the requested number of confirmations, but currently\nlocked by some other spend "
          "operation.\n\nOmitted if zero."},
         {"pending", optional(value_record(n)), false,
          "Pending balance that is not currently spendable at the requested number of\nconfirmations, but will become "
          "spendable later.\n\nOmitted if zero."},
         {"dust", optional(value_record(n)), false,
          "Unspendable balance due to individual note values being too small.\n\nThe wallet might on occasion be able to "
          "sweep some of these notes into spendable\noutputs (for example, when a transaction it is creating would "
          "otherwise have\nalready-paid-for Tesmara dummy spends), but these values should never be counted\nas part of "
          "the wallet's spendable balance because they cannot be spent on demand.\n\nOmitted if zero."}});
  });
}

// Returns fields and not a finished record because two records need them: TransparentBalance as
// its whole content, and the standalone address balance with an address in front. Both therefore
// change together when a member is added here.
std::vector<Field> transparent_balance_fields(Namer& n) {
  return {{"regular", optional(balance_record(n)), false,
           "The transparent balance excluding coinbase outputs.\n\nOmitted if no non-coinbase funds are present."},
          {"coinbase", optional(balance_record(n)), false,
           "The transparent balance in coinbase outputs.\n\nOmitted if no coinbase funds are present."}};
}

JsonValue transparent_balance(Namer& n) {
  return n.named("TransparentBalance", "TransparentBalance", [](Namer& n) { return record(transparent_balance_fields(n)); });
}

// Begins with a blank line because it is appended to a first sentence that differs between the two
// legacy members. The paragraph break also keeps that first sentence on a line of its own.
constexpr std::string_view kLegacyOmitted =
    "\n\nAll funds held in legacy transparent addresses are treated as though they are\nassociated with a single "
    "spending authority.\n\nOmitted if `features.legacy_pool_seed_fingerprint` is unset in the Kirrow config,\nor no "
    "legacy transparent funds are present.";

// Names are taken from the outside in: Balances, AccountBalance,
// StandaloneTransparentAddressBalance, then Balance and Value as the first members are built. The
// shared Balance component is then used again for each pool and for the total.
JsonValue balances(Namer& n) {
  return n.named("Balances", "Balances", [](Namer& n) {
    JsonValue account = n.named("AccountBalance", "AccountBalance", [](Namer& n) {
      JsonValue standalone = n.named("StandaloneTransparentAddressBalance", "StandaloneTransparentAddressBalance", [](Namer& n) {
        std::vector<Field> f{{"address", text(), true, "The standalone transparent address."}};
        // Appending the fields one by one makes the record flat, with `address`, `regular` and
        // `coinbase` side by side and no nested object. The temporary vector lives until the loop
        // ends, so moving its elements out is fine.
        for (auto& t : transparent_balance_fields(n)) f.push_back(std::move(t));
        return record(std::move(f));
      });
      // `total` is required even when each pool is omitted, so a client can read an account's sum
      // without adding up members that may be missing. The list of watch-only balances may be
      // absent but does not accept null.
      return record(
          {{"account_uuid", text(), true, "The account's UUID within this Kirrow instance."},
           {"transparent", optional(transparent_balance(n)), false,
            "The balance held by the account in the transparent pool.\n\nThis includes all funds held by transparent "
            "addresses derived from the account's\nviewing key, and excludes all funds held by watch-only standalone "
            "transparent\naddresses imported into the account.\n\nOmitted if no transparent funds are present."},
           {"transparent_watchonly", list_of(std::move(standalone)), false,
            "The balance held by each watch-only standalone transparent address imported into\nthe account.\n\nOmitted "
            "if the account has no standalone transparent addresses."},
           {"velmont", optional(balance_record(n)), false,
            "The balance held by the account in the Velmont shielded pool.\n\nOmitted if no Velmont funds are present."},
           {"tesmara", optional(balance_record(n)), false,
            "The balance held by the account in the Tesmara shielded pool.\n\nOmitted if no Tesmara funds are present."},
           {"harvenel", optional(balance_record(n)), false,
            "The balance held by the account in the Harvenel shielded pool.\n\nHarvenel (NU6.3, DRP 2005) notes are "
            "Tesmara-shaped but tracked as a\ndistinct pool. Omitted if no Harvenel funds are present."},
           {"total", balance_record(n), true, "The total funds in all pools held by the account."}});
    });
    // A field only views its description, so text put together at run time needs an owner that
    // outlives the call to record(). Being static, the two strings are joined once and serve each
    // later document.
    static const std::string legacy = "The balance of transparent funds held by legacy transparent keys." + std::string(kLegacyOmitted);
    static const std::string legacy_watch =
        "The balance of transparent funds held by legacy watch-only transparent addresses." + std::string(kLegacyOmitted);
    return record({{"accounts", list_of(std::move(account)), false,
                    "The balances held by each Unified Account spending authority in the wallet."},
                   {"legacy_transparent", optional(transparent_balance(n)), false, legacy},
                   {"legacy_transparent_watchonly", optional(transparent_balance(n)), false, legacy_watch}},
                  "The balances available for each independent spending authority held by the wallet.");
  });
}

// All three amounts are strings and all are required, unlike the numeric amounts of
// `getwalletinfo`.
JsonValue total_balance(Namer& n) {
  return n.named("TotalBalance", "TotalBalance", [](Namer&) {
    return record({{"transparent", text(), true, "The total value of unspent transparent outputs, in DRV"},
                   {"private", text(), true, "The total value of unspent Velmont, Tesmara, and Harvenel outputs, in DRV"},
                   {"total", text(), true, "The total value of unspent shielded and transparent outputs, in DRV"}},
                  "The total value of funds stored in the wallet.");
  });
}

// Plain counts, all required, so a pool without notes reports 0 and is not left out. This differs
// from the balance records, where zero means absent.
JsonValue notes_count(Namer& n) {
  return n.named("GetNotesCount", "GetNotesCount", [](Namer&) {
    return record({{"mulvec", u32(), true, "The number of Mulvec notes in the wallet.\n\nAlways zero, because Mulvec is not supported."},
                   {"velmont", u32(), true, "The number of Velmont notes in the wallet."},
                   {"tesmara", u32(), true, "The number of Tesmara notes in the wallet."},
                   {"harvenel", u32(), true,
                    "The number of Harvenel notes in the wallet.\n\nHarvenel (NU6.3, DRP 2005) notes are Tesmara-shaped but "
                    "tracked as a\ndistinct pool."}},
                  "The number of notes in the wallet.");
  });
}

// The pools object itself is required while each member in it is optional. An account with nothing
// to spend thus reports an empty `pools` object and still has its `minimum_confirmations`.
JsonValue balance_for_account(Namer& n) {
  return n.named("BalanceForAccount", "BalanceForAccount", [](Namer& n) {
    JsonValue pools = n.named("Pools", "Pools", [](Namer& n) {
      // A local helper for the four pools: each call returns the nullable reference to the same
      // PoolBalance component. The Namer is captured by reference, so the calls share its tables.
      auto pool = [&n] {
        return optional(n.named("PoolBalance", "PoolBalance", [](Namer&) {
          return record({{"valueDrib", u64(), true, "The balance in dribs."}});
        }));
      };
      return record(
          {{"transparent", pool(), false, "The amount held by the account in the transparent value pool.\n\nOmitted if zero."},
           {"velmont", pool(), false, "The amount held by the account in the Velmont value pool.\n\nOmitted if zero."},
           {"tesmara", pool(), false, "The amount held by the account in the Tesmara value pool.\n\nOmitted if zero."},
           {"harvenel", pool(), false,
            "The amount held by the account in the Harvenel value pool.\n\nHarvenel (NU6.3, DRP 2005) notes are "
            "Tesmara-shaped; funds received to an\nTesmara receiver once NU6.3 is active are reported here rather than "
            "under\n`tesmara`. Omitted if zero."}});
    });
    return record({{"pools", std::move(pools), true,
                    "The spendable balance held by the account in each value pool.\n\nPools for which the balance is zero "
                    "are omitted."},
                   {"minimum_confirmations", u32(), true, "The `minconf` argument used to compute these balances."}},
                  "The spendable balance of an account, split by value pool.");
  });
}

// The output record is built before the transaction record that lists it. The delta is signed
// because a transaction can lower the balance, while the fee is unsigned and absent when it is not
// known.
JsonValue wallet_tx(Namer& n) {
  return n.named("WalletTx", "WalletTx", [](Namer& n) {
    JsonValue output = n.named("WalletTxOutput", "WalletTxOutput", [](Namer&) {
      // The two account members tell the direction of the output, and either may be missing. The
      // pool, the index, the value and the change flag are required; together with the transaction
      // id, pool and index tell an output apart from the others.
      return record({{"pool", text()},
                     {"output_index", u32()},
                     {"from_account", optional(text()), false},
                     {"to_account", optional(text()), false},
                     {"to_address", optional(text()), false},
                     {"value", u64()},
                     {"is_change", boolean()},
                     {"memo", optional(text()), false}},
                    "Basic information about a transaction output that was either created or received by this\nwallet.");
    });
    // One transaction can give several entries, one for each account it touches, so `txid` alone
    // does not identify an entry; `txid` together with `account_uuid` does. `expired_unmined` and
    // `failed` are separate flags, both required, for the two ways in which an unmined transaction
    // ends.
    return record(
        {{"account_uuid", text(), true,
          "The UUID of the account that this transaction entry is acting on.\n\nA transaction that has effects on multiple "
          "accounts will have multiple rows in the result."},
         {"mined_height", optional(u32()), false, "The height at which the transaction was mined"},
         {"txid", text(), true, "The transaction identifier"},
         {"expiry_height", optional(u32()), false, "The expiry height of the transaction"},
         {"account_balance_delta", i64(), true, "The delta to the account produced by the transaction"},
         {"fee_paid", optional(u64()), false, "The fee paid by the transaction, if known."},
         {"sent_note_count", uint_schema(), true, "The number of outputs produced by the transaction."},
         {"received_note_count", uint_schema(), true, "The number of outputs received by the transaction."},
         {"block_time", optional(i64()), false, "The timestamp at which the block was mined."},
         {"block_datetime", optional(text()), false, "The human-readable datetime at which the block was mined."},
         {"expired_unmined", boolean(), true, "Whether or not the transaction expired without having been mined."},
         {"failed", boolean(), true,
          "Whether or not the node refused the unmined transaction, so that it will never be mined and its inputs are "
          "spendable again."},
         {"outputs", list_of(std::move(output)), true, "The outputs of the transaction received by the wallet."}},
        "A transaction that affects an account in a wallet.");
  });
}

// One record covers the outputs of every pool, so members that make sense for some pools only are
// optional: `generated` and `blockstomaturity` for transparent outputs, the memo members for
// shielded ones. The value is given in both units, and both are required.
JsonValue unspent_output(Namer& n) {
  return n.named("list_unspent::UnspentOutput", "UnspentOutput", [](Namer&) {
    return record(
        {{"txid", text(), true, "The ID of the transaction that created this output."},
         {"pool", text(), true,
          "The shielded value pool.\n\nOne of `[\"velmont\", \"tesmara\", \"harvenel\", \"transparent\"]`."},
         {"outindex", u32(), true, "The Transparent UTXO, Velmont output or Tesmara action index."},
         {"confirmations", u32(), true, "The number of confirmations."},
         {"is_watch_only", boolean(), true, "`true` if the account that received the output is watch-only"},
         {"address", optional(text()), false,
          "The Dravo address that received the output.\n\nOmitted if this output was received on an account-internal "
          "address (for example, change\nand shielding outputs)."},
         {"account_uuid", text(), true, "The UUID of the wallet account that received this output."},
         {"walletInternal", boolean(), true,
          "`true` if the output was received by the account's internal viewing key.\n\nThe `address` field is guaranteed "
          "be absent when this field is set to `true`, in which case\nit indicates that this may be a change output, an "
          "output of a wallet-internal shielding\ntransaction, an output of a wallet-internal cross-account transfer, or "
          "otherwise is the\nresult of some wallet-internal operation."},
         {"generated", optional(boolean()), false,
          "`true` if the output was produced by a coinbase transaction.\n\nOmitted if this is a shielded output."},
         {"blockstomaturity", optional(u32()), false,
          "Number of blocks remaining until this coinbase output reaches maturity\nand becomes spendable. `0` if already "
          "mature.\n\nOmitted for non-coinbase transparent outputs and all shielded outputs."},
         {"value", coin_amount(), true, "The value of the output in DRV."},
         {"valueDrib", u64(), true, "The value of the output in dribs."},
         {"memo", optional(text()), false,
          "Hexadecimal string representation of the memo field.\n\nOmitted if this is a transparent output, if the wallet "
          "has not yet fetched the\nmemo (the note's transaction has not been enhanced), or if the memo could not\nbe "
          "read."},
         {"memoStr", optional(text()), false, "UTF-8 string representation of memo field (if it contains valid UTF-8)."}});
  });
}

// ---- the verbose transaction form (decoderawtransaction, getrawtransaction) ----
//
// Its lists and optional records are components of their own, "Array_of_" and "Nullable_" and the
// element's or the record's name, as the rendering's description names them; optional plain values stay
// inline.

JsonValue i32() { return json_object({{"format", json_string("int32")}, {"type", json_string("integer")}}); }
// Used for the signature count of a script.
JsonValue u8() { return unsigned_schema("uint8"); }

// Makes a list a component of its own. The element's name comes from the caller and is not read
// from the reference, so the two arguments must speak of the same type. `array_of(n,
// "TesmaraAction", tesmaraaction(n))` files `Array_of_TesmaraAction`, and the element is named
// before the list because arguments are evaluated before the call.
JsonValue array_of(Namer& n, std::string_view element, JsonValue ref) {
  const std::string name = "Array_of_" + std::string(element);
  return n.named(name, name, [&](Namer&) { return list_of(ref); });
}

// The optional form of a component, itself a component.
JsonValue nullable(Namer& n, JsonValue ref) {
  // The argument has to be a reference as Namer::named() returns it: the name is read from `$ref`,
  // and an inline schema has none. Names stack, so the nullable form of `Array_of_VelmontSpend` is
  // `Nullable_Array_of_VelmontSpend`. Since the name read is the one already given out, a numbered
  // type gets a nullable form with the same number.
  const std::string name = "Nullable_" + platform::jsonrpc::definition_name(ref.find("$ref")->string).value();
  return n.named(name, name, [&](Namer&) { return optional(ref); });
}

// The members common to a decoded script, used by two records: the script of a transaction output
// puts `hex` before them, and the result of `decodescript` puts `p2sh` after them.
std::vector<Field> script_description_fields() {
  return {{"asm", text(), true, "The assembly string representation of the script."},
          {"reqSigs", optional(u8()), false,
           "The required number of signatures to spend this output.\n\nOmitted for scripts that don't contain "
           "identifiable addresses (such as\nnon-standard or null-data scripts)."},
          {"type", text(), true,
           "The type of script.\n\nOne of `[\"pubkey\", \"pubkeyhash\", \"scripthash\", \"multisig\", \"nulldata\", "
           "\"nonstandard\"]`."},
          {"addresses", list_of(text()), true,
           "Array of the transparent addresses involved in the script.\n\nOmitted for scripts that don't contain "
           "identifiable addresses (such as\nnon-standard or null-data scripts)."}};
}

JsonValue transparentscriptpubkey(Namer& n) {
  return n.named("TransparentScriptPubKey", "TransparentScriptPubKey", [](Namer&) {
    std::vector<Field> f{{"hex", text(), true, "The serialized script, encoded as a hex string."}};
    // The shared members follow `hex`, which keeps the record flat. The order set here shows in
    // `required`; the properties themselves are sorted by name when the component is written.
    for (auto& d : script_description_fields()) f.push_back(std::move(d));
    return record(std::move(f));
  });
}

JsonValue transparentscriptsig(Namer& n) {
  return n.named("TransparentScriptSig", "TransparentScriptSig", [](Namer&) {
    return record({{"asm", text(), true, "The assembly string representation of the script."},
             {"hex", text(), true, "The serialized script, encoded as a hex string."},});
  });
}

// Coinbase and ordinary inputs share this record. A coinbase input has `coinbase`, and an ordinary
// one has `txid`, `vout` and `scriptSig`, so only `sequence` can be required of both. That the two
// groups exclude each other is told by the descriptions and not enforced by the schema.
JsonValue transparentinput(Namer& n) {
  return n.named("TransparentInput", "TransparentInput", [](Namer& n) {
    return record({{"coinbase", optional(text()), false, "The coinbase `scriptSig`, encoded as a hex string.\n\nOmitted if this is not a coinbase transaction."},
             {"txid", optional(text()), false, "The transaction ID of the output being spent.\n\nOmitted if this is a coinbase transaction."},
             {"vout", optional(u32()), false, "The index of the output being spent within the transaction identified by `txid`.\n\nOmitted if this is a coinbase transaction."},
             {"scriptSig", nullable(n, transparentscriptsig(n)), false, "Omitted if this is a coinbase transaction."},
             {"sequence", u32(), true, "The script sequence number."},});
  });
}

// The same integer amount appears under two names, `valueDrib` and `valueSat`, next to the decimal
// `value`. All are required, so the method has to fill each of them.
JsonValue transparentoutput(Namer& n) {
  return n.named("TransparentOutput", "TransparentOutput", [](Namer& n) {
    return record({{"value", coin_amount(), true, "The value in DRV."},
             {"valueDrib", u64(), true, "The value in dribs."},
             {"valueSat", u64(), true, "The value in dribs."},
             {"n", u16(), true, "The index of the output within the transaction's `vout` field."},
             {"scriptPubKey", transparentscriptpubkey(n), true},});
  });
}

// Byte order is part of the contract here: the commitment, anchor, nullifier and key are
// byte-reversed, while the proof and the signature are not. The schema is a plain string for all
// of them, so the descriptions are the only place where a client learns this.
JsonValue velmontspend(Namer& n) {
  return n.named("VelmontSpend", "VelmontSpend", [](Namer&) {
    return record({{"cv", text(), true, "Value commitment to the input note.\n\nEncoded as a byte-reversed hex string for legacy reasons."},
             {"anchor", text(), true, "Merkle root of the Velmont note commitment tree.\n\nEncoded as a byte-reversed hex string for legacy reasons."},
             {"nullifier", text(), true, "The nullifier of the input note.\n\nEncoded as a byte-reversed hex string for legacy reasons."},
             {"rk", text(), true, "The randomized public key for `spendAuthSig`.\n\nEncoded as a byte-reversed hex string for legacy reasons."},
             {"proof", text(), true, "A zero-knowledge proof using the Velmont Spend circuit, encoded as a hex string."},
             {"spendAuthSig", text(), true, "A signature authorizing this Spend, encoded as a hex string."},});
  });
}

JsonValue velmontoutput(Namer& n) {
  return n.named("VelmontOutput", "VelmontOutput", [](Namer&) {
    return record({{"cv", text(), true, "Value commitment to the output note.\n\nEncoded as a byte-reversed hex string for legacy reasons."},
             {"cmu", text(), true, "The u-coordinate of the note commitment for the output note.\n\nEncoded as a byte-reversed hex string for legacy reasons."},
             {"ephemeralKey", text(), true, "A Ternak public key.\n\nEncoded as a byte-reversed hex string for legacy reasons."},
             {"encCiphertext", text(), true, "The output note encrypted to the recipient, encoded as a hex string."},
             {"outCiphertext", text(), true, "A ciphertext enabling the sender to recover the output note, encoded as a hex\nstring."},
             {"proof", text(), true, "A zero-knowledge proof using the Velmont Output circuit, encoded as a hex string."},});
  });
}

// Both flags are required within the record; it is the record as a whole that is left out when a
// bundle has no actions, which is why its user wraps it in nullable().
JsonValue tesmaraflags(Namer& n) {
  return n.named("TesmaraFlags", "TesmaraFlags", [](Namer&) {
    return record({{"enableSpends", boolean(), true, "Whether spends are enabled in this Tesmara bundle."},
             {"enableOutputs", boolean(), true, "Whether outputs are enabled in this Tesmara bundle."},});
  });
}

// The members resemble those of the Velmont records but none is described as byte-reversed, so the
// texts cannot be shared between the two.
JsonValue tesmaraaction(Namer& n) {
  return n.named("TesmaraAction", "TesmaraAction", [](Namer&) {
    return record({{"cv", text(), true, "A value commitment to the net value of the input note minus the output note,\nencoded as a hex string."},
             {"nullifier", text(), true, "The nullifier of the input note, encoded as a hex string."},
             {"rk", text(), true, "The randomized validating key for `spendAuthSig`, encoded as a hex string."},
             {"cmx", text(), true, "The x-coordinate of the note commitment for the output note, encoded as a hex\nstring."},
             {"ephemeralKey", text(), true, "An encoding of an ephemeral Moravi public key, encoded as a hex string."},
             {"encCiphertext", text(), true, "The output note encrypted to the recipient, encoded as a hex string."},
             {"outCiphertext", text(), true, "A ciphertext enabling the sender to recover the output note, encoded as a hex\nstring."},
             {"spendAuthSig", text(), true, "A signature authorizing the spend in this Action, encoded as a hex string."},});
  });
}

// Describes the bundle of two pools: the transaction fields use it for `tesmara` and for
// `harvenel`, and both end up at `Nullable_Tesmara`. The actions list and the two balances are
// required even for an empty bundle; flags, anchor, proof and signature exist only when there are
// actions.
JsonValue tesmara(Namer& n) {
  return n.named("Tesmara", "Tesmara", [](Namer& n) {
    return record({{"actions", array_of(n, "TesmaraAction", tesmaraaction(n)), true, "The Tesmara Actions for the transaction."},
             {"valueBalance", signed_coin_amount(), true, "The net value of Tesmara Actions in DRV."},
             {"valueBalanceDrib", i64(), true, "The net value of Tesmara Actions in dribs."},
             {"flags", nullable(n, tesmaraflags(n)), false, "The Tesmara bundle flags.\n\nOmitted if `actions` is empty."},
             {"anchor", optional(text()), false, "A root of the Tesmara note commitment tree at some block height in the past,\nencoded as a hex string.\n\nOmitted if `actions` is empty."},
             {"proof", optional(text()), false, "Encoding of aggregated zk-SNARK proofs for Tesmara Actions, encoded as a hex\nstring.\n\nOmitted if `actions` is empty."},
             {"bindingSig", optional(text()), false, "An Tesmara binding signature on the SIGHASH transaction hash, encoded as a hex\nstring.\n\nOmitted if `actions` is empty."},});
  });
}

// Yields the members of a decoded transaction for two records, TransactionDetails and the verbose
// form of `getrawtransaction`. Calling it twice is harmless: the nested types are found by key the
// second time and keep their names.
std::vector<Field> transaction_details_fields(Namer& n) {
  // The elements of a braced list are evaluated in order, so nested types are named in member
  // order, inputs before outputs before shielded parts. Moving a member can therefore shift a
  // number when names collide.
  return {{"txid", text(), true, "The transaction ID (same as provided)."},
          {"authdigest", text(), true, "The transaction's authorizing data commitment.\n\nFor pre-v5 transactions this will be `ffff..ffff`.\n\nEncoded as a byte-reversed hex string to match `txid`."},
          {"size", u64(), true, "The network-serialized transaction size."},
          {"cravensoled", boolean(), true, "Whether the `cravensoled` flag is set."},
          {"version", u32(), true, "The transaction version."},
          {"versiongroupid", optional(text()), false, "The version group ID.\n\nOmitted if `cravensoled` is `false`."},
          {"locktime", u32(), true, "The lock time."},
          {"expiryheight", optional(u32()), false, "The block height after which the transaction expires.\n\nOmitted if `cravensoled` is `false`."},
          {"vin", array_of(n, "TransparentInput", transparentinput(n)), true, "The transparent inputs to the transaction."},
          {"vout", array_of(n, "TransparentOutput", transparentoutput(n)), true, "The transparent outputs from the transaction."},
          {"valueBalance", optional(signed_coin_amount()), false, "The net value of Velmont Spends minus Outputs in DRV.\n\nOmitted if `version < 4`."},
          {"valueBalanceDrib", optional(i64()), false, "The net value of Velmont Spends minus Outputs in dribs.\n\nOmitted if `version < 4`."},
          {"vShieldedSpend", nullable(n, array_of(n, "VelmontSpend", velmontspend(n))), false, "Omitted if `version < 4`."},
          {"vShieldedOutput", nullable(n, array_of(n, "VelmontOutput", velmontoutput(n))), false, "Omitted if `version < 4`."},
          {"bindingSig", optional(text()), false, "The Velmont binding signature, encoded as a hex string.\n\nOmitted if `version < 4`, or both `vShieldedSpend` and `vShieldedOutput` are empty."},
          {"tesmara", nullable(n, tesmara(n)), false, "JSON object with Tesmara-specific information.\n\nOmitted if `version < 5`."},
          {"harvenel", nullable(n, tesmara(n)), false, "JSON object with Harvenel-specific information.\n\nHarvenel (NU6.3, DRP 2005) actions are Tesmara-shaped, so this has the\nsame shape as the `tesmara` field. Omitted if `version < 6`."},};
}

// Here the shared fields are the whole record. It is used as the result of `decoderawtransaction`
// directly, with no ResultType around it.
JsonValue transaction_details(Namer& n) {
  return n.named("TransactionDetails", "TransactionDetails",
                 [](Namer& n) { return record(transaction_details_fields(n), "Verbose information about a transaction."); });
}

// getrawtransaction's verbose record: the details flattened between its own members.
JsonValue raw_transaction(Namer& n) {
  // This type and the one of `z_viewtransaction` both ask for the name `Transaction`; whichever is
  // met second becomes `Transaction2`.
  return n.named("get_raw_transaction::Transaction", "Transaction", [](Namer& n) {
    std::vector<Field> f{{"in_active_chain", optional(boolean()), false, "Whether specified block is in the active chain or not.\n\nOnly present with explicit `blockhash` argument."},
                         {"hex", text(), true, "The serialized, hex-encoded data for the transaction identified by `txid`."},};
    // The details go in flat, between the two leading members and the block members, so a client
    // finds `txid` or `vin` at the top level and not in a nested object.
    for (auto& d : transaction_details_fields(n)) f.push_back(std::move(d));
    // What depends on the block is optional, as a transaction may not be mined. The height is
    // signed because -1 stands for a block outside the best chain, whereas the confirmations use 0
    // for that case and can stay unsigned.
    std::vector<Field> tail{{"blockhash", optional(text()), false, "The hash of the block that the transaction is mined in, if any.\n\nOmitted if the transaction is not known to be mined in any block."},
                            {"height", optional(i32()), false, "The height of the block that the transaction is mined in, or -1 if that block is\nnot in the current best chain.\n\nOmitted if `blockhash` is either omitted or unknown."},
                            {"confirmations", optional(u32()), false, "The number of confirmations the transaction has, or 0 if the block it is mined in\nis not in the current best chain.\n\nOmitted if `blockhash` is either omitted or unknown."},
                            {"time", optional(i64()), false, "The transaction time in seconds since epoch (Jan 1 1970 GMT).\n\nThis is always identical to `blocktime`.\n\nOmitted if `blockhash` is either omitted or not in the current best chain."},
                            {"blocktime", optional(i64()), false, "The block time in seconds since epoch (Jan 1 1970 GMT) for the block that the\ntransaction is mined in.\n\nOmitted if `blockhash` is either omitted or not in the current best chain."},};
    for (auto& d : tail) f.push_back(std::move(d));
    return record(std::move(f), "Verbose information about a transaction.");
  });
}

// The z_viewtransaction records.
JsonValue view_transaction(Namer& n) {
  // The key prefix is long so that short names such as `Output` and `Spend` stay distinct as
  // types. It never shows in the document unless a base name does, since components are called
  // after the base name.
  constexpr std::string_view kModule = "kirrow_core::components::json_rpc::methods::view_transaction::";
  return n.named(std::string(kModule) + "Transaction", "Transaction", [kModule](Namer& n) {
    // One record covers the spends of all pools, and the pool decides which indexes are present:
    // `tIn` with `tOutPrev` for transparent, `spend` with `outputPrev` for Velmont, `action` with
    // `actionPrev` for Tesmara. The schema leaves them all optional and does not tie them to
    // `pool`. `tOutPrev` is 32 bits wide while the other indexes are 16.
    JsonValue spend = n.named(std::string(kModule) + "Spend", "Spend", [](Namer&) {
      return record({
           {"pool", text(), true, "The value pool.\n\nOne of `[\"transparent\", \"velmont\", \"tesmara\", \"harvenel\"]`."},
           {"tIn", optional(u16()), false, "(transparent) the index of the spend within `vin`."},
           {"spend", optional(u16()), false, "(velmont) the index of the spend within `vShieldedSpend`."},
           {"action", optional(u16()), false, "(tesmara) the index of the action within tesmara bundle."},
           {"txidPrev", text(), true, "The id for the transaction this note was created in."},
           {"tOutPrev", optional(u32()), false, "(transparent) the index of the corresponding output within the previous\ntransaction's `vout`."},
           {"outputPrev", optional(u16()), false, "(velmont) the index of the corresponding output within the previous transaction's\n`vShieldedOutput`."},
           {"actionPrev", optional(u16()), false, "(tesmara) the index of the corresponding action within the previous transaction's\nTesmara bundle."},
           {"account_uuid", optional(text()), false, "The UUID of the Kirrow account that received the corresponding output.\n\nOmitted if the output is not for an account in the wallet (which always means that\n`pool` is `\"transparent\"`; external shielded spends are never included because\nthey are unviewable)."},
           {"address", optional(text()), false, "The Dravo address involved in the transaction.\n\nOmitted if this note was received on an account-internal address (e.g. change\nnotes)."},
           {"value", coin_amount(), true, "The amount in DRV."},
           {"valueDrib", u64(), true, "The amount in dribs."},
      });
    });
    // `outgoing` has three states: true, false, and absent when the wallet neither received the
    // output nor funded the transaction. A client must not read a missing value as false.
    // `walletInternal` has two states and is required.
    JsonValue output = n.named(std::string(kModule) + "Output", "Output", [](Namer&) {
      return record({
           {"pool", text(), true, "The value pool.\n\nOne of `[\"transparent\", \"velmont\", \"tesmara\", \"harvenel\"]`."},
           {"tOut", optional(u16()), false, "(transparent) the index of the output within the `vout`."},
           {"output", optional(u16()), false, "(velmont) the index of the output within the `vShieldedOutput`."},
           {"action", optional(u16()), false, "(tesmara) the index of the action within the tesmara bundle."},
           {"account_uuid", optional(text()), false, "The UUID of the Kirrow account that received the output.\n\nOmitted if the output is not for an account in the wallet (`outgoing != false`)."},
           {"address", optional(text()), false, "The Dravo address that received the output.\n\nOmitted if this output was received on an account-internal address (e.g. change outputs),\nor is a transparent output to a script that is not either P2PKH or P2SH (and thus doesn't\nhave an address encoding)."},
           {"outgoing", optional(boolean()), false, "Whether or not the output is outgoing from this wallet.\n\n- `true` if the output is not for an account in the wallet, and the transaction\n  was funded by the wallet.\n- `false` if the output is for an account in the wallet.\n\nOmitted if the output is not for an account in the wallet, and the transaction was\nnot funded by the wallet."},
           {"walletInternal", boolean(), true, "`true` if the output was received by the account's internal viewing key.\n\nThe `address` field is guaranteed be absent when this field is set to `true`, in which case\nit indicates that this may be a change output, an output of a wallet-internal shielding\ntransaction, an output of a wallet-internal cross-account transfer, or otherwise is the\nresult of some wallet-internal operation."},
           {"value", coin_amount(), true, "The value of the output in DRV."},
           {"valueDrib", u64(), true, "The value of the output in dribs."},
           {"memo", optional(text()), false, "Hexadecimal string representation of the memo field.\n\nOmitted if this is a transparent output."},
           {"memoStr", optional(text()), false, "UTF-8 string representation of memo field (if it contains valid UTF-8).\n\nOmitted if this is a transparent output."},
      });
    });
    // Both members are signed, as a transaction can lower an account's balance. The same change is
    // given in both units.
    JsonValue effect = n.named(std::string(kModule) + "AccountEffect", "AccountEffect", [](Namer&) {
      return record({
           {"delta", signed_coin_amount(), true, "The net change of the account's balance, in DRV.\n\nThis includes any contribution by this account to the transaction fee."},
           {"deltaDrib", i64(), true, "The net change of the account's balance, in dribs.\n\nThis includes any contribution by this account to the transaction fee."},
      }, "The effect of a transaction on an account's balance.");
    });
    // The keys of this object are account UUIDs and not known in advance, so record() cannot
    // describe it. `additionalProperties` applies the effect schema to the value under each key;
    // the form of the key is not checked.
    JsonValue accounts = json_object({{"additionalProperties", std::move(effect)}, {"type", json_string("object")}});
    // Confirmations are signed because -1 means that the transaction cannot be mined. The block
    // members are optional and go together: they are absent while the transaction is not mined in
    // the best chain. The three collections are required and may be empty.
    return record({
           {"txid", text(), true, "The transaction ID."},
           {"status", text(), true, "The transaction status.\n\nOne of 'mined', 'waiting', 'expiringsoon', 'expired' or 'failed' (refused by "
           "the node: it will never be mined)."},
           {"failure", optional(text()), false, "Why the node refused the transaction, in the node's own words.\n\nPresent only when `status` is 'failed'."},
           {"confirmations", i64(), true, "The number of confirmations.\n\n- A positive value is the number of blocks that have been mined including the\n  transaction in the chain. For example, 1 confirmation means the transaction is\n  in the block currently at the chain tip.\n- 0 means the transaction is in the mempool. If `asOfHeight` was set, this case\n  will not occur.\n- -1 means the transaction cannot be mined."},
           {"blockhash", optional(text()), false, "The hash of the main chain block that this transaction is mined in.\n\nOmitted if this transaction is not mined within a block in the current best chain."},
           {"blockindex", optional(u32()), false, "The index of the transaction within its block's `vtx` field.\n\nOmitted if this transaction is not mined within a block in the current best chain."},
           {"blocktime", optional(u64()), false, "The time in seconds since epoch (1 Jan 1970 GMT) that the main chain block\ncontaining this transaction was mined.\n\nOmitted if this transaction is not mined within a block in the current best chain."},
           {"version", u32(), true, "The transaction version."},
           {"expiryheight", u64(), true, "The greatest height at which this transaction can be mined, or 0 if this\ntransaction does not expire."},
           {"fee", optional(coin_amount()), false, "The fee paid by the transaction.\n\nOmitted if this is a coinbase transaction, or if the fee cannot be determined\nbecause one or more transparent inputs of the transaction cannot be found."},
           {"generated", optional(boolean()), false, "Set to `true` if this is a coinbase transaction, omitted otherwise."},
           {"spends", list_of(std::move(spend)), true, "The inputs to the transaction that the wallet is capable of viewing."},
           {"outputs", list_of(std::move(output)), true, "The outputs of the transaction that the wallet is capable of viewing."},
           {"accounts", std::move(accounts), true, "A map from an involved account's UUID to the effects of this transaction on it."},
    }, "Detailed information about an in-wallet transaction.");
  });
}

// ---- parameters ----

JsonValue amount_parameter(Namer& n) {
  // The long key keeps this type apart from others, while the document shows only
  // `AmountParameter`. Used for the recipients of a payment, usually as the element of a list
  // parameter.
  return n.named("kirrow_core::components::json_rpc::payments::AmountParameter",
                 "AmountParameter", [](Namer&) {
                   JsonValue s = record(
                       {{"address", text(), true, "A taddr, zaddr, or Unified Address."},
                        {"amount", coin_amount(), true, "The numeric amount in DRV."},
                        {"memo", optional(text()), false,
                         "If the address is a zaddr, raw data represented in hexadecimal string format. If\n"
                         "the output is being sent to a transparent address, it’s an error to include this\nfield."}});
                   // Unknown members are refused here, unlike in the other records. With this a
                   // misspelled `memo` is an error against the schema and does not pass as an
                   // extra member. It is added after the fact because record() has no such option.
                   s.object.emplace_back("additionalProperties", json_bool(false));
                   return s;
                 });
}

// All four members are required and none is nullable: recovering an account needs the seed, the
// index within it and the height to start from.
JsonValue account_parameter(Namer& n) {
  return n.named("recover_accounts::AccountParameter", "AccountParameter", [](Namer&) {
    return record({{"name", text()}, {"seedfp", text()}, {"drp32_account_index", u32()}, {"birthday_height", u32()}});
  });
}

// Maps the declared kind of a parameter to its schema. Only the kinds that are records go through
// the namer, and the rest stay inline. A list of operation ids, for example, becomes an array
// whose `items` refer to `OperationId`. A new kind that is not text needs a case here, or it is
// described as a string.
JsonValue param_schema(const ParamDecl& p, Namer& n) {
  JsonValue s;
  switch (p.kind) {
    case ParamKind::U32: s = u32(); break;
    case ParamKind::U64: s = u64(); break;
    case ParamKind::I64: s = i64(); break;
    case ParamKind::U128: s = u128(); break;
    case ParamKind::Bool: s = boolean(); break;
    case ParamKind::Json: s = any(); break;
    case ParamKind::OperationId: s = operation_id(n); break;
    case ParamKind::AmountParameter: s = amount_parameter(n); break;
    case ParamKind::AccountParameter: s = account_parameter(n); break;
    default: s = text(); break;  // every text kind, secret or not
  }
  // An optional parameter is described by the value it carries when given; only "required" tells it.
  return p.list ? list_of(std::move(s)) : s;
}

// ---- results ----

struct Result {
  // Goes on the result descriptor, next to the schema and not inside it. It is an owned string
  // because result_of() puts one together at run time.
  std::string description;
  JsonValue schema;
};

// An object whose members are not described, for results and document parts that are only known to
// be objects.
JsonValue plain_object() { return type_schema("object"); }

// Results named after the module of their method.
std::optional<Result> module_result(std::string_view name, Namer& n) {
  // Uses one description twice, for the method's result descriptor and for the ResultType
  // component, so that the two cannot drift apart.
  auto wrapped = [&](std::string_view module, std::string_view description, std::function<JsonValue(Namer&)> inner) {
    return Result{std::string(description), result_type(n, module, description, inner)};
  };
  // Wraps a finished schema as the callback that result_type() expects; the schema is copied into
  // the callback. It suits schemas without named types only: those would be named while the
  // argument is built, ahead of the ResultType around them. Results with named parts pass a lambda
  // instead.
  auto fixed = [](JsonValue s) { return [s](Namer&) { return s; }; };
  if (name == "signmessage") return wrapped("sign_message", "The result of signing a message.", fixed(text()));
  // Both methods give the same module, so they share one ResultType component and use up one
  // number in the series.
  if (name == "z_getoperationstatus" || name == "z_getoperationresult")
    return wrapped("get_operation", "The relevant operations.", [](Namer& n) { return list_of(operation_status(n)); });
  if (name == "z_listoperationids")
    return wrapped("list_operation_ids", "A list of operation IDs.", [](Namer& n) { return list_of(operation_id(n)); });
  if (name == "listaddresses")
    return wrapped("list_addresses", "A list of address sources.", [](Namer& n) { return list_of(address_source(n)); });
  if (name == "verifymessage")
    return wrapped("verify_message", "The result of verifying a message signature.", fixed(boolean()));
  if (name == "z_importviewingkey")
    return wrapped("import_viewing_key", "Result of importing a viewing key.", fixed(record(
        {{"address_type", text(), true, "The type of the imported address (always \"velmont\")."},
         {"address", text(), true, "The Velmont payment address corresponding to the imported viewing key"}},
        "Result of importing a viewing key.")));
  if (name == "z_exportviewingkey")
    return wrapped("z_export_viewing_key", "The exported viewing key, as a bech32- or bech32m-encoded string.",
                   fixed(text()));
  if (name == "z_listunspent")
    return wrapped("list_unspent", "A list of unspent notes.", [](Namer& n) { return list_of(unspent_output(n)); });
  if (name == "z_importaddress")
    return wrapped("z_import_address", "The result of importing an address.", fixed(record(
        {{"type", text(), true, "The type of address imported: \"p2pkh\" or \"p2sh\"."},
         {"address", text(), true, "The transparent address corresponding to the imported data."}},
        "The result of importing an address.")));
  if (name == "z_listaccounts")
    return wrapped("list_accounts", "A list of accounts.", [](Namer& n) { return list_of(list_accounts_account(n)); });
  if (name == "stop") return wrapped("stop", "The stop response.", fixed(empty()));
  if (name == "walletlock") return wrapped("lock_wallet", "Empty result indicating success.", fixed(empty()));
  if (name == "z_importkey")
    return wrapped("import_key", "Result of importing a spending key.", fixed(record(
        {{"address_type", text(), true, "The type of the imported address (always \"velmont\")."},
         {"address", text(), true, "The Velmont payment address corresponding to the imported key."}},
        "Result of importing a spending key.")));
  if (name == "getrawtransaction")
    return wrapped("get_raw_transaction", "The `getrawtransaction` response.", [](Namer& n) {
      // The two forms depend on the verbosity asked for: a hex string or a record. They are told
      // apart by their titles, which are added by hand because described() only sets a
      // description.
      JsonValue concise = described(text(), "The serialized, hex-encoded data for `txid`.");
      concise.object.emplace_back("title", json_string("Concise"));
      // The verbose form is a reference, so description and title stand beside `$ref` and leave
      // the shared component unchanged.
      JsonValue verbose = described(raw_transaction(n), "An object describing the transaction in detail.");
      verbose.object.emplace_back("title", json_string("Verbose"));
      return json_object({{"anyOf", json_array({std::move(concise), std::move(verbose)})}});
    });
  // Here the record itself takes the name ResultType, with a key of the same pattern, and there is
  // no wrapper around it. It still draws its number from the same series as the wrapped results.
  if (name == "decodescript")
    return Result{"The result of decoding a script.", n.named("decode_script::ResultType", "ResultType", [](Namer&) {
              std::vector<Field> f = script_description_fields();
              f.push_back({"p2sh", text(), true, "The P2SH address for this script."});
              return record(std::move(f), "The result of decoding a script.");
            })};
  // The record is used without a wrapper, so this method takes no number in the ResultType series.
  if (name == "decoderawtransaction") return Result{"Verbose information about a transaction.", transaction_details(n)};
  if (name == "z_exportkey")
    return wrapped("export_key", "The exported Velmont extended spending key, encoded as a Bech32 string.", fixed(text()));
  if (name == "z_converttex")
    return wrapped("convert_tex", "The TEX address encoding of the input transparent P2PKH address.", fixed(text()));
  if (name == "help") return wrapped("help", "The help response.", fixed(text()));
  if (name == "z_listtransactions")
    return wrapped("list_transactions", "A list of transactions involving the wallet.",
                   [](Namer& n) { return list_of(wallet_tx(n)); });
  if (name == "walletpassphrase") return wrapped("unlock_wallet", "Empty result indicating success.", fixed(empty()));
  // An empty answer means the name belongs to another group. No type has been named by then,
  // because naming happens only in the branch that matches, so asking the groups in turn leaves no
  // trace in the tables.
  return std::nullopt;
}

// Results of the account, address and balance methods.
std::optional<Result> account_result(std::string_view name, Namer& n) {
  // Has an Account type of its own but shares the address component with the account listing. The
  // difference is in `addresses`: required here, and optional in the listing, where the caller can
  // switch it off.
  if (name == "z_getaccount")
    return Result{"Information about an account.", n.named("get_account::Account", "Account", [](Namer& n) {
              return record({{"account_uuid", text(), true, "The account's UUID within this Kirrow instance."},
                             {"name", optional(text()), false, "The account name.\n\nOmitted if the account has no configured name."},
                             {"seedfp", optional(text()), false,
                              "The account's seed fingerprint.\n\nOmitted if the account has no known derivation information."},
                             {"drp32_account_index", optional(u32()), false, kAccountIndexOmitted},
                             {"addresses", list_of(list_accounts_address(n)), true,
                              "The addresses known to the wallet for this account."}},
                            "Information about an account.");
            })};
  // The index is 64 bits wide here, as in `z_getaddressforaccount`, and 32 bits in the account
  // listing.
  if (name == "z_getnewaccount")
    return Result{"Information about the new account.", n.named("get_new_account::Account", "Account", [](Namer&) {
              return record({{"account_uuid", text(), true, "The new account's UUID within this Kirrow instance."},
                             {"account", optional(u64()), false, "The new account's DRP 32 account index."}},
                            "Information about the new account.");
            })};
  // The list sits inside a record. `Accounts` is named before the `Account` type within it, and
  // the two base names differ, so they do not compete for a number.
  if (name == "z_recoveraccounts")
    return Result{"The list of recovered accounts.", n.named("recover_accounts::Accounts", "Accounts", [](Namer& n) {
              JsonValue account = n.named("recover_accounts::Account", "Account", [](Namer&) {
                return record({{"account_uuid", text(), true, "The account's UUID within this Kirrow instance."},
                               {"seedfp", text()},
                               {"drp32_account_index", u32(), true, "The account's DRP 32 account index."}});
              });
              return record({{"accounts", list_of(std::move(account))}}, "The list of recovered accounts.");
            })};
  if (name == "z_listunifiedreceivers")
    return Result{"The receivers within a unified address.",
            n.named("list_unified_receivers::ListUnifiedReceivers", "ListUnifiedReceivers", [](Namer&) {
              // No member is required, since each depends on the receivers the address contains.
              // That `p2pkh` and `p2sh` exclude each other is stated in their descriptions only.
              return record({{"p2pkh", optional(text()), false,
                              "The legacy P2PKH transparent address.\n\nOmitted if `p2sh` is present."},
                             {"p2sh", optional(text()), false,
                              "The legacy P2SH transparent address.\n\nOmitted if `p2pkh` is present."},
                             {"velmont", optional(text()), false, "The legacy Velmont address."},
                             {"tesmara", optional(text()), false,
                              "A single-receiver Unified Address containing the Tesmara receiver."}},
                            "The receivers within a unified address.");
            })};
  // Asks for the name `Address`, as the listing's address record does. The second of the two to be
  // met becomes `Address2`.
  if (name == "z_getaddressforaccount")
    return Result{"Information about a derived Unified Address.",
                  n.named("get_address_for_account::Address", "Address", [](Namer&) {
              return record({{"account_uuid", text(), true, "The account's UUID within this Kirrow instance."},
                             {"account", optional(u64()), false, "The DRP 32 account ID."},
                             {"diversifier_index", u128(), true, "The diversifier index specified or chosen."},
                             {"receiver_types", list_of(text()), true, kReceiverTypes},
                             {"address", text(), true, "The unified address corresponding to the diversifier."}},
                            "Information about a derived Unified Address.");
            })};
  if (name == "getwalletinfo") return Result{"The wallet state information.", wallet_info(n)};
  if (name == "z_getbalances")
    return Result{"The balances available for each independent spending authority held by the wallet.", balances(n)};
  if (name == "z_gettotalbalance") return Result{"The total value of funds stored in the wallet.", total_balance(n)};
  if (name == "z_getnotescount") return Result{"The number of notes in the wallet.", notes_count(n)};
  if (name == "z_getbalanceforaccount")
    return Result{"The spendable balance of an account, split by value pool.", balance_for_account(n)};
  if (name == "getwalletstatus") return Result{"The wallet status information.", wallet_status(n)};
  // The caller gets the id at once and follows the operation by it, so the result is the bare
  // OperationId component.
  if (name == "z_sendmany") return Result{"An async operation ID.", operation_id(n)};
  if (name == "validateaddress")
    return Result{"The result of validating a transparent Dravo address.",
            n.named("validate_address::ValidateAddress", "ValidateAddress", [](Namer&) {
              // Only `isvalid` is sure to be there. The other members describe a valid address and
              // can be missing, so a client has to look at the flag first.
              return record({{"isvalid", boolean(), true, "Whether the address is valid."},
                             {"address", optional(text()), false, "The normalized address string."},
                             {"scriptPubKey", optional(text()), false, "The hex-encoded scriptPubKey generated for the address."},
                             {"isscript", optional(boolean()), false, "Whether the address is a P2SH (script) address."}},
                            "The result of validating a transparent Dravo address.");
            })};
  return std::nullopt;
}

// pcdt_inspect's record and its parts.
JsonValue inspect_result(Namer& n) {
  constexpr std::string_view kModule = "pcdt_inspect::";
  // Builds the full type key from a short name. The temporary string lives until the call that
  // takes it has returned, and the Namer stores its own copy.
  const auto name = [&](std::string_view base) { return std::string(kModule) + std::string(base); };
  // The parts are built from the inside out as locals, so that the records using them can refer to
  // them. InspectResult itself is named first, because a name is set aside before the callback
  // runs.
  return n.named(name("InspectResult"), "InspectResult", [&](Namer& n) {
    JsonValue hints = n.named(name("SigningHintsInfo"), "SigningHintsInfo", [](Namer&) {
      return record({{"seed_fingerprint", text(), true, "The fingerprint of the wallet seed whose keys should sign."},
                     {"account_index", u32(), true, "The DRP 32 account index within that seed."}},
                    "The account signing hints recorded in the PCDT by `pcdt_create`.");
    });
    JsonValue input = n.named(name("TransparentInputInfo"), "TransparentInputInfo", [](Namer&) {
      return record({{"prevout_txid", text(), true, "The ID of the transaction whose output is being spent."},
                     {"prevout_index", u32(), true, "The index of the output being spent."},
                     {"value_drib", u64(), true,
                      "The value of the output being spent, in dribs, as claimed by the\nPCDT's creator."},
                     {"address", optional(text()), false,
                      "The address the spent output was received at, when its script is a\nstandard one."}},
                    "A transparent input of the PCDT.");
    });
    JsonValue output = n.named(name("TransparentOutputInfo"), "TransparentOutputInfo", [](Namer&) {
      return record({{"value_drib", u64(), true, "The value of the output, in dribs."},
                     {"address", optional(text()), false,
                      "The recipient address, when the output script is a standard one."},
                     {"user_address", optional(text()), false,
                      "The user-facing address this output pays, as recorded by the creator\n(e.g. the unified "
                      "address whose transparent receiver `address` is)."}},
                    "A transparent output of the PCDT.");
    });
    // The callback only reads the two references built above, and list_of() gets copies of them.
    JsonValue transparent = n.named(name("TransparentInfo"), "TransparentInfo", [&](Namer&) {
      return record({{"inputs", list_of(input), true, "The transparent inputs."},
                     {"outputs", list_of(output), true, "The transparent outputs."}},
                    "The transparent half of the PCDT.");
    });
    // Both members are optional, because a creator may leave them out or redact them. The Velmont
    // record and the Tesmara record each list their outputs with this type, so it has to be built
    // before them.
    JsonValue shielded = n.named(name("ShieldedOutputInfo"), "ShieldedOutputInfo", [](Namer&) {
      return record({{"value_drib", optional(u64()), false, "The value of the output, in dribs, if recorded."},
                     {"user_address", optional(text()), false,
                      "The user-facing address this output pays, if recorded."}},
                    "A shielded output of the PCDT, as recorded by its creator.\n\nThese fields are optional in "
                    "the PCDT format and may have been redacted;\nan on-chain observer cannot recover them, and "
                    "neither can this method.");
    });
    JsonValue velmont = n.named(name("VelmontInfo"), "VelmontInfo", [&](Namer&) {
      return record({{"spends", u64(), true, "The number of Velmont spends."},
                     {"outputs", list_of(shielded), true, "The Velmont outputs."},
                     {"value_balance_drib", i64(), true, "The net value of Velmont spends minus outputs, in dribs."},
                     {"proofs_complete", boolean(), true, "Whether every required Velmont proof is present."}},
                    "The Velmont bundle of the PCDT.");
    });
    // One record for two bundles: the result uses it under `tesmara` and under `harvenel`. That is
    // why it is copied at the end and not moved.
    JsonValue actions = n.named(name("TesmaraInfo"), "TesmaraInfo", [&](Namer&) {
      return record({{"actions", u64(), true, "The number of actions."},
                     {"signed_actions", u64(), true,
                      "The number of actions that carry a spend-auth signature (including the\npadding dummies "
                      "signed at creation)."},
                     {"outputs", list_of(shielded), true, "The outputs of the actions."},
                     {"value_balance_drib", i64(), true, "The net value of spends minus outputs, in dribs."},
                     {"proof_complete", boolean(), true,
                      "Whether the bundle proof is present (or no proof is required)."}},
                    "An Tesmara-family (Tesmara or Harvenel) bundle of the PCDT.");
    });
    // The fee is signed because it is computed from recorded values, and a difference of claimed
    // amounts can come out negative. The four bundle members are required, so an absent bundle
    // shows as one with zero counts and empty lists and not as a missing key.
    return record(
        {{"tx_version", u32(), true, "The transaction version."},
         {"consensus_branch_id", text(), true, "The consensus branch the transaction commits to, as hex."},
         {"expiry_height", u32(), true, "The block height after which the transaction can no longer be mined."},
         {"privacy_policy", optional(text()), false,
          "The minimum privacy policy the transaction requires, as recorded by\n`pcdt_create`. Absent for a PCDT "
          "created elsewhere."},
         {"signing_hints", optional(hints), false, "The account signing hints recorded by `pcdt_create`, if any."},
         {"wallet_created", boolean(), true,
          "Whether this wallet's backend created the PCDT (and can therefore\nrecord the extracted transaction; see "
          "`pcdt_extract`)."},
         {"fee_drib", i64(), true,
          "The transaction fee implied by the recorded values, in dribs:\ntransparent inputs minus transparent "
          "outputs, plus each shielded\nbundle's net value balance. Relies on the creator-claimed transparent\ninput "
          "values, which are not verified here."},
         {"transparent", transparent, true, "The transparent inputs and outputs."},
         {"velmont", velmont, true, "The Velmont bundle."},
         {"tesmara", actions, true, "The Tesmara bundle."},
         {"harvenel", actions, true, "The Harvenel bundle."}},
        "Description of a PCDT.");
  });
}

// Results of the sending and PCDT methods, and the discovery document.
std::optional<Result> sending_result(std::string_view name, Namer& n) {
  if (name == "z_shieldcoinbase")
    return Result{"The result of a `z_shieldcoinbase` pre-flight call.",
            n.named("z_shieldcoinbase::ShieldCoinbaseResult", "ShieldCoinbaseResult", [](Namer& n) {
              // Count and value are each given for the selected and for the remaining outputs, so
              // a caller that set a limit can see whether another call is needed. The work itself
              // goes on under `opid`, a reference to the shared id component.
              return record(
                  {{"remainingUTXOs", u64(), true,
                    "Number of coinbase UTXOs that were eligible for shielding but were not\nselected by this operation. "
                    "Non-zero when the caller supplied a `limit`\nthat was smaller than the count of eligible coinbase UTXOs."},
                   {"remainingValue", coin_amount(), true,
                    "Total value in DRV of the eligible coinbase UTXOs that were not selected\nby this operation."},
                   {"shieldingUTXOs", u64(), true, "Number of coinbase UTXOs being shielded by this operation."},
                   {"shieldingValue", coin_amount(), true, "Total value in DRV of the coinbase UTXOs being shielded."},
                   {"opid", operation_id(n), true,
                    "The ID of the operation doing the shielding, for `z_getoperationstatus` and\n`z_getoperationresult`."}},
                  "The result of a `z_shieldcoinbase` pre-flight call.");
            })};
  if (name == "z_sendfromaccount")
    return Result{"The result of sending a payment.",
            n.named("kirrow_core::components::json_rpc::payments::SendResult",
                    "SendResult", [](Namer&) {
                      // `txids` is required and complete, while `txid` is a convenience for the
                      // case of a single transaction. A client that handles the list needs no
                      // other case.
                      return record(
                          {{"txid", optional(text()), false,
                            "The ID of the resulting transaction, if the payment only produced one.\n\nOmitted if more "
                            "than one transaction was sent; see [`SendResult::txids`] in that\ncase."},
                           {"txids", list_of(text()), true,
                            "The IDs of the transactions resulting from the payment.\n\nThese are created and recorded in "
                            "the wallet regardless of whether they were\nbroadcast; see [`SendResult::broadcast`]."},
                           {"broadcast", boolean(), true,
                            "Whether the transactions were submitted to the network.\n\n"
                            "`false` when the `external.broadcast` config option is disabled: the\n"
                            "transactions were built and recorded in the wallet, marking their inputs\n"
                            "pending-spent, but never sent. Nothing else in this response distinguishes that\n"
                            "from a completed send, so a client that treats a successful operation as \"the\n"
                            "payment is on its way\" must check this field."}},
                          "The result of sending a payment.");
                    })};
  if (name == "pcdt_create")
    return Result{"Result of creating a PCDT.", n.named("pcdt_create::CreateResult", "CreateResult", [](Namer&) {
              return record({{"pcdt", text(), true, "The base64-encoded PCDT."},
                             {"privacy_policy", text(), true,
                              "The minimum privacy policy required to execute this PCDT.\n\nAny policy compatible with "
                              "this one is sufficient; `pcdt_sign` requires\nthe caller to acknowledge at least this "
                              "policy. Inspect this (and the\nPCDT itself) before signing to see what the transaction "
                              "will reveal."}},
                            "Result of creating a PCDT.");
            })};
  if (name == "pcdt_prove")
    return Result{"Result of proving a PCDT.", n.named("pcdt_prove::ProveResult", "ProveResult", [](Namer&) {
              return record({{"pcdt", text(), true, "The base64-encoded PCDT with proofs added."},
                             {"velmont_proven", boolean(), true, "Whether Velmont proofs were created."},
                             {"tesmara_proven", boolean(), true, "Whether the Tesmara proof was created."},
                             {"harvenel_proven", boolean(), true, "Whether the Harvenel proof was created."}},
                            "Result of proving a PCDT.");
            })};
  if (name == "pcdt_sign")
    return Result{"Result of signing a PCDT.", n.named("pcdt_sign::SignResult", "SignResult", [](Namer&) {
              // The lists of unsigned indexes are required, so an empty list is the sign that
              // nothing is left to sign in that pool. They hold positions and not counts, unlike
              // the `_signed` members.
              return record({{"pcdt", text(), true, "The base64-encoded signed PCDT."},
                             {"transparent_signed", u64(), true, "Number of transparent inputs signed."},
                             {"velmont_signed", u64(), true, "Number of Velmont spends signed."},
                             {"tesmara_signed", u64(), true, "Number of Tesmara actions signed."},
                             {"harvenel_signed", u64(), true,
                              "Number of Harvenel actions signed, under the same accounting as\n`tesmara_signed`."},
                             {"unsigned_transparent", list_of(u64()), true,
                              "Indices of transparent inputs that could not be signed."},
                             {"unsigned_velmont", list_of(u64()), true, "Indices of Velmont spends that could not be signed."},
                             {"unsigned_tesmara", list_of(u64()), true, "Indices of Tesmara actions that could not be signed."},
                             {"unsigned_harvenel", list_of(u64()), true,
                              "Indices of Harvenel actions that could not be signed."}},
                            "Result of signing a PCDT.");
            })};
  if (name == "pcdt_combine")
    return Result{"Result containing the combined PCDT.",
                  n.named("pcdt_combine::CombineResult", "CombineResult", [](Namer&) {
              return record({{"pcdt", text(), true, "The base64-encoded combined PCDT."}},
                            "Result containing the combined PCDT.");
            })};
  if (name == "pcdt_extract")
    return Result{"Result containing the extracted transaction.",
            n.named("pcdt_extract::ExtractResult", "ExtractResult", [](Namer&) {
              return record({{"hex", text(), true, "The hex-encoded raw transaction."},
                             {"txid", text(), true, "The transaction ID."},
                             {"stored", boolean(), true,
                              "Whether the wallet recorded the transaction before returning it.\n\n`true` for a PCDT "
                              "this wallet created: the spent notes are tracked as\npending from this point. `false` for "
                              "a PCDT created elsewhere, which the\nwallet will only learn about when it appears on "
                              "chain."}},
                            "Result containing the extracted transaction.");
            })};
  // The two remaining large records have functions of their own; their nested types would
  // otherwise be buried in this chain of conditions.
  if (name == "pcdt_inspect") return Result{"Description of a PCDT.", inspect_result(n)};
  if (name == "z_viewtransaction")
    return Result{"Detailed information about an in-wallet transaction.", view_transaction(n)};
  if (name == "rpc.discover")
    // Described in place: every reference of the document stays inside it.
    return Result{"An OpenRPC document.", n.named("OpenRPC Schema", "OpenRPC Schema", [](Namer&) {
              // The nested parts are given as plain objects and not described further.
              return record({{"openrpc", text(), true, "The OpenRPC version the document follows."},
                             {"info", plain_object(), true, "The title, description and version of this service."},
                             {"methods", list_of(plain_object()), true, "The methods of this service, in a fixed order."},
                             {"components", plain_object(), true, "The schemas that the methods refer to."}},
                            "An OpenRPC document.");
            })};
  return std::nullopt;
}

// Asks the three groups in turn and takes the first answer. Their method names do not overlap, so
// the order makes no difference to the outcome. A method needs an entry in one of them only when
// its result has a record or a description worth publishing.
Result result_of(const MethodDecl& m, Namer& n) {
  const std::string_view name = m.name;
  if (auto r = module_result(name, n)) return std::move(*r);
  if (auto r = account_result(name, n)) return std::move(*r);
  if (auto r = sending_result(name, n)) return std::move(*r);
  // The rest answer records (or lists) whose members their methods' descriptions give.
  JsonValue s = m.result == "list" ? type_schema("array") : m.result == "string" ? text()
              : m.result == "boolean" ? boolean() : m.result == "null" ? empty() : m.result == "record" ? plain_object() : any();
  // Only methods that no group knows come here, with the schema chosen by the declared result
  // word: `list` gives an array without a word on its items, `record` a bare object, and an
  // unknown word the schema that accepts anything.
  return {"The result of " + std::string(m.name) + ".", std::move(s)};
}

// ---- key order ----

// Component schemas: keys in ascending byte order at every level.
JsonValue sorted(JsonValue v) {
  // Array elements are sorted within themselves but keep their places, since order in an array
  // carries meaning. `required` thus stays in declared order.
  if (v.kind == JsonValue::Kind::Array)
    for (auto& e : v.array) e = sorted(std::move(e));
  if (v.kind == JsonValue::Kind::Object) {
    // Children first, then the keys of this level. Property names are sorted like keywords here,
    // unlike in keyword_ordered(). A record's keys end up as `description`, `properties`,
    // `required`, `type`.
    for (auto& [k, e] : v.object) e = sorted(std::move(e));
    std::stable_sort(v.object.begin(), v.object.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  return v;
}

// Descriptor schemas: the leading keywords first (those present), then the rest in byte order, then the
// definition keywords; property names keep their declared order.
JsonValue keyword_ordered(JsonValue v) {
  // The position in this list is the rank, 0 for `$id` up to 6 for `properties`. An unsigned
  // schema stored as `format`, `minimum`, `type` therefore comes out as `type`, `format`,
  // `minimum`.
  static constexpr std::string_view kFirst[] = {"$id", "$schema", "title", "description", "type", "format", "properties"};
  static constexpr std::string_view kLast[] = {"$defs", "definitions"};
  auto rank = [](std::string_view k) -> std::size_t {
    for (std::size_t i = 0; i < std::size(kFirst); ++i)
      if (k == kFirst[i]) return i;
    for (std::size_t i = 0; i < std::size(kLast); ++i)
      if (k == kLast[i]) return 100 + i;
    // The middle rank has to stay above each index of the first list and below the 100 where the
    // last list starts.
    return 50;
  };
  if (v.kind == JsonValue::Kind::Array)
    for (auto& e : v.array) e = keyword_ordered(std::move(e));
  if (v.kind == JsonValue::Kind::Object) {
    for (auto& [k, e] : v.object) {
      // The keys under `properties` are member names and not keywords. Ordering them by rank would
      // pull a member called `type` or `description` to the front, so only the schemas beneath
      // them are visited.
      if (k == "properties") {
        for (auto& [pk, pe] : e.object) pe = keyword_ordered(std::move(pe));
      } else {
        e = keyword_ordered(std::move(e));
      }
    }
    std::stable_sort(v.object.begin(), v.object.end(), [&](const auto& a, const auto& b) {
      const auto ra = rank(a.first), rb = rank(b.first);
      // Within the middle group the keys compare by bytes. In the other groups an equal rank means
      // the same key, so neither goes before the other, which keeps the comparison a valid
      // ordering for the sort.
      return ra != rb ? ra < rb : (ra == 50 && a.first < b.first);
    });
  }
  return v;
}

// Adds the names of the components a schema refers to, at any depth. It does not follow them:
// going from one component to the next is the work of the loop in discovery_document(). Duplicates
// vanish in the set.
void collect_refs(const JsonValue& v, std::set<std::string>& out) {
  if (v.kind == JsonValue::Kind::Array)
    for (const auto& e : v.array) collect_refs(e, out);
  if (v.kind != JsonValue::Kind::Object) return;
  for (const auto& [k, e] : v.object) {
    // Counts as a reference only if the key is `$ref`, the value is a string and a definition name
    // can be read from it. Everything else is searched further, so a member that happens to be
    // called `$ref` and holds a schema is walked like any other.
    if (auto name = k == "$ref" && e.kind == JsonValue::Kind::String ? platform::jsonrpc::definition_name(e.string)
                                                                      : std::nullopt)
      out.insert(std::move(*name));
    else
      collect_refs(e, out);
  }
}

// Built once, on the first call, and then shared by all documents. It holds pointers to the
// declarations, which have to stay in place for as long as the program runs.
const std::vector<const MethodDecl*>& all_declarations() {
  static const std::vector<const MethodDecl*> all = [] {
    std::vector<const MethodDecl*> out;
    // A name in the fixed order that has no declaration is passed over, so the order may list more
    // methods than are declared.
    for (const auto& name : config::kDiscoveryMethodOrder)
      if (const auto* d = find_declaration(name)) out.push_back(d);
    // A declaration the fixed order does not know goes last, in name order.
    std::vector<const MethodDecl*> rest;
    // Declarations are compared by address and not by name, which works because find_declaration()
    // and the two groups give out the same objects.
    for (auto group : {wallet_rpc_methods(), base_rpc_methods()})
      for (const auto& m : group)
        if (std::find(out.begin(), out.end(), &m) == out.end()) rest.push_back(&m);
    // Sorting makes the tail independent of the order of the tables. Since the component numbers
    // follow the order of methods, a new method placed at the end also leaves the names given out
    // before it unchanged.
    std::sort(rest.begin(), rest.end(), [](const auto* a, const auto* b) { return a->name < b->name; });
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
  }();
  return all;
}

}  // namespace

// Builds the whole document afresh: describes each declared method, keeps those in `served`, then
// cuts the components down to what the kept methods reach. A null `served` keeps every method.
JsonValue discovery_document(const MethodSet* served) {
  // Generator and namer belong to one document. Starting both empty on each call is what makes the
  // numbering begin anew and two documents agree with each other.
  SchemaGenerator generator;
  Namer namer(generator);
  // Every declared method is described, so each type gets the same name whatever a server registers.
  std::vector<config::OpenRpcMethod> methods;
  for (const MethodDecl* m : all_declarations()) {
    config::MethodDoc doc;
    doc.name = m->name;
    doc.help = method_help(m->name);
    // The callbacks hold the declaration by pointer and the namer by reference. Their own
    // generator argument goes unused, because types are filed through the namer.
    doc.params = [m, &namer](SchemaGenerator&) {
      std::vector<ContentDescriptor> out;
      for (const auto& p : m->params) {
        ContentDescriptor c;
        c.name = std::string(p.name);
        c.description = std::string(descriptor_description(m->name, p.name));
        // The summary is the first line of the description. "The hash.\n\nOmitted if unknown."
        // gives "The hash."; with no line break find() returns npos and the whole text is taken.
        c.summary = c.description.substr(0, c.description.find('\n'));
        // Optional parameters are marked here and nowhere else, as param_schema() describes the
        // value only.
        c.required = !p.optional;
        c.schema = param_schema(p, namer);
        out.push_back(std::move(c));
      }
      return out;
    };
    doc.result = [m, &namer](SchemaGenerator&) {
      Result r = result_of(*m, namer);
      ContentDescriptor c;
      c.name = std::string(m->name) + "_result";
      c.description = std::move(r.description);
      // Taken from the descriptor's copy, because `r.description` has been moved from in the line
      // before.
      c.summary = c.description.substr(0, c.description.find('\n'));
      c.schema = std::move(r.schema);
      return c;
    };
    // The method is built before the check on the next line because building is what hands out the
    // names. With the check first, a server that leaves out the method owning `ResultType` would
    // give that name to the next method, and the same type would be called differently from one
    // server to another.
    config::OpenRpcMethod built = config::build_method_object(doc, generator);
    if (served && !served->contains(m->name)) continue;
    // Only the schemas that stand in the descriptors get the keyword order. The components are put
    // in plain byte order at the end.
    for (auto& p : built.params) p.schema = keyword_ordered(std::move(p.schema));
    built.result.schema = keyword_ordered(std::move(built.result.schema));
    methods.push_back(std::move(built));
  }
  // Made from an empty method list to get the parts that do not depend on methods; the methods and
  // components are filled in below.
  config::OpenRpc doc = config::build_openrpc_document({});
  doc.methods = std::move(methods);
  // Only the components that a listed method reaches, directly or through other components.
  const auto definitions = std::move(generator).take_definitions();
  std::set<std::string> reached, todo;
  for (const auto& m : doc.methods) {
    for (const auto& p : m.params) collect_refs(p.schema, todo);
    collect_refs(m.result.schema, todo);
  }
  while (!todo.empty()) {
    // Copied and not bound by reference, because the next line erases the element it comes from.
    const std::string name = *todo.begin();
    todo.erase(todo.begin());
    // A name can come up again after it was handled, for example when two records share a
    // component. Skipping it here also ends the walk for components that refer to each other in a
    // circle.
    if (!reached.insert(name).second) continue;
    // Each component adds the names it refers to, so wrappers are followed to their content:
    // `Nullable_TesmaraFlags` leads to `TesmaraFlags`. A name without a definition is marked as
    // reached and adds nothing.
    if (auto it = definitions.find(name); it != definitions.end()) collect_refs(it->second, todo);
  }
  // Makes sure that only the components chosen below are in the document, whatever the empty
  // document started with.
  doc.schemas.clear();
  for (const auto& [name, schema] : definitions)
    if (reached.count(name)) doc.schemas.emplace(name, sorted(schema));
  return doc.to_json();
}

// Registers the handler under its own declaration, which has to be present in the method tables as
// it is dereferenced directly. The document is put together on each call from the set passed along
// with the parameters, so it shows the methods of the server that is answering. The outcome of the
// registration goes back to the caller.
platform::Status<MethodRegistrationError> add_discovery_method(MethodSet& wallet_rpc) {
  return wallet_rpc.add(*find_declaration("rpc.discover"),
                        [](BoundParams& p) { return OperationResult(discovery_document(p.served)); });
}

}  // namespace kirrow_core::json_rpc
