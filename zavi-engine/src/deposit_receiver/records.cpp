// The reserve and deposit-receiver records: internally tagged by "op", read from a whole document.
#include <algorithm>
#include <vector>

#include "zavi_engine/deposit_receiver.hpp"

#include "../record_fields.hpp"

namespace zavi_engine::deposit_receiver {

using platform::err;
using platform::json::JsonValue;

namespace {

// One accepted "op" and the members it takes. The position of a name in fields is the position of
// its value in Tagged::values, and the parse functions pick values by that number, so reordering
// the names means changing the indexes there too.
struct Variant {
  std::string_view op;
  std::vector<std::string_view> fields;  // declared order
  std::string_view what;                 // "struct variant Request::..."
};

const std::vector<Variant> kReserveVariants = {
    {"reserve-address", {"policy_id", "index", "receiver"}, "struct variant ReserveRequest::ReserveAddress"},
};
// The row number has a meaning: parse_deposit_receiver_request builds a PrivateDepositReceiver for
// variant 0 and the other record for whatever else was matched. A moved or added row needs a
// matching change in that function.
const std::vector<Variant> kReceiverVariants = {
    {"private-deposit-receiver", {"wallet", "index"}, "struct variant Request::PrivateDepositReceiver"},
    {"recognize-private-deposit-receiver", {"wallet", "receiver"}, "struct variant Request::RecognizePrivateDepositReceiver"},
};

using record_fields::read_text;
using record_fields::read_u32;
using record_fields::record_type_error;

// The pointers borrow from the parsed document, so it has to outlive this struct. Both parse
// functions keep the document in a local for that reason.
struct Tagged {
  std::size_t variant = 0;
  std::vector<const JsonValue*> values;  // one per field, declared order
};

RecordResult<std::size_t> variant_of(const JsonValue& op, const std::vector<Variant>& variants) {
  if (op.kind != JsonValue::Kind::String) return err(record_type_error(op, "variant identifier"));
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (variants[i].op == op.string) return i;
    names.push_back(variants[i].op);
  }
  // The loop has run to its end here, so names holds the whole table in order and the refusal can
  // list what would have been accepted.
  return err(record_error::UnknownVariant{op.string, std::move(names)});
}

// Accepts two shapes: an array with the tag first and the values after it in declared order, or an
// object with "op" and the members in whatever order. On success values holds one non-null pointer
// for each field of the variant, which is why the callers dereference them unchecked.
RecordResult<Tagged> read_tagged(const JsonValue& v, const std::vector<Variant>& variants, std::string_view what) {
  Tagged t;
  if (v.kind == JsonValue::Kind::Array) {
    // Without a first element there is no variant to name, so this length error describes the
    // whole enum; the later one describes the chosen variant.
    if (v.array.empty()) return err(record_error::InvalidLength{0, std::string(what)});
    auto i = variant_of(v.array[0], variants);
    if (!i) return err(std::move(i).error());
    t.variant = i.value();
    const Variant& var = variants[t.variant];
    // The tag is not counted. ["private-deposit-receiver", w, 3] has three elements, less one is
    // two, which matches wallet and index; a shorter or longer array is refused.
    if (v.array.size() - 1 != var.fields.size())
      return err(record_error::InvalidLength{
          v.array.size() - 1, std::string(var.what) + " with " + std::to_string(var.fields.size()) + " elements"});
    for (std::size_t k = 1; k < v.array.size(); ++k) t.values.push_back(&v.array[k]);
    return t;
  }
  if (v.kind != JsonValue::Kind::Object) return err(record_type_error(v, what));
  const JsonValue* op = nullptr;
  // The tag may stand anywhere in the object and decides which other members are allowed, so it is
  // found in a pass of its own. The scan goes on after a hit so that a second "op" is refused
  // before the first is interpreted.
  for (const auto& [name, value] : v.object) {
    if (name != "op") continue;
    if (op) return err(record_error::DuplicateField{"op"});
    op = &value;
  }
  if (!op) return err(record_error::MissingField{"op"});
  auto i = variant_of(*op, variants);
  if (!i) return err(std::move(i).error());
  t.variant = i.value();
  const Variant& var = variants[t.variant];
  // A null pointer means "not seen yet", and both the duplicate and the missing check rest on it.
  // A member whose JSON value is null still gets a real pointer, so it counts as present and is
  // left to its field reader.
  t.values.assign(var.fields.size(), nullptr);
  for (const auto& [name, value] : v.object) {
    if (name == "op") continue;
    const auto it = std::find(var.fields.begin(), var.fields.end(), name);
    if (it == var.fields.end()) return err(record_error::UnknownField{name, var.fields});
    const auto k = static_cast<std::size_t>(it - var.fields.begin());
    if (t.values[k]) return err(record_error::DuplicateField{name});
    t.values[k] = &value;
  }
  // Runs after unknown and duplicate members have been refused, and names the first absent field
  // in declared order.
  for (std::size_t k = 0; k < var.fields.size(); ++k)
    if (!t.values[k]) return err(record_error::MissingField{std::string(var.fields[k])});
  return t;
}

// A member's value: the field readers' refusal as the record's.
template <class T>
RecordResult<T> tagged_member(platform::Result<T, record_fields::FieldError>&& r) {
  if (!r) return err(record_error::Value{std::move(r).error()});
  return std::move(r).value();
}

// "brelm", or the one-member object {"brelm": null} / {"brelm": {}}.
RecordResult<WalletKind> wallet(const JsonValue& v) {
  if (v.kind == JsonValue::Kind::String) {
    if (v.string == "brelm") return WalletKind::Brelm;
    return err(record_error::UnknownVariant{v.string, {"brelm"}});
  }
  // An empty object or one with two members does not get in here and ends as a type error for the
  // enum.
  if (v.kind == JsonValue::Kind::Object && v.object.size() == 1) {
    const auto& [name, inner] = v.object[0];
    if (name != "brelm") return err(record_error::UnknownVariant{name, {"brelm"}});
    if (inner.is_null() || (inner.kind == JsonValue::Kind::Object && inner.object.empty())) return WalletKind::Brelm;
    return err(record_type_error(inner, "unit variant"));
  }
  return err(record_type_error(v, "enum WalletKind"));
}

}  // namespace

