// The light request reader and dispatch. A request is read as one JSON value first, so syntax errors
// come before field errors, and field errors are placed at the end of the request object, where the
// reader stood when it had the whole object.
#include <algorithm>
#include <optional>
#include <string>

#include "platform/hex.hpp"
#include "brelm_compact_header/compact_header.hpp"
#include "zavi_engine/light.hpp"

namespace zavi_engine::light {

using platform::err;
using platform::json::JsonValue;

namespace {

// The order must match the enumerators of Request::Op, because read_request casts an index in this
// list straight to that type. Adding or moving a name here means changing the enum in step.
const std::vector<std::string_view> kOps = {"packheaders", "unpackheaders", "headers", "block", "txinventory", "match"};

// Reads members of one object; every failure is one text before the reader's position is added.
class Fields {
 public:
  // Keeps a reference to the object, so the JSON value has to outlive this reader. The names are
  // also handed to the unknown-field message.
  Fields(const JsonValue& object, std::vector<std::string_view> names) : object_(object), names_(std::move(names)) {}

  // Unknown or repeated members; "op" is the tag and belongs to no variant's list.
  std::optional<std::string> check_members(bool has_tag) const {
    // Walks the members as written and reports the first bad one. For members a, a, x with only a
    // allowed, the repeated a is reported before the unknown x.
    for (std::size_t i = 0; i < object_.object.size(); ++i) {
      const std::string& name = object_.object[i].first;
      // With has_tag false, as for an outpoint, a member called "op" is unknown like any other.
      // Repeats of the tag are skipped here and caught by read_request.
      if (has_tag && name == "op") continue;
      if (std::find(names_.begin(), names_.end(), name) == names_.end())
        return platform::json::unknown_field(name, names_);
      for (std::size_t j = 0; j < i; ++j)
        if (object_.object[j].first == name) return "duplicate field `" + name + "`";
    }
    return std::nullopt;
  }

  const JsonValue* get(std::string_view name) const { return object_.find(name); }

