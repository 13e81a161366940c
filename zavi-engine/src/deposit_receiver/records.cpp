// The reserve and deposit-receiver records: internally tagged by "op", read from a whole document.
#include <algorithm>
#include <vector>

#include "zavi_engine/deposit_receiver.hpp"

namespace zavi_engine::deposit_receiver {

using platform::err;
using platform::json::JsonValue;

namespace {

struct Variant {
  std::string_view op;
  std::vector<std::string_view> fields;  // declared order
  std::string_view what;                 // "struct variant Request::..."
};

const std::vector<Variant> kReserveVariants = {
    {"reserve-address", {"policy_id", "index", "receiver"}, "struct variant ReserveRequest::ReserveAddress"},
};
const std::vector<Variant> kReceiverVariants = {
    {"private-deposit-receiver", {"wallet", "index"}, "struct variant Request::PrivateDepositReceiver"},
    {"recognize-private-deposit-receiver", {"wallet", "receiver"}, "struct variant Request::RecognizePrivateDepositReceiver"},
};

std::string invalid_type(const JsonValue& v, std::string_view expected) {
  return "invalid type: " + platform::json::describe_unexpected(v) + ", expected " + std::string(expected);
}

struct Tagged {
  std::size_t variant = 0;
  std::vector<const JsonValue*> values;  // one per field, declared order
};

Result<std::size_t> variant_of(const JsonValue& op, const std::vector<Variant>& variants) {
  if (op.kind != JsonValue::Kind::String) return err(invalid_type(op, "variant identifier"));
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (variants[i].op == op.string) return i;
    names.push_back(variants[i].op);
  }
  return err(platform::json::unknown_variant(op.string, names));
}

Result<Tagged> read_tagged(const JsonValue& v, const std::vector<Variant>& variants, std::string_view what) {
  Tagged t;
  if (v.kind == JsonValue::Kind::Array) {
    if (v.array.empty()) return err(std::string("invalid length 0, expected ") + std::string(what));
    auto i = variant_of(v.array[0], variants);
    if (!i) return err(std::move(i).error());
    t.variant = i.value();
    const Variant& var = variants[t.variant];
    if (v.array.size() - 1 != var.fields.size())
      return err("invalid length " + std::to_string(v.array.size() - 1) + ", expected " + std::string(var.what) +
                 " with " + std::to_string(var.fields.size()) + " elements");
    for (std::size_t k = 1; k < v.array.size(); ++k) t.values.push_back(&v.array[k]);
    return t;
  }
  if (v.kind != JsonValue::Kind::Object) return err(invalid_type(v, what));
  const JsonValue* op = nullptr;
  for (const auto& [name, value] : v.object) {
    if (name != "op") continue;
    if (op) return err(std::string("duplicate field `op`"));
    op = &value;
  }
  if (!op) return err(std::string("missing field `op`"));
  auto i = variant_of(*op, variants);
  if (!i) return err(std::move(i).error());
  t.variant = i.value();
  const Variant& var = variants[t.variant];
  t.values.assign(var.fields.size(), nullptr);
  for (const auto& [name, value] : v.object) {
    if (name == "op") continue;
    const auto it = std::find(var.fields.begin(), var.fields.end(), name);
    if (it == var.fields.end()) return err(platform::json::unknown_field(name, var.fields));
    const auto k = static_cast<std::size_t>(it - var.fields.begin());
    if (t.values[k]) return err("duplicate field `" + name + "`");
    t.values[k] = &value;
  }
  for (std::size_t k = 0; k < var.fields.size(); ++k)
    if (!t.values[k]) return err("missing field `" + std::string(var.fields[k]) + "`");
  return t;
}

Result<std::string> text(const JsonValue& v) {
  if (v.kind != JsonValue::Kind::String) return err(invalid_type(v, "a string"));
  return v.string;
}

Result<std::uint32_t> u32(const JsonValue& v) {
  if (v.kind == JsonValue::Kind::UInt && v.uint <= 0xFFFFFFFFu) return static_cast<std::uint32_t>(v.uint);
  if (v.kind == JsonValue::Kind::UInt) return err("invalid value: integer `" + std::to_string(v.uint) + "`, expected u32");
  if (v.kind == JsonValue::Kind::Int) return err("invalid value: integer `" + std::to_string(v.sint) + "`, expected u32");
  return err(invalid_type(v, "u32"));
}

// "brelm", or the one-member object {"brelm": null} / {"brelm": {}}.
Result<WalletKind> wallet(const JsonValue& v) {
  const std::vector<std::string_view> names = {"brelm"};
  if (v.kind == JsonValue::Kind::String) {
    if (v.string == "brelm") return WalletKind::Brelm;
    return err(platform::json::unknown_variant(v.string, names));
  }
  if (v.kind == JsonValue::Kind::Object && v.object.size() == 1) {
    const auto& [name, inner] = v.object[0];
    if (name != "brelm") return err(platform::json::unknown_variant(name, names));
    if (inner.is_null() || (inner.kind == JsonValue::Kind::Object && inner.object.empty())) return WalletKind::Brelm;
    return err(invalid_type(inner, "unit variant"));
  }
  return err(invalid_type(v, "enum WalletKind"));
}

}  // namespace

Result<ReserveRequest> parse_reserve_request(std::string_view line) {
  auto doc = platform::json::parse_json(line);
  if (!doc) return err(doc.error().message());
  auto t = read_tagged(doc.value(), kReserveVariants, "internally tagged enum ReserveRequest");
  if (!t) return err(std::move(t).error());
  ReserveAddress r;
  BRELM_TRY(v1, text(*t->values[0]));
  r.policy_id = std::move(v1);
  BRELM_TRY(v2, u32(*t->values[1]));
  r.index = std::move(v2);
  BRELM_TRY(v3, text(*t->values[2]));
  r.receiver = std::move(v3);
  return r;
}

Result<Request> parse_deposit_receiver_request(std::string_view line) {
  auto doc = platform::json::parse_json(line);
  if (!doc) return err(doc.error().message());
  auto t = read_tagged(doc.value(), kReceiverVariants, "internally tagged enum Request");
  if (!t) return err(std::move(t).error());
  if (t->variant == 0) {
    PrivateDepositReceiver r;
    BRELM_TRY(v4, wallet(*t->values[0]));
    r.wallet = std::move(v4);
    BRELM_TRY(v5, u32(*t->values[1]));
    r.index = std::move(v5);
    return Request(r);
  }
  RecognizePrivateDepositReceiver r;
  BRELM_TRY(v6, wallet(*t->values[0]));
  r.wallet = std::move(v6);
  BRELM_TRY(v7, text(*t->values[1]));
  r.receiver = std::move(v7);
  return Request(std::move(r));
}

}  // namespace zavi_engine::deposit_receiver
