// The Brelm payment request record and its coins: an object by member name (members taken in key
// order, names matched before values are read), an array by position.
#include <algorithm>
#include <numeric>
#include <type_traits>

#include "zavi_engine/brelm_payment.hpp"

#include "../record_fields.hpp"

namespace zavi_engine::brelm_payment {

using platform::err;
using platform::json::JsonValue;

namespace {

// A name's index here is its field number in read_field and its position in the array form, so the
// three must change together. Optional fields come last, because the required ones are counted
// from the front.
const std::vector<std::string_view> kRequestFields = {"op",    "wallet", "height",        "tip",
                                                      "mode",  "units",  "to",            "expiry_height",
                                                      "expected_review", "maximum", "inputs"};
const std::vector<std::string_view> kCoinFields = {"txid", "vout", "units"};
// Covers op through expiry_height; expected_review, maximum and inputs may be left out.
constexpr std::size_t kRequiredRequestFields = 8;

using record_fields::read_text;
using record_fields::read_u32;
using record_fields::read_u64;
using record_fields::record_type_error;

platform::Result<bool, record_fields::FieldError> read_bool(const JsonValue& v) {
  if (v.kind != JsonValue::Kind::Bool) return err(record_fields::type_error(v, "a boolean"));
  return v.boolean;
}
// Keeps the coins in the order given and stops at the first bad one. An empty array gives an empty
// list, and repeated coins are not looked for here.
RecordResult<std::vector<Coin>> read_coins(const JsonValue& v) {
  if (v.kind != JsonValue::Kind::Array) return err(record_type_error(v, "a sequence"));
  std::vector<Coin> coins;
  coins.reserve(v.array.size());
  for (const JsonValue& item : v.array) {
    auto c = read_payment_coin(item);
    if (!c) return err(std::move(c).error());
    coins.push_back(std::move(c).value());
  }
  return coins;
}

// Field i of the request from one JSON value.
platform::Status<RecordError> read_field(Request& r, std::size_t i, const JsonValue& v) {
  // Stores a value only when its read succeeded, so a failed field leaves its target untouched.
  // The text, number and boolean readers fail with a FieldError, which is wrapped as a Value
  // error; read_coins already fails with a RecordError, which passes through as it is.
  auto put = [](auto& out, auto read) -> platform::Status<RecordError> {
    if (!read) {
      if constexpr (std::is_same_v<std::decay_t<decltype(read.error())>, record_fields::FieldError>)
        return err(record_error::Value{std::move(read).error()});
      else
        return err(std::move(read).error());
    }
    out = std::move(read).value();
    return {};
  };
  switch (i) {
    case 0: return put(r.op, read_text(v));
    case 1: return put(r.wallet, read_text(v));
    case 2: return put(r.height, read_u32(v));
    case 3: return put(r.tip, read_text(v));
    case 4: return put(r.mode, read_text(v));
    case 5: return put(r.units, read_u64(v));
    case 6: return put(r.to, read_text(v));
    case 7: return put(r.expiry_height, read_u32(v));
    case 8:
      // Null is accepted for this field alone and means the same as leaving it out.
      if (v.is_null()) {
        r.expected_review.reset();
        return {};
      }
      return put(r.expected_review, read_text(v));
    case 9: return put(r.maximum, read_bool(v));
    // Stands for field 10, inputs. Both callers keep i below the number of names, so no other
    // index arrives here.
    default: return put(r.inputs, read_coins(v));
  }
}

// The object's member indexes in ascending key order: the order the reader meets them.
std::vector<std::size_t> key_order(const JsonValue& v) {
  std::vector<std::size_t> order(v.object.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorts indexes, not members, so the object itself stays as it was. Keys units, op, tip at 0, 1,
  // 2 give the order 1, 2, 0. Being stable, the sort keeps two equal keys in the order they were
  // written.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return v.object[a].first < v.object[b].first; });
  return order;
}

// Every name known and given once; the position of each member's field.
RecordResult<std::vector<std::size_t>> member_fields(const JsonValue& v, const std::vector<std::string_view>& names) {
  // Indexed by the member's place in the object, not by its place in key order, so the caller can
  // look up the field of member m directly.
  std::vector<std::size_t> fields(v.object.size());
  std::vector<bool> given(names.size(), false);
  // Going in key order decides which error is reported when several names are bad: the one with
  // the smallest key, wherever it stands in the text.
  for (std::size_t m : key_order(v)) {
    const std::string& key = v.object[m].first;
    const auto it = std::find(names.begin(), names.end(), key);
    if (it == names.end()) return err(record_error::UnknownField{key, names});
    const auto f = static_cast<std::size_t>(it - names.begin());
    // Equal keys are neighbours in key order, and the second one is refused here.
    if (given[f]) return err(record_error::DuplicateField{key});
    given[f] = true;
    fields[m] = f;
  }
  return fields;
}

}  // namespace

// Reads either form into the same Request. In an object all names are settled before the first
// value is read, so an unknown or repeated name is reported ahead of a bad value, and a bad value
// ahead of a missing field.
RecordResult<Request> read_brelm_payment_request(const JsonValue& v) {
  Request r;
  if (v.kind == JsonValue::Kind::Object) {
    auto fields = member_fields(v, kRequestFields);
    if (!fields) return err(std::move(fields).error());
    std::vector<bool> seen(kRequestFields.size(), false);
    for (std::size_t m : key_order(v)) {
      const std::size_t f = (*fields)[m];
      BRELM_TRY_VOID(read_field(r, f, v.object[m].second));
      seen[f] = true;
    }
    // Missing fields are reported in the order of the names table, not in key order: without tip
    // and height, the error names height.
    for (std::size_t f = 0; f < kRequiredRequestFields; ++f)
      if (!seen[f]) return err(record_error::MissingField{std::string(kRequestFields[f])});
    return r;
  }
  if (v.kind == JsonValue::Kind::Array) {
    // An array that is too long is refused before its elements are read, while one that is too
    // short is refused only afterwards, so a bad element in a short array is the error reported.
    if (v.array.size() > kRequestFields.size())
      return err(record_error::InvalidLength{v.array.size(), "fewer elements in array"});
    for (std::size_t i = 0; i < v.array.size(); ++i) BRELM_TRY_VOID(read_field(r, i, v.array[i]));
    // Eight to eleven elements pass. With nine, expected_review is read, while maximum and inputs
    // keep the values a new Request starts with.
    if (v.array.size() < kRequiredRequestFields)
      return err(record_error::InvalidLength{v.array.size(), "struct Request with 11 elements"});
    return r;
  }
  return err(record_type_error(v, "struct Request"));
}

// The object form is left to read_coin; the array form is read here, in the order txid, vout,
// units.
RecordResult<Coin> read_payment_coin(const JsonValue& v) {
  if (v.kind == JsonValue::Kind::Object) return read_coin(v);
  if (v.kind != JsonValue::Kind::Array) return err(record_type_error(v, "struct Coin"));
  if (v.array.size() > kCoinFields.size())
    return err(record_error::InvalidLength{v.array.size(), "fewer elements in array"});
  Coin c;
  // The length check above leaves at most three elements, so the last branch sees only index 2.
  for (std::size_t i = 0; i < v.array.size(); ++i) {
    const JsonValue& e = v.array[i];
    if (i == 0) {
      auto t = read_text(e);
      if (!t) return err(record_error::Value{std::move(t).error()});
      c.txid = std::move(t).value();
    } else if (i == 1) {
      auto n = read_u32(e);
      if (!n) return err(record_error::Value{std::move(n).error()});
      c.vout = n.value();
    } else {
      auto n = read_u64(e);
      if (!n) return err(record_error::Value{std::move(n).error()});
      c.units = n.value();
    }
  }
  // None of a coin's fields is optional, so together with the upper limit above this demands
  // exactly three elements.
  if (v.array.size() < kCoinFields.size())
    return err(record_error::InvalidLength{v.array.size(), "struct Coin with 3 elements"});
  return c;
}

JsonValue coin_to_json(const Coin& coin) {
  using platform::json::json_object;
  using platform::json::json_string;
  using platform::json::json_uint;
  // The members are listed in key order, which puts units before vout; the array form that
  // read_payment_coin accepts has vout before units.
  return json_object({{"txid", json_string(coin.txid)}, {"units", json_uint(coin.units)}, {"vout", json_uint(coin.vout)}});
}

// Keeps the order of the coins; an empty span becomes an empty array.
JsonValue coins_to_json(std::span<const Coin> coins) {
  std::vector<JsonValue> items;
  items.reserve(coins.size());
  for (const Coin& c : coins) items.push_back(coin_to_json(c));
  return platform::json::json_array(std::move(items));
}

}  // namespace zavi_engine::brelm_payment
