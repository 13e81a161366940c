/*
 * Decodes the parameters of three address queries from JSON text into request structs. The read
 * functions parse one value, hand it to the matching converter and then insist that nothing
 * follows it. A converter takes either a bare string, which becomes a one-address list, or an
 * object whose "addresses" member is required. Whatever goes wrong inside a converter ends as one
 * NoVariant error naming the request form, so the offending member is not reported.
 */
#include "norla_rpc/methods/request_types.hpp"

#include <set>

namespace norla_rpc {

namespace {

using Kind = JsonValue::Kind;

// Replaces the contents of out. An empty array is accepted; a non-string element stops the loop
// with the earlier strings already stored, so a caller must discard out on false.
bool string_list(const JsonValue& v, std::vector<std::string>& out) {
  if (v.kind != Kind::Array) return false;
  out.clear();
  out.reserve(v.array.size());
  for (const auto& e : v.array) {
    if (e.kind != Kind::String) return false;
    out.push_back(e.string);
  }
  return true;
}

// The limit is inclusive, and out stays untouched on failure, so callers may pass an uninitialised
// variable as long as they check the result first.
bool unsigned_up_to(const JsonValue& v, std::uint64_t max, std::uint64_t& out) {
  if (v.kind != Kind::UInt || v.uint > max) return false;
  out = v.uint;
  return true;
}

// Visits the members that name a field; false when a field key repeats or a visitor refuses.
template <class F>
bool each_field(const JsonValue& obj, std::initializer_list<std::string_view> fields, F&& visit) {
  std::set<std::string_view> seen;
  for (const auto& [k, v] : obj.object) {
    bool known = false;
    for (auto f : fields) known |= (f == k);
    // Unknown members are skipped before the duplicate check, so they are ignored even when they
    // repeat.
    if (!known) continue;
    // {"start":1,"start":2} is refused here instead of letting the last value win.
    if (!seen.insert(k).second) return false;
    if (!visit(std::string_view(k), v)) return false;
  }
  return true;
}

platform::Err<ParamsError> no_variant(std::string_view form) {
  return platform::err(ParamsError(params_error::NoVariant{form}));
}

// Conversion runs before the check for trailing text, so a value of the wrong shape followed by
// stray characters reports the shape. The converter's message is passed through r.error because
// the converter sees only the parsed value, not the reader.
template <class T, class F>
platform::Result<T, ParamsError> read_with(std::string_view json, F&& from) {
  JsonReader r(json);
  auto v = r.read_value();
  if (!v.ok()) return params_error::invalid(std::move(v).error());
  auto rec = from(v.value());
  if (!rec.ok()) return params_error::invalid(r.error(rec.error().message()));
  if (auto s = r.expect_end(); !s.ok()) return params_error::invalid(std::move(s).error());
  return rec;
}

}  // namespace

platform::Result<GetAddressBalanceRequest, ParamsError> get_address_balance_request_from(const JsonValue& v) {
  // Object first, then the bare string.
  if (v.kind == Kind::Object) {
    GetAddressBalanceRequest r;
    bool have = false;
    bool ok = each_field(v, {"addresses"}, [&](std::string_view, const JsonValue& e) {
      have = true;
      return string_list(e, r.addresses);
    });
    // An object without "addresses", or with a bad member, falls through to the NoVariant error
    // below.
    if (ok && have) return r;
  }
  if (v.kind == Kind::String) return GetAddressBalanceRequest{{v.string}};
  return no_variant("DGetAddressBalanceRequest");
}

platform::Result<GetAddressTxIdsRequest, ParamsError> get_address_tx_ids_request_from(const JsonValue& v) {
  if (v.kind == Kind::String) return GetAddressTxIdsRequest{{v.string}, std::nullopt, std::nullopt};
  if (v.kind == Kind::Object) {
    GetAddressTxIdsRequest r;
    bool have = false;
    bool ok = each_field(v, {"addresses", "start", "end"}, [&](std::string_view k, const JsonValue& e) {
      if (k == "addresses") {
        have = true;
        return string_list(e, r.addresses);
      }
      auto& slot = k == "start" ? r.start : r.end;
      // An explicit null counts as an absent bound, so "start": null gives the same request as
      // leaving start out.
      if (e.is_null()) {
        slot.reset();
        return true;
      }
      std::uint64_t n;
      // The bound makes the narrowing cast lossless: 4294967295 passes and 4294967296 is refused.
      if (!unsigned_up_to(e, UINT32_MAX, n)) return false;
      slot = static_cast<std::uint32_t>(n);
      return true;
    });
    if (ok && have) return r;
  }
  return no_variant("DGetAddressTxIdsRequest");
}

platform::Result<GetAddressUtxosRequest, ParamsError> get_address_utxos_request_from(const JsonValue& v) {
  // A bare string gets the same explicit settings each time: no chain info, and zero for both
  // start height and entry limit.
  if (v.kind == Kind::String) return GetAddressUtxosRequest{{v.string}, false, 0, 0};
  if (v.kind == Kind::Object) {
    GetAddressUtxosRequest r;
    bool have = false;
    bool ok = each_field(v, {"addresses", "chainInfo", "startHeight", "maxEntries"},
                         [&](std::string_view k, const JsonValue& e) {
                           if (k == "addresses") {
                             have = true;
                             return string_list(e, r.addresses);
                           }
                           // Null is refused for chainInfo, startHeight and maxEntries, unlike the
                           // start and end members of the transaction id request.
                           if (k == "chainInfo") {
                             if (e.kind != Kind::Bool) return false;
                             r.chain_info = e.boolean;
                             return true;
                           }
                           std::uint64_t n;
                           if (k == "startHeight") {
                             // With the largest 64-bit value as limit, only the kind of the value
                             // can fail here.
                             if (!unsigned_up_to(e, UINT64_MAX, n)) return false;
                             r.start_height = n;
                             return true;
                           }
                           // Only maxEntries can reach this point, since each_field passes on
                           // listed keys alone.
                           if (!unsigned_up_to(e, UINT32_MAX, n)) return false;
                           r.max_entries = static_cast<std::uint32_t>(n);
                           return true;
                         });
    if (ok && have) return r;
  }
  return no_variant("DGetAddressUtxosRequest");
}

platform::Result<GetAddressBalanceRequest, ParamsError> read_get_address_balance_request(std::string_view json) {
  return read_with<GetAddressBalanceRequest>(json, get_address_balance_request_from);
}
platform::Result<GetAddressTxIdsRequest, ParamsError> read_get_address_tx_ids_request(std::string_view json) {
  return read_with<GetAddressTxIdsRequest>(json, get_address_tx_ids_request_from);
}
platform::Result<GetAddressUtxosRequest, ParamsError> read_get_address_utxos_request(std::string_view json) {
  return read_with<GetAddressUtxosRequest>(json, get_address_utxos_request_from);
}

}  // namespace norla_rpc