// Refusals come in stages: malformed JSON, then the tag and the set of members, then the values in
// declared order. With a bad index and a bad receiver, the index is the one reported.
RecordResult<ReserveRequest> parse_reserve_request(std::string_view line) {
  auto doc = platform::json::parse_json(line);
  if (!doc) return err(record_error::Json{std::move(doc).error()});
  auto t = read_tagged(doc.value(), kReserveVariants, "internally tagged enum ReserveRequest");
  if (!t) return err(std::move(t).error());
  ReserveAddress r;
  BRELM_TRY(v1, tagged_member(read_text(*t->values[0])));
  r.policy_id = std::move(v1);
  BRELM_TRY(v2, tagged_member(read_u32(*t->values[1])));
  r.index = std::move(v2);
  BRELM_TRY(v3, tagged_member(read_text(*t->values[2])));
  r.receiver = std::move(v3);
  return r;
}

RecordResult<Request> parse_deposit_receiver_request(std::string_view line) {
  auto doc = platform::json::parse_json(line);
  if (!doc) return err(record_error::Json{std::move(doc).error()});
  auto t = read_tagged(doc.value(), kReceiverVariants, "internally tagged enum Request");
  if (!t) return err(std::move(t).error());
  if (t->variant == 0) {
    PrivateDepositReceiver r;
    BRELM_TRY(v4, wallet(*t->values[0]));
    r.wallet = std::move(v4);
    BRELM_TRY(v5, tagged_member(read_u32(*t->values[1])));
    r.index = std::move(v5);
    return Request(r);
  }
  RecognizePrivateDepositReceiver r;
  BRELM_TRY(v6, wallet(*t->values[0]));
  r.wallet = std::move(v6);
  BRELM_TRY(v7, tagged_member(read_text(*t->values[1])));
  r.receiver = std::move(v7);
  return Request(std::move(r));
}

}  // namespace zavi_engine::deposit_receiver
