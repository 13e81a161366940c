#include "platform/jsonrpc/params.hpp"

#include <algorithm>

namespace platform::jsonrpc {

using namespace platform::json;

using Kind = JsonValue::Kind;

platform::Status<std::string> read_list(JsonReader& r,
                                        const std::function<platform::Status<std::string>(JsonReader&)>& element) {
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
  bool first = true;
  while (true) {
    r.skip_ws();
    if (r.peek() == ']') {
      r.bump();
      return {};
    }
    if (r.peek() == -1) return platform::err(r.peek_error("EOF while parsing a list"));
    if (!first) {
      if (r.peek() != ',') return platform::err(r.peek_error("expected `,` or `]`"));
      r.bump();
      r.skip_ws();
      if (r.peek() == ']') return platform::err(r.peek_error("trailing comma"));
    }
    first = false;
    if (auto s = element(r); !s.ok()) return s;
  }
}

platform::Status<std::string> read_string_list(JsonReader& r, std::vector<std::string>& out) {
  out.clear();
  return read_list(r, [&](JsonReader& e) -> platform::Status<std::string> {
    e.skip_ws();
    const std::size_t start = e.offset();
    auto v = e.read_value();
    if (!v.ok()) return platform::err(std::move(v).error());
    if (v->kind != JsonValue::Kind::String) {
      // The reader stops before an array or object it refuses by kind, after any other value.
      const bool container = v->kind == JsonValue::Kind::Array || v->kind == JsonValue::Kind::Object;
      return platform::err(e.located("invalid type: " + describe_unexpected(v.value()) + ", expected a string",
                                     container ? start : e.offset()));
    }
    out.push_back(std::move(v->string));
    return {};
  });
}

namespace {

platform::Status<std::string> read_field(JsonReader& r, const FieldReader& f) {
  r.skip_ws();
  if (f.optional && r.peek() == 'n') {
    auto v = r.read_value();
    if (!v.ok()) return platform::err(std::move(v).error());
    if (!v->is_null()) return platform::err(r.error("expected value"));
    return {};
  }
  return f.read(r);
}

}  // namespace

platform::Status<std::string> read_record(JsonReader& r, std::string_view record_name, std::span<const FieldReader> fields,
                                          bool strict) {
  const std::string struct_name = "struct " + std::string(record_name);
  r.skip_ws();
  if (r.peek() == '{') {
    r.bump();
    std::vector<bool> seen(fields.size(), false);
    std::vector<std::string_view> names;
    for (const auto& f : fields) names.push_back(f.name);
    bool first = true;
    while (true) {
      r.skip_ws();
      if (first && r.peek() == '}') {
        r.bump();
        break;
      }
      if (r.peek() == -1) return platform::err(r.peek_error(first ? "EOF while parsing an object" : "EOF while parsing a value"));
      if (r.peek() != '"') return platform::err(r.peek_error("key must be a string"));
      auto key = r.read_string();
      if (!key.ok()) return platform::err(std::move(key).error());
      std::size_t i = 0;
      while (i < fields.size() && fields[i].name != key.value()) ++i;
      if (i == fields.size() && strict) {
        r.skip_ws();
        return platform::err(r.error(unknown_field(key.value(), names)));
      }
      if (i < fields.size() && seen[i]) {
        r.skip_ws();
        return platform::err(r.error("duplicate field `" + std::string(fields[i].name) + "`"));
      }
      r.skip_ws();
      if (r.peek() == -1) return platform::err(r.peek_error("EOF while parsing an object"));
      if (r.peek() != ':') return platform::err(r.peek_error("expected `:`"));
      r.bump();
      if (i == fields.size()) {
        auto skipped = r.read_value();
        if (!skipped.ok()) return platform::err(std::move(skipped).error());
      } else {
        seen[i] = true;
        if (auto s = read_field(r, fields[i]); !s.ok()) return s;
      }
      r.skip_ws();
      first = false;
      if (r.peek() == ',') {
        r.bump();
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
      if (!ended) {
        if (r.peek() == -1) return platform::err(r.peek_error("EOF while parsing a list"));
        if (i > 0 && r.peek() == ',') {
          r.bump();
          r.skip_ws();
          if (r.peek() == ']') return platform::err(r.peek_error("trailing comma"));
        } else if (i > 0 && r.peek() != ']') {
          return platform::err(r.peek_error("expected `,` or `]`"));
        }
        if (r.peek() == ']') ended = true;
      }
      if (ended) {
        if (fields[i].defaulted) continue;
        // The closing bracket is consumed before the length is refused.
        if (r.peek() == ']') r.bump();
        return platform::err(r.error("invalid length " + std::to_string(i) + ", expected " + with));
      }
      if (auto s = read_field(r, fields[i]); !s.ok()) return s;
    }
    r.skip_ws();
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

std::vector<std::string> accepted_names(std::string_view name) {
  std::vector<std::string> out{std::string(name)};
  std::string_view bare = name;
  while (!bare.empty() && bare.front() == '_') bare.remove_prefix(1);
  std::string snake(bare);
  std::string camel;
  bool upper = false;
  for (char c : bare) {
    if (c == '_') {
      upper = !camel.empty();
      continue;
    }
    camel += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  for (auto& n : {snake, camel})
    if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  return out;
}

}  // namespace platform::jsonrpc