 private:
  const JsonValue& object_;
  std::vector<std::string_view> names_;
};

std::string invalid_type(const JsonValue& v, std::string_view expected) {
  return "invalid type: " + platform::json::describe_unexpected(v) + ", expected " + std::string(expected);
}

// Like the other readers here, returns nothing on success and the error text on failure. A missing
// member and one of the wrong kind give different texts, and out is left alone in both cases.
std::optional<std::string> read_string(const JsonValue* v, std::string_view name, std::string& out) {
  if (!v) return "missing field `" + std::string(name) + "`";
  if (v->kind != JsonValue::Kind::String) return invalid_type(*v, "a string");
  out = v->string;
  return std::nullopt;
}

std::optional<std::string> read_bool(const JsonValue* v, std::string_view name, bool& out) {
  if (!v) return "missing field `" + std::string(name) + "`";
  if (v->kind != JsonValue::Kind::Bool) return invalid_type(*v, "a boolean");
  out = v->boolean;
  return std::nullopt;
}

// Integers arrive as UInt or Int, and both report a value out of range rather than a wrong type.
// 4294967295 is accepted and 4294967296 is refused.
std::optional<std::string> read_u32(const JsonValue* v, std::string_view name, std::uint32_t& out) {
  if (!v) return "missing field `" + std::string(name) + "`";
  if (v->kind == JsonValue::Kind::UInt) {
    if (v->uint > 0xFFFFFFFFu) return "invalid value: integer `" + std::to_string(v->uint) + "`, expected u32";
    out = static_cast<std::uint32_t>(v->uint);
    return std::nullopt;
  }
  if (v->kind == JsonValue::Kind::Int) return "invalid value: integer `" + std::to_string(v->sint) + "`, expected u32";
  return invalid_type(*v, "u32");
}

// An empty array is accepted, so limits on the count are left to the operations. On a bad item,
// out keeps the strings read before it.
std::optional<std::string> read_strings(const JsonValue* v, std::string_view name, std::vector<std::string>& out) {
  if (!v) return "missing field `" + std::string(name) + "`";
  if (v->kind != JsonValue::Kind::Array) return invalid_type(*v, "a sequence");
  out.reserve(v->array.size());
  for (const auto& item : v->array) {
    if (item.kind != JsonValue::Kind::String) return invalid_type(item, "a string");
    out.push_back(item.string);
  }
  return std::nullopt;
}

// Each item is checked for unknown and repeated members before its fields are read, so a stray
// member is reported ahead of a missing txid or vout.
std::optional<std::string> read_points(const JsonValue* v, std::vector<Point>& out) {
  if (!v) return std::string("missing field `outpoints`");
  if (v->kind != JsonValue::Kind::Array) return invalid_type(*v, "a sequence");
  for (const auto& item : v->array) {
    if (item.kind != JsonValue::Kind::Object) return invalid_type(item, "struct Point");
    Fields f(item, {"txid", "vout"});
    if (auto e = f.check_members(false)) return e;
    Point p;
    if (auto e = read_string(f.get("txid"), "txid", p.txid)) return e;
    if (auto e = read_u32(f.get("vout"), "vout", p.vout)) return e;
    out.push_back(std::move(p));
  }
  return std::nullopt;
}

// Settles the tag first, then lets the chosen operation name its allowed members. Within an
// operation, stray members are reported before missing or mistyped ones, and fields are read in
// the listed order, which decides the error given when several are wrong.
std::optional<std::string> read_request(const JsonValue& v, Request& r) {
  if (v.kind != JsonValue::Kind::Object) return invalid_type(v, "internally tagged enum Request");
  const JsonValue* op = v.find("op");
  if (!op) return std::string("missing field `op`");
  if (op->kind != JsonValue::Kind::String) return invalid_type(*op, "variant identifier");
  const auto it = std::find(kOps.begin(), kOps.end(), op->string);
  if (it == kOps.end()) return platform::json::unknown_variant(op->string, kOps);
  // The lookup above yields a single "op", so repeats are counted here. An unknown operation name
  // is therefore reported before a duplicate tag.
  for (std::size_t i = 0, seen = 0; i < v.object.size(); ++i)
    if (v.object[i].first == "op" && ++seen > 1) return std::string("duplicate field `op`");
  r.op = static_cast<Request::Op>(it - kOps.begin());
  switch (r.op) {
    case Request::Op::Packheaders:
    case Request::Op::Unpackheaders: {
      Fields f(v, {"headers"});
      if (auto e = f.check_members(true)) return e;
      return read_strings(f.get("headers"), "headers", r.headers);
    }
    case Request::Op::Headers: {
      Fields f(v, {"height", "context", "headers"});
      if (auto e = f.check_members(true)) return e;
      if (auto e = read_u32(f.get("height"), "height", r.height)) return e;
      if (auto e = read_strings(f.get("context"), "context", r.context)) return e;
      return read_strings(f.get("headers"), "headers", r.headers);
    }
    case Request::Op::Block: {
      Fields f(v, {"raw", "details", "compact_header"});
      if (auto e = f.check_members(true)) return e;
      if (auto e = read_string(f.get("raw"), "raw", r.raw)) return e;
      if (auto e = read_bool(f.get("details"), "details", r.details)) return e;
      // The one optional field: when absent, the value already in the request stands. When
      // present, it must still be a boolean.
      if (const JsonValue* c = f.get("compact_header"))
        return read_bool(c, "compact_header", r.compact_header);
      return std::nullopt;
    }
    case Request::Op::Txinventory: {
      Fields f(v, {"raw"});
      if (auto e = f.check_members(true)) return e;
      return read_string(f.get("raw"), "raw", r.raw);
    }
    case Request::Op::Match: {
      Fields f(v, {"hash", "filter", "scripts", "outpoints"});
      if (auto e = f.check_members(true)) return e;
      if (auto e = read_string(f.get("hash"), "hash", r.hash)) return e;
      if (auto e = read_string(f.get("filter"), "filter", r.filter)) return e;
      if (auto e = read_strings(f.get("scripts"), "scripts", r.scripts)) return e;
      return read_points(f.get("outpoints"), r.outpoints);
    }
  }
  return std::nullopt;
}

}  // namespace

// Reads one JSON value, then its fields, then insists that nothing else follows on the line. A
// line with both a bad field and trailing text therefore reports the field.
platform::Result<Request, platform::JsonError> parse_light_request(std::string_view line) {
  platform::json::JsonReader reader(line);
  auto value = reader.read_value();
  if (!value) return err(std::move(value).error());
  Request r;
  // The reader has not moved since the value ended, so its position marks the end of the request
  // object.
  if (auto e = read_request(value.value(), r))
    return err(platform::JsonError(platform::json_error::Data{std::move(*e), reader.position()}));
  if (auto end = reader.expect_end(); !end) return err(std::move(end).error());
  return r;
}

// Converts 1 to 32 headers in order. One bad header fails the whole call, so the output has one
// entry for each input.
Result<JsonValue> convert_headers(const std::vector<std::string>& headers, HeaderForm form) {
  if (headers.empty() || headers.size() > 32) return err(LightError(light_error::CompactRange{}));
  std::vector<JsonValue> out;
  out.reserve(headers.size());
  for (const auto& hex : headers) {
    // Only an upper bound, since compact headers are shorter than raw ones. It is tested before
    // decoding to limit the work spent on long input.
    if (hex.size() > kRawHeaderHexDigits) return err(LightError(light_error::CompactHeaderLength{}));
    auto bytes = platform::hex_decode(hex);
    if (!bytes) return err(LightError(light_error::Hex{bytes.error()}));
    std::vector<std::uint8_t> result;
    if (form == HeaderForm::Pack) {
      if (bytes->size() != kRawHeaderBytes) return err(LightError(light_error::PackInput{}));
      auto compact = brelm_compact_header::compact_header_encode(bytes.value());
      // When the encoder has no compact form for a header, the raw bytes are returned unchanged
      // instead of an error.
      result = compact ? std::move(*compact) : std::move(bytes).value();
    } else if (bytes->size() == kRawHeaderBytes) {
      // Length tells the two forms apart: input of full size is taken as already raw and passed
      // through. This lets unpacking accept the headers that packing left as they were.
      result = std::move(bytes).value();
    } else {
      // Any other length must decode as a compact header.
      auto full = brelm_compact_header::compact_header_decode(bytes.value());
      if (!full) return err(LightError(light_error::CompactProof{}));
      result = std::move(*full);
    }
    out.push_back(platform::json::json_string(platform::hex_encode(result)));
  }
  return platform::json::json_array(std::move(out));
}

// Supplies the system clock; the overload below takes any clock, so the time rules can be run
// against a chosen moment.
Result<JsonValue> handle_light_request(std::string_view line) {
  return handle_light_request(line, *platform::system_clock());
}

// Parses the line and passes its fields to one operation, bringing the different error types under
// LightError. Only the headers operation uses the clock.
Result<JsonValue> handle_light_request(std::string_view line, const platform::Clock& clock) {
  auto parsed = parse_light_request(line);
  if (!parsed) return err(LightError(light_error::Request{std::move(parsed).error()}));
  const Request& r = parsed.value();
  switch (r.op) {
    case Request::Op::Packheaders:
      return convert_headers(r.headers, HeaderForm::Pack);
    case Request::Op::Unpackheaders:
      return convert_headers(r.headers, HeaderForm::Unpack);
    case Request::Op::Headers:
    {
      auto checked = check_light_headers(r.height, r.context, r.headers, clock);
      // Header checks have their own error type, which is wrapped here; the conversion, block and
      // inventory calls already return the type this function needs.
      if (!checked) return err(LightError(light_error::Header{std::move(checked).error()}));
      return std::move(checked).value();
    }
    case Request::Op::Block:
      return scan_light_block(r.raw, r.details, r.compact_header);
    case Request::Op::Txinventory:
      return classify_transaction(r.raw);
    case Request::Op::Match: {
      // A filter that does not match is a successful answer of false; only a failure to run the
      // match becomes an error.
      auto hit = match_light_filter(r.hash, r.filter, r.scripts, r.outpoints);
      if (!hit) return err(std::move(hit).error());
      return platform::json::json_bool(hit.value());
    }
  }
  // Reached only if op holds a value that none of the cases names.
  return err(LightError(light_error::UnsupportedOp{}));
}

}  // namespace zavi_engine::light
