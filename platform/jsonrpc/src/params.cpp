/*
 * Reads call parameters straight from a JsonReader, reporting the first fault met together with
 * its position. A record may come as an object matched by key or as an array matched by position;
 * either way each value passes through read_field to the caller's FieldReader. Lists work the same
 * way through a callback for each element. The reader is shared and moves forward as it is read,
 * so a callback has to consume exactly one value and leave the reader just behind it, where the
 * loops here look for a separator or a closing bracket.
 */
#include "platform/jsonrpc/params.hpp"

#include <algorithm>

namespace platform::jsonrpc {

using namespace platform::json;

using Kind = JsonValue::Kind;
using platform::json_error::Data;
using platform::json_error::Eof;
using platform::json_error::Fault;
using platform::json_error::Syntax;
using platform::json_error::TrailingCharacters;
using platform::json_error::Within;

platform::Status<JsonError> read_list(JsonReader& r,
                                      const std::function<platform::Status<JsonError>(JsonReader&)>& element) {
  // For anything but an array, the value is still read in full so that the error can describe it.
  r.skip_ws();
  if (r.peek() != '[') {
    const std::size_t start = r.offset();
    auto v = r.read_value();
    if (!v.ok()) return platform::err(std::move(v).error());
    // Only an object needs the start offset here: an array has already been ruled out by the '['
    // test.
    const bool container = v->kind == Kind::Object;
    return platform::err(Data{"invalid type: " + describe_unexpected(v.value()) + ", expected a sequence",
                              r.position_at(container ? start : r.offset())});
  }
  r.bump();
  bool first = true;
  while (true) {
    r.skip_ws();
    if (r.peek() == ']') {
      r.bump();
      return {};
    }
    if (r.peek() == -1) return platform::err(Eof{Within::List, r.peek_position()});
    // A separator is demanded from the second element on. `[1,]` fails with TrailingComma at the
    // bracket, while `[,1]` and `[1,` go to `element`, which meets the comma or the end of input
    // itself.
    if (!first) {
      if (r.peek() != ',') return platform::err(Syntax{Fault::ExpectedListSeparator, r.peek_position()});
      r.bump();
      r.skip_ws();
      if (r.peek() == ']') return platform::err(Syntax{Fault::TrailingComma, r.peek_position()});
    }
    first = false;
    if (auto s = element(r); !s.ok()) return s;
  }
}

platform::Status<JsonError> read_string_list(JsonReader& r, std::vector<std::string>& out) {
  // Old contents go first, so after a failure `out` holds just the strings read before the bad
  // element.
  out.clear();
  return read_list(r, [&](JsonReader& e) -> platform::Status<JsonError> {
    e.skip_ws();
    const std::size_t start = e.offset();
    auto v = e.read_value();
    if (!v.ok()) return platform::err(std::move(v).error());
    if (v->kind != JsonValue::Kind::String) {
      // The reader stops before an array or object it refuses by kind, after any other value.
      const bool container = v->kind == JsonValue::Kind::Array || v->kind == JsonValue::Kind::Object;
      return platform::err(Data{"invalid type: " + describe_unexpected(v.value()) + ", expected a string",
                                e.position_at(container ? start : e.offset())});
    }
    out.push_back(std::move(v->string));
    return {};
  });
}

namespace {

platform::Status<JsonError> read_field(JsonReader& r, const FieldReader& f) {
  r.skip_ws();
  // A null for an optional field is consumed here without calling f.read, so the field's target
  // keeps whatever it held before. A null for any other field goes to f.read, which decides.
  if (f.optional && r.peek() == 'n') {
    auto v = r.read_value();
    if (!v.ok()) return platform::err(std::move(v).error());
    if (!v->is_null()) return platform::err(Syntax{Fault::ExpectedValue, r.position()});
    return {};
  }
  return f.read(r);
}

}  // namespace

// `strict` matters to the object form alone, where it turns an unknown key into an error. The
// array form has no keys and ignores it.
platform::Status<JsonError> read_record(JsonReader& r, std::string_view record_name, std::span<const FieldReader> fields,
                                        bool strict) {
  const std::string struct_name = "struct " + std::string(record_name);
  r.skip_ws();
  if (r.peek() == '{') {
    r.bump();
    // Runs parallel to `fields`: seen[i] records that the key of fields[i] has occurred, even if
    // its value was null.
    std::vector<bool> seen(fields.size(), false);
    std::vector<std::string_view> names;
    for (const auto& f : fields) names.push_back(f.name);
    bool first = true;
    while (true) {
      r.skip_ws();
      // An immediate '}' is the empty object. After a comma, the brace is caught further down as a
      // trailing comma instead.
      if (first && r.peek() == '}') {
        r.bump();
        break;
      }
      // Input ending after `{` is reported within the object, but after `{"a":1,` within a value.
      if (r.peek() == -1) return platform::err(Eof{first ? Within::Object : Within::Value, r.peek_position()});
      if (r.peek() != '"') return platform::err(Syntax{Fault::KeyMustBeString, r.peek_position()});
      auto key = r.read_string();
      if (!key.ok()) return platform::err(std::move(key).error());
      // Ending the search at fields.size() marks the key as unknown; the tests below rely on that.
      std::size_t i = 0;
      while (i < fields.size() && fields[i].name != key.value()) ++i;
      if (i == fields.size() && strict) {
        r.skip_ws();
        return platform::err(Data{unknown_field(key.value(), names), r.position()});
      }
      // Refused before the second value is read, so the first one stays in place. Unknown keys are
      // not tracked and may repeat when not strict.
      if (i < fields.size() && seen[i]) {
        r.skip_ws();
        return platform::err(Data{"duplicate field `" + std::string(fields[i].name) + "`", r.position()});
      }
      r.skip_ws();
      if (r.peek() == -1) return platform::err(Eof{Within::Object, r.peek_position()});
      if (r.peek() != ':') return platform::err(Syntax{Fault::ExpectedColon, r.peek_position()});
      r.bump();
      // A skipped value is still parsed, because the reader must get past it; malformed JSON
      // inside it fails the record.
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
        if (r.peek() == '}') return platform::err(Syntax{Fault::TrailingComma, r.peek_position()});
        continue;
      }
      if (r.peek() == '}') {
        r.bump();
        break;
      }
      if (r.peek() == -1) return platform::err(Eof{Within::Object, r.peek_position()});
      return platform::err(Syntax{Fault::ExpectedObjectSeparator, r.peek_position()});
    }
    // Checked once the brace is consumed, in the order of `fields`, so the first absent field in
    // that order is named, whatever the order of the keys.
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (!seen[i] && !fields[i].optional && !fields[i].defaulted)
        return platform::err(Data{"missing field `" + std::string(fields[i].name) + "`", r.position()});
    return {};
  }
  if (r.peek() == '[') {
    r.bump();
    const std::string with = struct_name + " with " + std::to_string(fields.size()) +
                             (fields.size() == 1 ? " element" : " elements");
    // Set once ']' is seen, which is left unread while the remaining fields are checked. With
    // three fields and `[1,2]`, i = 2 sets it: a defaulted third field is passed over and the
    // bracket is consumed after the loop, otherwise the result is "invalid length 2". Being merely
    // optional is not enough here, unlike in the object form.
    bool ended = false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      r.skip_ws();
      if (!ended) {
        if (r.peek() == -1) return platform::err(Eof{Within::List, r.peek_position()});
        if (i > 0 && r.peek() == ',') {
          r.bump();
          r.skip_ws();
          if (r.peek() == ']') return platform::err(Syntax{Fault::TrailingComma, r.peek_position()});
        } else if (i > 0 && r.peek() != ']') {
          return platform::err(Syntax{Fault::ExpectedListSeparator, r.peek_position()});
        }
        if (r.peek() == ']') ended = true;
      }
      if (ended) {
        if (fields[i].defaulted) continue;
        // The closing bracket is consumed before the length is refused.
        if (r.peek() == ']') r.bump();
        return platform::err(Data{"invalid length " + std::to_string(i) + ", expected " + with, r.position()});
      }
      if (auto s = read_field(r, fields[i]); !s.ok()) return s;
    }
    r.skip_ws();
    if (r.peek() == ']') {
      r.bump();
      return {};
    }
    if (r.peek() == -1) return platform::err(Eof{Within::List, r.peek_position()});
    // More elements than fields: for two fields, `[1,2,3]` fails with TrailingCharacters at the 3,
    // and `[1,2,]` with TrailingComma.
    if (r.peek() == ',') {
      r.bump();
      r.skip_ws();
      if (r.peek() == ']') return platform::err(Syntax{Fault::TrailingComma, r.peek_position()});
    }
    return platform::err(TrailingCharacters{r.peek_position()});
  }
  if (r.peek() == -1) return platform::err(Eof{Within::Value, r.peek_position()});
  auto v = r.read_value();
  if (!v.ok()) return platform::err(std::move(v).error());
  return platform::err(Data{"invalid type: " + describe_unexpected(v.value()) + ", expected " + struct_name, r.position()});
}

// Lists the spellings of a name without repeats, the given one first. `_max_fee` yields
// `_max_fee`, `max_fee` and `maxFee`; `slot` yields only itself.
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
    // Only an ASCII lowercase letter right after an underscore changes, so `a_1b` becomes `a1b`.
    camel += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  for (auto& n : {snake, camel})
    if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  return out;
}

}  // namespace platform::jsonrpc
