// The legacy dialects: a 1.0 or version-less request goes to the framework as 2.0, and its answer comes
// back with both "result" and "error", no "2.0" and a status that tells a failed call.
#include <algorithm>
#include <array>
#include <limits>

#include "kirrow_core/json_rpc/server.hpp"
#include "platform/json.hpp"

namespace kirrow_core::json_rpc {

using namespace platform::json;

namespace {

struct JsonRpcRequest {
  std::optional<std::string> jsonrpc;
  std::string method;
  std::optional<std::string_view> params;  // raw, byte for byte
  std::optional<JsonValue> id;
};

struct JsonRpcResponse {
  std::optional<std::string> jsonrpc;
  std::optional<std::string_view> result;  // raw
  std::optional<std::string_view> error;   // raw
  std::string_view id;                     // raw
};

// Reads `{ "key": value, ... }` calling `member` with the key and a reader at the value; the member must
// consume its value. Only white space may follow the object.
template <class F>
bool read_object(std::string_view text, F&& member) {
  JsonReader r(text);
  r.skip_ws();
  if (r.peek() != '{') return false;
  r.bump();
  r.skip_ws();
  if (r.peek() == '}') {
    r.bump();
  } else {
    for (;;) {
      r.skip_ws();
      if (r.peek() != '"') return false;
      auto key = r.read_string();
      if (!key.ok()) return false;
      r.skip_ws();
      if (r.peek() != ':') return false;
      r.bump();
      r.skip_ws();
      if (!member(key.value(), r)) return false;
      r.skip_ws();
      if (r.peek() == ',') {
        r.bump();
        continue;
      }
      if (r.peek() != '}') return false;
      r.bump();
      break;
    }
  }
  return r.expect_end().ok();
}

// Arrays and objects below the outermost level of `v`, counting `v` itself when it is one.
int nesting(const JsonValue& v) {
  int inner = 0;
  for (const auto& e : v.array) inner = std::max(inner, nesting(e));
  for (const auto& [k, e] : v.object) inner = std::max(inner, nesting(e));
  const bool container = v.kind == JsonValue::Kind::Array || v.kind == JsonValue::Kind::Object;
  return container ? inner + 1 : 0;
}

// The reader allows 127 levels in all and the record is the first of them.
constexpr int kMaxIdNesting = 126;

std::optional<std::string_view> raw_value(JsonReader& r) {
  const std::size_t start = r.offset();
  if (!r.skip_value().ok()) return std::nullopt;
  return r.text().substr(start, r.offset() - start);
}

// A record of four members read from a JSON object; each of the four at most once, other members skipped.
// `read` consumes the value of member `i`.
template <class Record>
struct RecordForm {
  std::array<std::string_view, 4> names;
  std::size_t required;  // the member the record cannot lack
  bool (*read)(Record& rec, std::size_t i, JsonReader& r);
};

template <class Record>
std::optional<Record> read_record(std::string_view body, const RecordForm<Record>& form) {
  Record rec;
  std::array<bool, 4> seen{};
  const bool ok = read_object(body, [&](const std::string& key, JsonReader& r) {
    const auto at = std::find(form.names.begin(), form.names.end(), key);
    if (at == form.names.end()) return r.skip_value().ok();
    const auto i = static_cast<std::size_t>(at - form.names.begin());
    return !std::exchange(seen[i], true) && form.read(rec, i, r);
  });
  if (!ok || !seen[form.required]) return std::nullopt;
  return rec;
}

// "jsonrpc": a text, or null for none.
bool read_version(JsonReader& r, std::optional<std::string>& into) {
  auto v = r.read_value();
  if (!v.ok()) return false;
  if (v.value().kind == JsonValue::Kind::String) into = v.value().string;
  else if (!v.value().is_null()) return false;
  return true;
}

// Any value, kept raw; null is none.
bool read_raw(JsonReader& r, std::optional<std::string_view>& into) {
  auto raw = raw_value(r);
  if (!raw) return false;
  if (*raw != "null") into = raw;
  return true;
}

bool read_request_member(JsonRpcRequest& rec, std::size_t i, JsonReader& r) {
  switch (i) {
    case 0: return read_version(r, rec.jsonrpc);
    case 1: {
      auto v = r.read_value();
      if (!v.ok() || v.value().kind != JsonValue::Kind::String) return false;
      rec.method = std::move(v.value().string);
      return true;
    }
    case 2: return read_raw(r, rec.params);
    default: {
      auto v = r.read_value();
      if (!v.ok() || nesting(v.value()) > kMaxIdNesting) return false;
      if (!v.value().is_null()) rec.id = std::move(v).value();
      return true;
    }
  }
}

bool read_response_member(JsonRpcResponse& rec, std::size_t i, JsonReader& r) {
  switch (i) {
    case 0: return read_version(r, rec.jsonrpc);
    case 1: return read_raw(r, rec.result);
    case 2: return read_raw(r, rec.error);
    default: {
      // Kept raw, null included, once it parses within the nesting bound.
      auto raw = raw_value(r);
      if (!raw) return false;
      auto v = parse_json(*raw);
      if (!v.ok() || nesting(v.value()) > kMaxIdNesting) return false;
      rec.id = *raw;
      return true;
    }
  }
}

constexpr RecordForm<JsonRpcRequest> kRequestForm{{"jsonrpc", "method", "params", "id"}, 1, read_request_member};
constexpr RecordForm<JsonRpcResponse> kResponseForm{{"jsonrpc", "result", "error", "id"}, 3, read_response_member};

// The code of a well-formed error object: an integer within 32 bits and a text message.
std::optional<std::int32_t> error_code_of(std::string_view raw) {
  std::optional<std::int64_t> code;
  bool message = false, bad = false;
  bool seen_code = false, seen_message = false, seen_data = false;
  const bool ok = read_object(raw, [&](const std::string& key, JsonReader& r) {
    auto once = [](bool& seen) { return !std::exchange(seen, true); };
    if (key == "code" || key == "message") {
      if (!once(key == "code" ? seen_code : seen_message)) return false;
      auto v = r.read_value();
      if (!v.ok()) return false;
      const auto& x = v.value();
      if (key == "message") {
        message = x.kind == JsonValue::Kind::String;
      } else if (x.kind == JsonValue::Kind::Int && x.sint >= std::numeric_limits<std::int32_t>::min()) {
        code = x.sint;
      } else if (x.kind == JsonValue::Kind::UInt && x.uint <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        code = static_cast<std::int64_t>(x.uint);
      } else {
        bad = true;
      }
      return true;
    }
    if (key == "data" && !once(seen_data)) return false;
    return r.skip_value().ok();
  });
  if (!ok || bad || !code || !message) return std::nullopt;
  return static_cast<std::int32_t>(*code);
}

bool visible(std::string_view v) {
  for (char c : v) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7e)) return false;
  }
  return true;
}

