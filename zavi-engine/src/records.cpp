// The request records. Names are matched before values are read, so an undeclared member is refused
// whatever it holds; null stands for an absent optional member.
#include <algorithm>

#include "zavi_engine/one_shot.hpp"

#include "record_fields.hpp"

namespace zavi_engine {

using platform::err;
using platform::json::JsonValue;

namespace record_fields {

field_error::InvalidType type_error(const JsonValue& v, std::string_view expected) {
  return {platform::json::describe_unexpected(v), std::string(expected)};
}

// Nothing is converted to text: the number 5 is refused, not read as "5".
platform::Result<std::string, FieldError> read_text(const JsonValue& v) {
  if (v.kind != JsonValue::Kind::String) return err(type_error(v, "a string"));
  return v.string;
}

// A number of the wrong size and a value of the wrong type get different refusals. With the u32
// limit, 4294967296 is out of range, while a string is an invalid type.
platform::Result<std::uint64_t, FieldError> read_unsigned(const JsonValue& v, std::uint64_t max, std::string_view what) {
  if (v.kind == JsonValue::Kind::UInt) {
    if (v.uint > max) return err(field_error::OutOfRange{std::to_string(v.uint), std::string(what)});
    return v.uint;
  }
  // The signed kind is refused as out of range whatever it holds, and the message quotes the
  // signed value.
  if (v.kind == JsonValue::Kind::Int) return err(field_error::OutOfRange{std::to_string(v.sint), std::string(what)});
  return err(type_error(v, what));
}

platform::Result<std::uint32_t, FieldError> read_u32(const JsonValue& v) {
  auto r = read_unsigned(v, 0xFFFFFFFFu, "u32");
  if (!r) return err(std::move(r).error());
  // The cast loses nothing, since read_unsigned has already held the value to 32 bits.
  return static_cast<std::uint32_t>(r.value());
}

platform::Result<std::uint64_t, FieldError> read_u64(const JsonValue& v) { return read_unsigned(v, UINT64_MAX, "u64"); }

}  // namespace record_fields

namespace {

using record_fields::read_text;
using record_fields::read_u32;
using record_fields::read_u64;

// The order is part of the meaning: read_request_op casts a name's position here to RequestOp, so
// a name must stand at the position of its enum value.
const std::vector<std::string_view> kOpNames = {"policy",          "fee-address",     "view-addresses",
                                                "provide-fee",     "verify-fee",      "public-receipts",
                                                "private-balance", "preview",         "build"};
// Positions are cast to RequestMode in the same way, so "shield" is value 1.
const std::vector<std::string_view> kModeNames = {"transfer", "shield", "private", "unshield"};
// The array form of a request is read by this order, so moving or inserting a name changes what
// existing arrays mean. A new member needs a line in read_request too, or it would be accepted and
// ignored.
const std::vector<std::string_view> kRequestNames = {"op",       "wallet", "height",        "tip",
                                                     "policy_id", "pool_policy_id", "mode",  "units",
                                                     "to",        "expiry_height",  "expected_review",
                                                     "relay_payload", "provider",   "script"};
const std::vector<std::string_view> kOfferNames = {"address", "sats", "limit"};
const std::vector<std::string_view> kCoinNames = {"txid", "vout", "units"};
const std::vector<std::string_view> kQueryNames = {"op", "wallet", "height", "tip", "asset", "start", "end", "offset", "limit"};

// Refuses a non-object, then the first member that is undeclared or repeats an earlier one.
platform::Status<RecordError> check_members(const JsonValue& v, const std::vector<std::string_view>& names,
                                            std::string_view what) {
  if (v.kind != JsonValue::Kind::Object) return err(record_fields::record_type_error(v, what));
  for (std::size_t i = 0; i < v.object.size(); ++i) {
    const std::string& name = v.object[i].first;
    if (std::find(names.begin(), names.end(), name) == names.end())
      return err(record_error::UnknownField{name, names});
    // This loop stays short however long the input is: the earlier members have passed, so they
    // are distinct declared names, at most names.size() of them.
    for (std::size_t j = 0; j < i; ++j)
      if (v.object[j].first == name) return err(record_error::DuplicateField{name});
  }
  return {};
}

// Folds null and absent into nullptr, so a required member given as null is refused as missing and
// an optional one stays empty.
const JsonValue* present(const JsonValue& obj, std::string_view name) {
  const JsonValue* v = obj.find(name);
  return v && !v->is_null() ? v : nullptr;
}

// A member reader's refusal as the record's: a nested record's passes through.
RecordError member_refusal(RecordError&& e) { return std::move(e); }
RecordError member_refusal(record_fields::FieldError&& e) { return record_error::Value{std::move(e)}; }

// The reader's error type E is deduced from the function passed in, which picks the matching
// member_refusal. That lets plain value readers and whole-record readers such as read_offer share
// this template. When the member is absent, out is left as it was.
template <class T, class E>
platform::Status<RecordError> optional_member(const JsonValue& obj, std::string_view name, std::optional<T>& out,
                                              platform::Result<T, E> (*read)(const JsonValue&)) {
  if (const JsonValue* v = present(obj, name)) {
    auto r = read(*v);
    if (!r) return err(member_refusal(std::move(r).error()));
    out = std::move(r).value();
  }
  return {};
}

// Like optional_member, but absence is a refusal. On any refusal out keeps its old value.
template <class T, class E>
platform::Status<RecordError> required_member(const JsonValue& obj, std::string_view name, T& out,
                                              platform::Result<T, E> (*read)(const JsonValue&)) {
  const JsonValue* v = present(obj, name);
  if (!v) return err(record_error::MissingField{std::string(name)});
  auto r = read(*v);
  if (!r) return err(member_refusal(std::move(r).error()));
  out = std::move(r).value();
  return {};
}

// A string naming the variant, or the one-member object {"name":null}.
RecordResult<std::size_t> read_variant(const JsonValue& v, const std::vector<std::string_view>& names,
                                      std::string_view what) {
  const std::string* name = nullptr;
  if (v.kind == JsonValue::Kind::String) {
    name = &v.string;
  } else if (v.kind == JsonValue::Kind::Object && v.object.size() == 1) {
    // The value is tested before the name, so {"foo":1} is refused for its 1 and {"foo":null} for
    // its unknown name.
    if (!v.object[0].second.is_null())
      return err(record_fields::record_type_error(v.object[0].second, "unit variant"));
    name = &v.object[0].first;
  } else {
    // An object with no members or with several ends here too, as a wrong type.
    return err(record_fields::record_type_error(v, what));
  }
  const auto it = std::find(names.begin(), names.end(), *name);
  if (it == names.end()) return err(record_error::UnknownVariant{*name, names});
  // The result is the position in names; the callers turn it into their enum.
  return static_cast<std::size_t>(it - names.begin());
}

// The array form of a record: exactly one element per field, in field order, null for an empty one.
RecordResult<JsonValue> object_from_array(const JsonValue& v, const std::vector<std::string_view>& names,
                                          std::string_view what) {
  // Too short and too long are worded differently. For the three fields of an offer, two elements
  // are refused with "struct Offer with 3 elements", and four with "fewer elements in array".
  if (v.array.size() < names.size())
    return err(record_error::InvalidLength{v.array.size(),
                                           std::string(what) + " with " + std::to_string(names.size()) + " elements"});
  if (v.array.size() > names.size())
    return err(record_error::InvalidLength{v.array.size(), "fewer elements in array"});
  // Pairing names with elements yields an ordinary object, so the normal reader applies the same
  // checks to both forms. Nulls are copied as they are and later count as absent.
  JsonValue o;
  o.kind = JsonValue::Kind::Object;
  for (std::size_t i = 0; i < names.size(); ++i) o.object.emplace_back(std::string(names[i]), v.array[i]);
  return o;
}

}  // namespace

RecordResult<RequestOp> read_request_op(const JsonValue& v) {
  auto i = read_variant(v, kOpNames, "enum RequestOp");
  if (!i) return err(std::move(i).error());
  return static_cast<RequestOp>(i.value());
}

RecordResult<RequestMode> read_request_mode(const JsonValue& v) {
  auto i = read_variant(v, kModeNames, "enum RequestMode");
  if (!i) return err(std::move(i).error());
  return static_cast<RequestMode>(i.value());
}

RecordResult<Offer> read_offer(const JsonValue& v) {
  // The recursion goes one level deep, because object_from_array returns a value of kind Object.
  if (v.kind == JsonValue::Kind::Array) {
    BRELM_TRY(o, object_from_array(v, kOfferNames, "struct Offer"));
    return read_offer(o);
  }
  BRELM_TRY_VOID(check_members(v, kOfferNames, "struct Offer"));
  Offer o;
  BRELM_TRY_VOID(required_member<std::string>(v, "address", o.address, read_text));
  BRELM_TRY_VOID(required_member<std::uint64_t>(v, "sats", o.sats, read_u64));
  BRELM_TRY_VOID(required_member<std::uint64_t>(v, "limit", o.limit, read_u64));
  return o;
}

// Coins have no array form: check_members refuses an array as a wrong type.
RecordResult<Coin> read_coin(const JsonValue& v) {
  BRELM_TRY_VOID(check_members(v, kCoinNames, "struct Coin"));
  Coin c;
  BRELM_TRY_VOID(required_member<std::string>(v, "txid", c.txid, read_text));
  BRELM_TRY_VOID(required_member<std::uint32_t>(v, "vout", c.vout, read_u32));
  BRELM_TRY_VOID(required_member<std::uint64_t>(v, "units", c.units, read_u64));
  return c;
}

// All nine members are required, and an array is refused. Unlike a request's op, this one is kept
// as plain text and is not matched against kOpNames here.
RecordResult<Query> read_query(const JsonValue& v) {
  BRELM_TRY_VOID(check_members(v, kQueryNames, "struct Query"));
  Query q;
  BRELM_TRY_VOID(required_member<std::string>(v, "op", q.op, read_text));
  BRELM_TRY_VOID(required_member<std::string>(v, "wallet", q.wallet, read_text));
  BRELM_TRY_VOID(required_member<std::uint32_t>(v, "height", q.height, read_u32));
  BRELM_TRY_VOID(required_member<std::string>(v, "tip", q.tip, read_text));
  BRELM_TRY_VOID(required_member<std::string>(v, "asset", q.asset, read_text));
  BRELM_TRY_VOID(required_member<std::uint32_t>(v, "start", q.start, read_u32));
  BRELM_TRY_VOID(required_member<std::uint32_t>(v, "end", q.end, read_u32));
  BRELM_TRY_VOID(required_member<std::uint64_t>(v, "offset", q.offset, read_u64));
  BRELM_TRY_VOID(required_member<std::uint64_t>(v, "limit", q.limit, read_u64));
  return q;
}

// Only op is required here. What else an operation needs is for that operation to check:
// public_receipts, for one, refuses a request without a height itself.
RecordResult<Request> read_request(const JsonValue& v) {
  if (v.kind == JsonValue::Kind::Array) {
    BRELM_TRY(o, object_from_array(v, kRequestNames, "struct Request"));
    return read_request(o);
  }
  BRELM_TRY_VOID(check_members(v, kRequestNames, "struct Request"));
  Request r;
  // Members are read in this fixed order, whatever their order in the input, so when several
  // values are bad the refusal names the first one in this list.
  BRELM_TRY_VOID(required_member<RequestOp>(v, "op", r.op, read_request_op));
  BRELM_TRY_VOID(optional_member<std::string>(v, "wallet", r.wallet, read_text));
  BRELM_TRY_VOID(optional_member<std::uint32_t>(v, "height", r.height, read_u32));
  BRELM_TRY_VOID(optional_member<std::string>(v, "tip", r.tip, read_text));
  BRELM_TRY_VOID(optional_member<std::string>(v, "policy_id", r.policy_id, read_text));
  BRELM_TRY_VOID(optional_member<std::string>(v, "pool_policy_id", r.pool_policy_id, read_text));
  BRELM_TRY_VOID(optional_member<RequestMode>(v, "mode", r.mode, read_request_mode));
  BRELM_TRY_VOID(optional_member<std::uint64_t>(v, "units", r.units, read_u64));
  BRELM_TRY_VOID(optional_member<std::string>(v, "to", r.to, read_text));
  BRELM_TRY_VOID(optional_member<std::uint32_t>(v, "expiry_height", r.expiry_height, read_u32));
  BRELM_TRY_VOID(optional_member<std::string>(v, "expected_review", r.expected_review, read_text));
  BRELM_TRY_VOID(optional_member<std::string>(v, "relay_payload", r.relay_payload, read_text));
  // The offer may itself be an array, and its refusal is passed on unwrapped, as it is already a
  // RecordError.
  BRELM_TRY_VOID(optional_member<Offer>(v, "provider", r.provider, read_offer));
  BRELM_TRY_VOID(optional_member<std::string>(v, "script", r.script, read_text));
  return r;
}

// Text that is not JSON gets the Json refusal; text that parses but does not fit gets the record's
// own.
RecordResult<Request> read_request(std::string_view text) {
  auto value = platform::json::parse_json(text);
  if (!value) return err(record_error::Json{std::move(value).error()});
  return read_request(value.value());
}

// The table has static storage, so the reference stays valid for the life of the program.
const std::vector<std::string_view>& query_keys() { return kQueryNames; }

}  // namespace zavi_engine
