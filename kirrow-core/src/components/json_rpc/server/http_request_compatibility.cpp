// The legacy dialects: a 1.0 or version-less request goes to the framework as 2.0, and its answer comes
// back with both "result" and "error", no "2.0" and a status that tells a failed call.
#include <algorithm>
#include <limits>

#include "kirrow_core/json_rpc/server.hpp"
#include "platform/json.hpp"

namespace kirrow_core::json_rpc {

using namespace platform::json;

namespace {

struct RequestRecord {
  std::optional<std::string> jsonrpc;
  std::string method;
  std::optional<std::string_view> params;  // raw, byte for byte
  std::optional<JsonValue> id;
};

struct ResponseRecord {
  std::optional<std::string> jsonrpc;
  std::optional<std::string> result;  // raw
  std::optional<std::string> error;   // raw
  std::string id;                     // raw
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

// Reads `[v0, v1, v2, v3]`: exactly four elements, each consumed by `element` with its position. Only white
// space may follow the array.
template <class F>
bool read_four(std::string_view text, F&& element) {
  JsonReader r(text);
  r.skip_ws();
  if (r.peek() != '[') return false;
  r.bump();
  for (int i = 0; i < 4; ++i) {
    r.skip_ws();
    if (i > 0) {
      if (r.peek() != ',') return false;
      r.bump();
      r.skip_ws();
    }
    if (r.peek() == ']') return false;
    if (!element(i, r)) return false;
  }
  r.skip_ws();
  if (r.peek() != ']') return false;
  r.bump();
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

// The members of a request record, each read once; shared by the object and the array form.
struct RequestReader {
  RequestRecord rec;
  bool seen_jsonrpc = false, seen_method = false, seen_params = false, seen_id = false;

  static bool once(bool& seen) { return !std::exchange(seen, true); }
  bool jsonrpc(JsonReader& r) {
    if (!once(seen_jsonrpc)) return false;
    auto v = r.read_value();
    if (!v.ok()) return false;
    if (v.value().kind == JsonValue::Kind::String) rec.jsonrpc = v.value().string;
    else if (!v.value().is_null()) return false;
    return true;
  }
  bool method(JsonReader& r) {
    if (!once(seen_method)) return false;
    auto v = r.read_value();
    if (!v.ok() || v.value().kind != JsonValue::Kind::String) return false;
    rec.method = std::move(v.value().string);
    return true;
  }
  bool params(JsonReader& r) {
    if (!once(seen_params)) return false;
    auto raw = raw_value(r);
    if (!raw) return false;
    if (*raw != "null") rec.params = raw;
    return true;
  }
  bool id(JsonReader& r) {
    if (!once(seen_id)) return false;
    auto v = r.read_value();
    if (!v.ok() || nesting(v.value()) > kMaxIdNesting) return false;
    if (!v.value().is_null()) rec.id = std::move(v).value();
    return true;
  }
};

std::optional<RequestRecord> read_request(std::string_view body) {
  RequestReader rd;
  const bool ok = read_object(body, [&](const std::string& key, JsonReader& r) {
    if (key == "jsonrpc") return rd.jsonrpc(r);
    if (key == "method") return rd.method(r);
    if (key == "params") return rd.params(r);
    if (key == "id") return rd.id(r);
    return r.skip_value().ok();
  });
  if (ok && rd.seen_method) return std::move(rd.rec);
  // The positional form: [jsonrpc, method, params, id].
  RequestReader pos;
  const bool positional = read_four(body, [&](int i, JsonReader& r) {
    switch (i) {
      case 0: return pos.jsonrpc(r);
      case 1: return pos.method(r);
      case 2: return pos.params(r);
      default: return pos.id(r);
    }
  });
  if (!positional) return std::nullopt;
  return std::move(pos.rec);
}

struct ResponseReader {
  ResponseRecord rec;
  bool seen_jsonrpc = false, seen_result = false, seen_error = false, seen_id = false;

  static bool once(bool& seen) { return !std::exchange(seen, true); }
  bool jsonrpc(JsonReader& r) {
    if (!once(seen_jsonrpc)) return false;
    auto v = r.read_value();
    if (!v.ok()) return false;
    if (v.value().kind == JsonValue::Kind::String) rec.jsonrpc = v.value().string;
    else if (!v.value().is_null()) return false;
    return true;
  }
  bool raw_member(JsonReader& r, bool& seen, std::optional<std::string>& into) {
    if (!once(seen)) return false;
    auto raw = raw_value(r);
    if (!raw) return false;
    if (*raw != "null") into = std::string(*raw);
    return true;
  }
  bool result(JsonReader& r) { return raw_member(r, seen_result, rec.result); }
  bool error(JsonReader& r) { return raw_member(r, seen_error, rec.error); }
  bool id(JsonReader& r) {
    if (!once(seen_id)) return false;
    auto raw = raw_value(r);
    if (!raw) return false;
    auto v = parse_json(*raw);
    if (!v.ok() || nesting(v.value()) > kMaxIdNesting) return false;
    rec.id = std::string(*raw);
    return true;
  }
};

std::optional<ResponseRecord> read_response(std::string_view body) {
  ResponseReader rd;
  const bool ok = read_object(body, [&](const std::string& key, JsonReader& r) {
    if (key == "jsonrpc") return rd.jsonrpc(r);
    if (key == "result") return rd.result(r);
    if (key == "error") return rd.error(r);
    if (key == "id") return rd.id(r);
    return r.skip_value().ok();
  });
  if (ok && rd.seen_id) return std::move(rd.rec);
  // The positional form: [jsonrpc, result, error, id].
  ResponseReader pos;
  const bool positional = read_four(body, [&](int i, JsonReader& r) {
    switch (i) {
      case 0: return pos.jsonrpc(r);
      case 1: return pos.result(r);
      case 2: return pos.error(r);
      default: return pos.id(r);
    }
  });
  if (!positional) return std::nullopt;
  return std::move(pos.rec);
}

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

}  // namespace

std::optional<std::string> normalised_content_type(std::optional<std::string_view> value) {
  if (!value) return std::string("application/json");
  if (value->size() >= 10 && visible(*value) && value->substr(0, 10) == "text/plain") return std::string("application/json");
  return std::string(*value);
}

UpgradedRequest upgrade_request(std::string_view body) {
  auto rec = read_request(body);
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
  JsonWriter w;
  w.begin_object();
  w.key("jsonrpc");
  w.string("2.0");
  w.key("method");
  w.string(rec->method);
  if (rec->params) {
    w.key("params");
    w.raw(*rec->params);
  }
  if (rec->id) {
    w.key("id");
    w.exact_value(*rec->id);
  }
  w.end_object();
  return UpgradedRequest{dialect, std::move(w).take()};
}

AdaptedResponse adapt_response(std::string_view body, RequestDialect dialect) {
  auto rec = read_response(body);
  if (!rec) return AdaptedResponse{std::nullopt, std::string(body)};
  AdaptedResponse out;
  const bool legacy = dialect == RequestDialect::NoVersion || dialect == RequestDialect::Version1;
  if (legacy && rec->error) {
    if (auto code = error_code_of(*rec->error))
      out.status = *code == -32600 ? 400u : *code == -32601 ? 404u : 500u;
  }
  switch (dialect) {
    case RequestDialect::NoVersion:
    case RequestDialect::Version1:
      rec->jsonrpc = dialect == RequestDialect::Version1 ? std::optional<std::string>("1.0") : std::nullopt;
      if (!rec->result) rec->result = "null";
      if (!rec->error) rec->error = "null";
      break;
    case RequestDialect::Version2:
      if (!rec->error && !rec->result) rec->result = "null";
      break;
    case RequestDialect::Untouched: break;
  }
  JsonWriter w;
  w.begin_object();
  if (rec->jsonrpc) {
    w.key("jsonrpc");
    w.string(*rec->jsonrpc);
  }
  // Raw members keep their bytes; only the framing between them is compacted.
  if (rec->result) {
    w.key("result");
    w.raw(*rec->result);
  }
  if (rec->error) {
    w.key("error");
    w.raw(*rec->error);
  }
  w.key("id");
  w.raw(rec->id);
  w.end_object();
  out.body = std::move(w).take();
  return out;
}

}  // namespace kirrow_core::json_rpc
