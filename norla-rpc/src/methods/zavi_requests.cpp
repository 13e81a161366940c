#include "norla_rpc/methods/zavi_requests.hpp"

#include <functional>

#include "norla_rpc/methods/params.hpp"

namespace norla_rpc {

namespace {

using Kind = JsonValue::Kind;

// What a field holds and how it reads.
enum class FieldKind : std::uint8_t { String, U32, U16, Bool, StringList, Outpoint };

struct Field {
  std::string_view name;
  FieldKind kind;
  bool optional;   // null or absent leaves it absent
  bool defaulted;  // absent takes the default (booleans false, lists empty)
};

using Slot = std::variant<std::monostate, std::string, std::uint64_t, bool, std::vector<std::string>, GetZaviBitcoinOutpoint>;

platform::Result<Slot, std::string> read_field(JsonReader& r, const Field& f);

platform::Result<std::vector<std::string>, std::string> read_string_list(JsonReader& r) {
  r.skip_ws();
  if (r.peek() != '[') {
    const std::size_t start = r.offset();
    auto v = r.read_value();
    if (!v.ok()) return platform::err(std::move(v).error());
    const bool container = v->kind == Kind::Object;
    return platform::err(r.located("invalid type: " + describe_unexpected(v.value()) + ", expected a sequence",
                                   container ? start : r.offset()));
  }
  r.bump();
  std::vector<std::string> out;
  bool first = true;
  while (true) {
    r.skip_ws();
    if (r.peek() == ']') {
      r.bump();
      return out;
    }
    if (!first) {
      if (r.peek() == -1) return platform::err(r.peek_error("EOF while parsing a list"));
      if (r.peek() != ',') return platform::err(r.peek_error("expected `,` or `]`"));
      r.bump();
      r.skip_ws();
      if (r.peek() == ']') return platform::err(r.peek_error("trailing comma"));
    } else if (r.peek() == -1) {
      return platform::err(r.peek_error("EOF while parsing a list"));
    }
    first = false;
    auto s = decode_param_value(ParamType::String, r);
    if (!s.ok()) return platform::err(std::move(s).error());
    out.push_back(std::get<std::string>(std::move(s).value()));
  }
}

// A record read field by field; the visitor stores the values.
platform::Status<std::string> read_struct(JsonReader& r, std::string_view name, std::span<const Field> fields,
                                          std::vector<Slot>& slots) {
  slots.assign(fields.size(), Slot{});
  const std::string struct_name = "struct " + std::string(name);
  r.skip_ws();
  if (r.peek() == '{') {
    r.bump();
    std::vector<bool> seen(fields.size(), false);
    std::vector<std::string_view> names;
    for (const auto& f : fields) names.push_back(f.name);
    bool first = true;
    while (true) {
      r.skip_ws();
      if (r.peek() == '}') {  // only before the first key: "}" after a comma is refused below
        r.bump();
        break;
      }
      if (r.peek() == -1) return platform::err(r.peek_error(first ? "EOF while parsing an object" : "EOF while parsing a value"));
      if (r.peek() != '"') return platform::err(r.peek_error("key must be a string"));
      auto key = r.read_string();
      if (!key.ok()) return platform::err(std::move(key).error());
      std::size_t i = 0;
      while (i < fields.size() && fields[i].name != key.value()) ++i;
      if (i == fields.size()) {
        r.skip_ws();
        return platform::err(r.error(unknown_field(key.value(), names)));
      }
      if (seen[i]) {
        r.skip_ws();
        return platform::err(r.error("duplicate field `" + std::string(fields[i].name) + "`"));
      }
      seen[i] = true;
      r.skip_ws();
      if (r.peek() == -1) return platform::err(r.peek_error("EOF while parsing an object"));
      if (r.peek() != ':') return platform::err(r.peek_error("expected `:`"));
      r.bump();
      auto v = read_field(r, fields[i]);
      if (!v.ok()) return platform::err(std::move(v).error());
      slots[i] = std::move(v).value();
      r.skip_ws();
      if (r.peek() == ',') {
        r.bump();
        first = false;
        r.skip_ws();
        if (r.peek() == '}') return platform::err(r.peek_error("trailing comma"));
        continue;
      }
      if (r.peek() == '}') {
        r.bump();
        break;
      }
      if (r.peek() == -1) return platform::err(r.peek_error("EOF while parsing an object"));
      return platform::err(r.peek_error("expected `,` or `}`"));
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (!seen[i] && !fields[i].optional && !fields[i].defaulted)
        return platform::err(r.error("missing field `" + std::string(fields[i].name) + "`"));
    return {};
  }
  if (r.peek() == '[') {
    r.bump();
    const std::string with = struct_name + " with " + std::to_string(fields.size()) +
                             (fields.size() == 1 ? " element" : " elements");
    bool ended = false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      r.skip_ws();
      if (!ended && i > 0 && r.peek() == ',') {
        r.bump();
        r.skip_ws();
        if (r.peek() == ']') return platform::err(r.peek_error("trailing comma"));
      } else if (!ended && i > 0 && r.peek() != ']') {
        if (r.peek() == -1) return platform::err(r.peek_error("EOF while parsing a list"));
        return platform::err(r.peek_error("expected `,` or `]`"));
      }
      if (!ended && r.peek() == -1) return platform::err(r.peek_error("EOF while parsing a list"));
      if (ended || r.peek() == ']') {
        ended = true;
        if (fields[i].defaulted) continue;
        // The closing bracket is consumed before the length is refused.
        r.skip_ws();
        if (r.peek() == ']') r.bump();
        return platform::err(r.error("invalid length " + std::to_string(i) + ", expected " + with));
      }
      auto v = read_field(r, fields[i]);
      if (!v.ok()) return platform::err(std::move(v).error());
      slots[i] = std::move(v).value();
    }
    r.skip_ws();
    if (ended) {
      if (r.peek() == ']') r.bump();
      return {};
    }
    if (r.peek() == ']') {
      r.bump();
      return {};
    }
    if (r.peek() == -1) return platform::err(r.peek_error("EOF while parsing a list"));
    if (r.peek() == ',') {
      r.bump();
      r.skip_ws();
      if (r.peek() == ']') return platform::err(r.peek_error("trailing comma"));
    }
    return platform::err(r.peek_error("trailing characters"));
  }
  if (r.peek() == -1) return platform::err(r.peek_error("EOF while parsing a value"));
  auto v = r.read_value();
  if (!v.ok()) return platform::err(std::move(v).error());
  return platform::err(r.error("invalid type: " + describe_unexpected(v.value()) + ", expected " + struct_name));
}

constexpr Field kOutpointFields[] = {{"txid", FieldKind::String, false, false}, {"vout", FieldKind::U32, false, false}};

platform::Result<Slot, std::string> read_field(JsonReader& r, const Field& f) {
  r.skip_ws();
  if (f.optional && r.peek() == 'n') {
    auto v = r.read_value();
    if (!v.ok()) return platform::err(std::move(v).error());
    if (!v->is_null()) return platform::err(r.error("expected value"));
    return Slot{};
  }
  switch (f.kind) {
    case FieldKind::String:
    case FieldKind::U32:
    case FieldKind::U16:
    case FieldKind::Bool: {
      const ParamType t = f.kind == FieldKind::String ? ParamType::String
                          : f.kind == FieldKind::U32  ? ParamType::U32
                          : f.kind == FieldKind::U16  ? ParamType::U16
                                                      : ParamType::Bool;
      auto v = decode_param_value(t, r);
      if (!v.ok()) return platform::err(std::move(v).error());
      if (auto* s = std::get_if<std::string>(&v.value())) return Slot(std::move(*s));
      if (auto* n = std::get_if<std::uint64_t>(&v.value())) return Slot(*n);
      return Slot(std::get<bool>(v.value()));
    }
    case FieldKind::StringList: {
      auto l = read_string_list(r);
      if (!l.ok()) return platform::err(std::move(l).error());
      return Slot(std::move(l).value());
    }
    case FieldKind::Outpoint: {
      auto o = read_zavi_bitcoin_outpoint(r);
      if (!o.ok()) return platform::err(std::move(o).error());
      return Slot(std::move(o).value());
    }
  }
  return Slot{};
}

std::optional<std::string> opt_string(Slot& s) {
  if (auto* p = std::get_if<std::string>(&s)) return std::move(*p);
  return std::nullopt;
}
std::optional<GetZaviBitcoinOutpoint> opt_outpoint(Slot& s) {
  if (auto* p = std::get_if<GetZaviBitcoinOutpoint>(&s)) return std::move(*p);
  return std::nullopt;
}
bool flag(const Slot& s) {
  const bool* p = std::get_if<bool>(&s);
  return p && *p;
}

template <class T>
platform::Result<T, std::string> whole(std::string_view json,
                                       platform::Result<T, std::string> (*read)(JsonReader&)) {
  JsonReader r(json);
  auto v = read(r);
  if (!v.ok()) return v;
  if (auto s = r.expect_end(); !s.ok()) return platform::err(std::move(s).error());
  return v;
}

}  // namespace

platform::Result<GetZaviBitcoinOutpoint, std::string> read_zavi_bitcoin_outpoint(JsonReader& r) {
  std::vector<Slot> slots;
  if (auto s = read_struct(r, "GetZaviBitcoinOutpoint", kOutpointFields, slots); !s.ok())
    return platform::err(std::move(s).error());
  return GetZaviBitcoinOutpoint{std::get<std::string>(std::move(slots[0])),
                                static_cast<std::uint32_t>(std::get<std::uint64_t>(slots[1]))};
}

platform::Result<GetZaviAddressBalanceRequest, std::string> read_zavi_address_balance_request(JsonReader& r) {
  static constexpr Field fields[] = {{"addresses", FieldKind::StringList, false, false}};
  std::vector<Slot> slots;
  if (auto s = read_struct(r, "GetZaviAddressBalanceRequest", fields, slots); !s.ok())
    return platform::err(std::move(s).error());
  return GetZaviAddressBalanceRequest{std::get<std::vector<std::string>>(std::move(slots[0]))};
}

platform::Result<GetZaviStateRequest, std::string> read_zavi_state_request(JsonReader& r) {
  static constexpr Field fields[] = {
      {"withdrawal", FieldKind::String, true, false},
      {"withdrawal_anchor", FieldKind::Outpoint, true, false},
      {"bitcoin_ancestors", FieldKind::Bool, false, true},
      {"private_deposits", FieldKind::Bool, false, true},
      {"private_deposits_after", FieldKind::U32, true, false},
      {"private_pool", FieldKind::Bool, false, true},
      {"addresses", FieldKind::StringList, false, true},
      {"after", FieldKind::String, true, false},
      {"limit", FieldKind::U16, true, false},
      {"bitcoin_outpoint", FieldKind::Outpoint, true, false},
      {"bitcoin_header_hash", FieldKind::String, true, false},
      {"at_blockhash", FieldKind::String, true, false},
  };
  std::vector<Slot> slots;
  if (auto s = read_struct(r, "GetZaviStateRequest", fields, slots); !s.ok()) return platform::err(std::move(s).error());
  GetZaviStateRequest q;
  q.withdrawal = opt_string(slots[0]);
  q.withdrawal_anchor = opt_outpoint(slots[1]);
  q.bitcoin_ancestors = flag(slots[2]);
  q.private_deposits = flag(slots[3]);
  if (auto* n = std::get_if<std::uint64_t>(&slots[4])) q.private_deposits_after = static_cast<std::uint32_t>(*n);
  q.private_pool = flag(slots[5]);
  if (auto* l = std::get_if<std::vector<std::string>>(&slots[6])) q.addresses = std::move(*l);
  q.after = opt_string(slots[7]);
  if (auto* n = std::get_if<std::uint64_t>(&slots[8])) q.limit = static_cast<std::uint16_t>(*n);
  q.bitcoin_outpoint = opt_outpoint(slots[9]);
  q.bitcoin_header_hash = opt_string(slots[10]);
  q.at_blockhash = opt_string(slots[11]);
  return q;
}

platform::Result<GetZaviAddressBalanceRequest, std::string> read_zavi_address_balance_request(std::string_view json) {
  return whole<GetZaviAddressBalanceRequest>(json, &read_zavi_address_balance_request);
}
platform::Result<GetZaviStateRequest, std::string> read_zavi_state_request(std::string_view json) {
  return whole<GetZaviStateRequest>(json, &read_zavi_state_request);
}

}  // namespace norla_rpc