// The request as a 2.0 request: only its version changes.
JsonRpcRequest upgrade_request(JsonRpcRequest rec) {
  rec.jsonrpc = "2.0";
  return rec;
}

// The response in the shape the request's dialect expects.
JsonRpcResponse adapt_response(JsonRpcResponse rec, RequestDialect dialect) {
  switch (dialect) {
    case RequestDialect::NoVersion:
    case RequestDialect::Version1:
      rec.jsonrpc = dialect == RequestDialect::Version1 ? std::optional<std::string>("1.0") : std::nullopt;
      if (!rec.result) rec.result = "null";
      if (!rec.error) rec.error = "null";
      break;
    case RequestDialect::Version2:
      if (!rec.error && !rec.result) rec.result = "null";
      break;
    case RequestDialect::Untouched: break;
  }
  return rec;
}

}  // namespace

std::optional<std::string> normalised_content_type(std::optional<std::string_view> value) {
  if (!value) return std::string("application/json");
  if (value->size() >= 10 && visible(*value) && value->substr(0, 10) == "text/plain") return std::string("application/json");
  return std::string(*value);
}

UpgradedRequest upgrade_request(std::string_view body) {
  auto rec = read_record(body, kRequestForm);
  if (!rec) return {};
  RequestDialect dialect = RequestDialect::Untouched;
  if (rec->jsonrpc && *rec->jsonrpc == "2.0") {
    const bool usable_id = !rec->id || rec->id->kind == JsonValue::Kind::UInt || rec->id->kind == JsonValue::Kind::Int ||
                           rec->id->kind == JsonValue::Kind::Float || rec->id->kind == JsonValue::Kind::String;
    if (usable_id) dialect = RequestDialect::Version2;
  } else if (rec->jsonrpc) {
    if (*rec->jsonrpc == "1.0" && rec->params && rec->id) dialect = RequestDialect::Version1;
  } else if (rec->params && rec->id) {
    dialect = RequestDialect::NoVersion;
  }
  if (dialect == RequestDialect::Untouched) return {};
  const JsonRpcRequest v2 = upgrade_request(std::move(*rec));
  JsonWriter w;
  w.begin_object();
  w.key("jsonrpc");
  w.string(*v2.jsonrpc);
  w.key("method");
  w.string(v2.method);
  if (v2.params) {
    w.key("params");
    w.raw(*v2.params);
  }
  if (v2.id) {
    w.key("id");
    w.exact_value(*v2.id);
  }
  w.end_object();
  return UpgradedRequest{dialect, std::move(w).take()};
}

AdaptedResponse adapt_response(std::string_view body, RequestDialect dialect) {
  auto rec = read_record(body, kResponseForm);
  if (!rec) return AdaptedResponse{std::nullopt, std::string(body)};
  AdaptedResponse out;
  const bool legacy = dialect == RequestDialect::NoVersion || dialect == RequestDialect::Version1;
  if (legacy && rec->error) {
    if (auto code = error_code_of(*rec->error))
      out.status = *code == -32600 ? 400u : *code == -32601 ? 404u : 500u;
  }
  const JsonRpcResponse restyled = adapt_response(std::move(*rec), dialect);
  JsonWriter w;
  w.begin_object();
  if (restyled.jsonrpc) {
    w.key("jsonrpc");
    w.string(*restyled.jsonrpc);
  }
  // Raw members keep their bytes; only the framing between them is compacted.
  if (restyled.result) {
    w.key("result");
    w.raw(*restyled.result);
  }
  if (restyled.error) {
    w.key("error");
    w.raw(*restyled.error);
  }
  w.key("id");
  w.raw(restyled.id);
  w.end_object();
  out.body = std::move(w).take();
  return out;
}

}  // namespace kirrow_core::json_rpc
