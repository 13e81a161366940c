/*
 * Lets callers using JSON-RPC 1.0, or naming no version, talk to a framework that speaks 2.0, and
 * holds the HTTP header checks and fixed answers that go with it. A request body is either
 * recognised as a simple 2.0 call that can go on as it is, or parsed and written afresh as 2.0.
 * Either way its dialect is reported, and the caller has to hand that dialect back with the
 * response, since it decides which envelope the answer is rewritten into. A body that cannot be
 * rewritten is passed on unchanged, in both directions. No state is kept between calls.
 */
#include "platform/jsonrpc/http_compat.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/base64.hpp"
#include "platform/json.hpp"
#include "platform/jsonrpc/cookie.hpp"
#include "platform/secure.hpp"
#include "platform/sha256.hpp"
#include "platform/utf8.hpp"
#include "platform/wipe.hpp"
#include "raw_request.hpp"

namespace platform::jsonrpc {

using namespace platform::json;

// ---- authorisation ----

CredentialsDigest credentials_digest(std::string_view user, std::string_view password) {
  // Hashes user, colon and password as one run of bytes, the same bytes that Basic credentials
  // decode to. check_authorization can therefore hash the decoded value whole, without splitting
  // it.
  platform::Sha256 h;
  h.update({reinterpret_cast<const std::uint8_t*>(user.data()), user.size()});
  const std::uint8_t colon = ':';
  h.update({&colon, 1});
  h.update({reinterpret_cast<const std::uint8_t*>(password.data()), password.size()});
  const auto d = h.finalize();
  CredentialsDigest out{};
  std::copy(d.begin(), d.end(), out.begin());
  return out;
}

RpcAuth RpcAuth::cookie_secret(SecretString secret) {
  RpcAuth a;
  a.kind_ = Kind::CookieSecret;
  a.secret_ = std::move(secret);
  return a;
}

RpcAuth RpcAuth::static_digest(const CredentialsDigest& digest) {
  RpcAuth a;
  a.kind_ = Kind::StaticDigest;
  a.digest_ = digest;
  return a;
}

// The digest is overwritten whichever kind this is; for the other kinds that costs nothing that
// matters.
RpcAuth::~RpcAuth() {
  platform::secure_wipe(digest_.data(), digest_.size());
}

// Accepts tab and the printable ASCII range from space (32) to tilde (126). Line breaks and bytes
// from 128 up fail, and an empty value passes.
bool is_visible_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 32 && c <= 126);
  });
}

namespace {

// Folds only A to Z, independent of the locale. The size check comes first because the loop
// indexes both texts by the length of one.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// Finds the encoded credentials in the header value, decodes them and compares them with what the
// auth object holds. The static digest wants the scheme "basic" in any letter case and compares
// hashes; the cookie secret takes the second word of the value and compares the part after the
// colon.
bool check_authorization(const RpcAuth& auth, std::string_view value) {
  if (auth.kind() == RpcAuth::Kind::Disabled) return true;
  if (!is_visible_header_value(value)) return false;
  std::string_view encoded;
  if (auth.kind() == RpcAuth::Kind::StaticDigest) {
    const auto space = value.find(' ');
    if (space == std::string_view::npos) return false;
    if (!ascii_iequal(value.substr(0, space), "basic")) return false;
    encoded = value.substr(space + 1);
    while (!encoded.empty() && encoded.front() == ' ') encoded.remove_prefix(1);
  } else {
    // Scheme word, then the credentials; the value holds no white space other than space and tab.
    auto is_ws = [](char c) { return c == ' ' || c == '\t'; };
    // Counts words until the second one is found. For "Basic  dTpw" the first round ends with
    // token 1 and the second sets encoded to "dTpw".
    std::size_t i = 0, token = 0;
    while (i < value.size()) {
      while (i < value.size() && is_ws(value[i])) ++i;
      const std::size_t start = i;
      while (i < value.size() && !is_ws(value[i])) ++i;
      // Only trailing white space was left, so there is no further word.
      if (i == start) break;
      if (++token == 2) {
        encoded = value.substr(start, i - start);
        break;
      }
    }
    if (token < 2) return false;
  }
  auto raw = platform::base64_decode(encoded);
  if (!raw) return false;
  // The decoded bytes hold a password, so they are wiped on each return from here on.
  const platform::WipeOnExit wipe(*raw);
  if (auth.kind() == RpcAuth::Kind::StaticDigest) {
    CredentialsDigest got{};
    const auto d = platform::sha256(*raw);
    std::copy(d.begin(), d.end(), got.begin());
    // Compares in constant time, so the duration does not tell how many leading bytes matched.
    return platform::ct_equal(got.data(), auth.digest().data(), got.size());
  }
  const std::string_view text(reinterpret_cast<const char*>(raw->data()), raw->size());
  if (!platform::is_valid_utf8(text)) return false;
  // Splits at the first colon, so a secret may contain colons itself: "u:a:b" gives "a:b".
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  return auth.secret().ct_equal(text.substr(colon + 1));
}

// ---- content type ----

std::optional<std::string> fixed_content_type(std::optional<std::string_view> value) {
  // An empty result means that the header stays as it is. A missing type and any value starting
  // with "text/plain", such as "text/plain; charset=utf-8", are replaced so that the JSON check
  // accepts them.
  if (!value) return std::string("application/json");
  if (is_visible_header_value(*value) && value->starts_with("text/plain")) return std::string("application/json");
  return std::nullopt;
}

bool is_json_content_type(std::string_view value) {
  if (!is_visible_header_value(value)) return false;
  static constexpr std::string_view kAccepted[] = {
      "application/json",
      "application/json-rpc",
      "application/json;charset=utf-8",
      "application/json; charset=utf-8",
      "application/json-rpc;charset=utf-8",
      "application/json-rpc; charset=utf-8",
  };
  // The whole value is compared, not parsed, so a spacing or parameter that is not listed is
  // refused even if it means the same.
  return std::any_of(std::begin(kAccepted), std::end(kAccepted), [&](std::string_view a) { return ascii_iequal(a, value); });
}

const char* dialect_name(JsonRpcDialect d) {
  switch (d) {
    case JsonRpcDialect::NoVersion: return "NoVersion";
    case JsonRpcDialect::V1: return "V1";
    case JsonRpcDialect::V2: return "V2";
    case JsonRpcDialect::Untouched: return "Untouched";
  }
  return "";
}

// ---- request dialects ----

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct RawMember {
  std::string name;
  // A view into the scanned body, which must outlive the member.
  std::string_view raw;  // the value's text, without surrounding white space
};

// Reads one object (and nothing but white space after it), keeping every member's raw text.
std::optional<std::vector<RawMember>> scan_object(std::string_view body) {
  // Repeated names are kept in the order they appear; what a repeat means is left to the caller.
  JsonReader r(body);
  r.skip_ws();
  if (r.peek() != '{') return std::nullopt;
  r.bump();
  std::vector<RawMember> out;
  r.skip_ws();
  if (r.peek() == '}') {
    r.bump();
  } else {
    for (;;) {
      // A comma leads back here, where a name must follow, so a trailing comma is refused.
      r.skip_ws();
      if (r.peek() != '"') return std::nullopt;
      auto key = r.read_string();
      if (!key.ok()) return std::nullopt;
      r.skip_ws();
      if (r.peek() != ':') return std::nullopt;
      r.bump();
      r.skip_ws();
      const std::size_t begin = r.offset();
      if (!r.skip_value().ok()) return std::nullopt;
      out.push_back({std::move(key).value(), body.substr(begin, r.offset() - begin)});
      r.skip_ws();
      if (r.peek() == ',') {
        r.bump();
        continue;
      }
      if (r.peek() != '}') return std::nullopt;
      r.bump();
      break;
    }
  }
  // Text after the closing brace makes the whole scan fail.
  if (!r.expect_end().ok()) return std::nullopt;
  return out;
}

// The four request members; false when one of them appears twice.
struct RequestMembers {
  const RawMember* jsonrpc = nullptr;
  const RawMember* method = nullptr;
  const RawMember* params = nullptr;
  const RawMember* id = nullptr;
};

// Stores pointers into the vector, which must therefore stay alive and unchanged while they are
// used. Members with other names are passed over.
bool pick_members(const std::vector<RawMember>& members, RequestMembers& out) {
  for (const auto& m : members) {
    const RawMember** slot = m.name == "jsonrpc" ? &out.jsonrpc
                             : m.name == "method" ? &out.method
                             : m.name == "params" ? &out.params
                             : m.name == "id"     ? &out.id
                                                  : nullptr;
    if (slot == nullptr) continue;
    if (*slot != nullptr) return false;
    *slot = &m;
  }
  return true;
}

// A string literal without any backslash (so its text is its value).
bool plain_string(std::string_view raw) {
  // The length check keeps a lone quote from counting as both the opening and the closing one.
  return raw.size() >= 2 && raw.front() == '"' && raw.back() == '"' &&
         raw.substr(1, raw.size() - 2).find_first_of("\\\"") == std::string_view::npos;
}

bool digits_only(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// from_chars reports overflow, so 18446744073709551615 fits and 18446744073709551616 does not.
bool fits_u64(std::string_view digits) {
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  return ec == std::errc() && p == digits.data() + digits.size();
}

// Accepts just the integers with a single spelling: no leading zero, no fraction or exponent, and
// within the signed 64-bit range if negative or the unsigned one if not.
bool simple_integer(std::string_view s) {
  if (s.starts_with('-')) {
    const auto digits = s.substr(1);
    if (!digits_only(digits)) return false;
    if (digits.size() > 1 && digits.front() == '0') return false;
    if (digits == "0") return false;  // "-0" is not an integer the fast way keeps
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size();
  }
  if (!digits_only(s)) return false;
  if (s.size() > 1 && s.front() == '0') return false;
  return fits_u64(s);
}

// Compact JSON with object members sorted by name (the last of a repeated name wins).
void write_canonical(JsonWriter& w, const JsonValue& v) {
  switch (v.kind) {
    case JsonValue::Kind::Array:
      w.begin_array();
      for (const auto& e : v.array) write_canonical(w, e);
      w.end_array();
      return;
    case JsonValue::Kind::Object: {
      std::vector<const std::pair<std::string, JsonValue>*> members;
      members.reserve(v.object.size());
      for (const auto& m : v.object) members.push_back(&m);
      // The sort must be stable: repeated names end up side by side in their source order, and the
      // check below then drops all but the last. {"b":2,"a":1,"a":3} is written as {"a":3,"b":2}.
      std::stable_sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
      w.begin_object();
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i + 1 < members.size() && members[i + 1]->first == members[i]->first) continue;
        w.key(members[i]->first);
        write_canonical(w, members[i]->second);
      }
      w.end_object();
      return;
    }
    default:
      w.value(v);
  }
}

std::optional<std::string> canonical(std::string_view raw) {
  auto v = parse_json(raw);
  if (!v.ok()) return std::nullopt;
  JsonWriter w;
  write_canonical(w, v.value());
  return std::move(w).take();
}

}  // namespace

// Accepts a flat array of plain strings, simple integers, true, false and null, with no white
// space between them. False does not mean invalid JSON, only that the request has to take the
// longer way through a parser. For ["a",1] the string ends at 3, the comma moves i to 4, and the
// number ends at 5, the size of the inner text.
bool is_simple_params_array(std::string_view raw) {
  if (raw.size() < 2 || raw.front() != '[' || raw.back() != ']') return false;
  std::string_view inner = raw.substr(1, raw.size() - 2);
  if (inner.empty()) return true;
  std::size_t i = 0;
  for (;;) {
    std::size_t end;
    if (inner[i] == '"') {
      const auto close = inner.find('"', i + 1);
      if (close == std::string_view::npos) return false;
      // With a backslash before it, the quote just found might not be the closing one, so such
      // strings are left to the parser.
      if (inner.substr(i + 1, close - i - 1).find('\\') != std::string_view::npos) return false;
      end = close + 1;
      // Control characters inside a string are not valid JSON text.
      for (std::size_t k = i + 1; k < close; ++k)
        if (static_cast<unsigned char>(inner[k]) < 0x20) return false;
    } else {
      end = inner.find(',', i);
      if (end == std::string_view::npos) end = inner.size();
      const auto element = inner.substr(i, end - i);
      if (element != "true" && element != "false" && element != "null" && !simple_integer(element)) return false;
    }
    if (end == inner.size()) return true;
    // Refuses a trailing comma, which also keeps inner[i] in range in the next round.
    if (inner[end] != ',' || end + 1 == inner.size()) return false;
    i = end + 1;
  }
}

namespace {

// Decides whether the framework can read the body just as it came. The tests are narrow on
// purpose: a null or negative id, an escaped string or a nested parameter is valid, but goes
// through the rewrite.
bool forwardable_members(const std::vector<RawMember>& members, std::string_view body) {
  RequestMembers m;
  if (!pick_members(members, m)) return false;
  if (m.jsonrpc == nullptr || m.jsonrpc->raw != "\"2.0\"") return false;
  if (m.method == nullptr || !plain_string(m.method->raw)) return false;
  if (m.id != nullptr && !plain_string(m.id->raw) && !(digits_only(m.id->raw) && fits_u64(m.id->raw))) return false;
  if (m.params != nullptr && !is_simple_params_array(m.params->raw)) return false;
  // Strings must also be valid UTF-8 for the framework to read them as they are.
  return platform::is_valid_utf8(body);
}

// Writes a request value compactly with object members by name (the reader keeps objects sorted and a
// repeated name's last value). Nesting past the JSON reader's depth limit, or a number that is not finite,
// makes the request unreadable: false, and the writer is discarded.
bool write_request_value(JsonWriter& w, const nlohmann::json& v, int depth) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null: w.null(); return true;
    case T::boolean: w.boolean(v.get<bool>()); return true;
    case T::number_unsigned: w.uint(v.get<std::uint64_t>()); return true;
    case T::number_integer: {
      const auto n = v.get<std::int64_t>();
      if (n >= 0) w.uint(static_cast<std::uint64_t>(n));  // "-0"
      else w.sint(n);
      return true;
    }
    case T::number_float: {
      const double d = v.get<double>();
      if (!std::isfinite(d)) return false;
      w.real(d);
      return true;
    }
    case T::string: w.string(v.get_ref<const std::string&>()); return true;
    case T::array:
      // depth counts the containers already open around this value. The caller starts at 1 for the
      // request object, so a params array is level 2.
      if (depth + 1 > JsonReader::kMaxDepth) return false;
      w.begin_array();
      for (const auto& e : v)
        if (!write_request_value(w, e, depth + 1)) return false;
      w.end_array();
      return true;
    case T::object:
      if (depth + 1 > JsonReader::kMaxDepth) return false;
      w.begin_object();
      for (const auto& [k, e] : v.items()) {
        w.key(k);
        if (!write_request_value(w, e, depth + 1)) return false;
      }
      w.end_object();
      return true;
    // Reached for kinds that have no JSON text, such as binary values.
    default: return false;
  }
}

// A 2.0 request may leave out its id, but one that is a boolean, array or object makes it
// Untouched. The older dialects need both params and id, and other version strings are not
// handled.
JsonRpcDialect request_dialect(const detail::JsonRpcRequest& req) {
  if (req.jsonrpc == "2.0") {
    const bool id_ok = !req.id || req.id->is_null() || req.id->is_number() || req.id->is_string();
    return id_ok ? JsonRpcDialect::V2 : JsonRpcDialect::Untouched;
  }
  const bool complete = req.params.has_value() && req.id.has_value();
  if (req.jsonrpc == "1.0") return complete ? JsonRpcDialect::V1 : JsonRpcDialect::Untouched;
  if (!req.jsonrpc) return complete ? JsonRpcDialect::NoVersion : JsonRpcDialect::Untouched;
  return JsonRpcDialect::Untouched;
}

}  // namespace

bool is_forwardable_v2_request(std::string_view body) {
  // White space before the brace is enough to send the body through the rewrite instead.
  if (body.empty() || body.front() != '{') return false;
  auto members = scan_object(body);
  return members && forwardable_members(*members, body);
}

// A result without a body means that the received bytes go on as they are. The dialect is still V2
// for a simple 2.0 request, and Untouched for one that could not be read or written.
RewrittenRequest rewrite_request_body(std::string_view body) {
  const RewrittenRequest untouched{JsonRpcDialect::Untouched, std::nullopt};
  if (is_forwardable_v2_request(body)) return {JsonRpcDialect::V2, std::nullopt};
  // Everything else is read as one request record (object or positional array); a body that does
  // not read as one goes on unchanged and the framework answers it.
  auto req = detail::parse_json_rpc_request(body);
  if (!req.ok()) return untouched;
  const JsonRpcDialect dialect = request_dialect(req.value());
  if (dialect == JsonRpcDialect::Untouched) return untouched;

  JsonWriter w;
  w.begin_object();
  w.key("jsonrpc");
  w.string("2.0");
  w.key("method");
  w.string(req.value().method);
  const std::pair<const char*, const std::optional<nlohmann::json>*> members[] = {{"params", &req.value().params},
                                                                                 {"id", &req.value().id}};
  for (const auto& [name, member] : members) {
    // An absent member stays absent, so a 2.0 notification does not gain an id on the way.
    if (!member->has_value()) continue;
    w.key(name);
    // The half-written text in w is dropped here, and the body goes on unchanged.
    if (!write_request_value(w, **member, 1)) return untouched;
  }
  w.end_object();
  return {dialect, std::move(w).take()};
}

// ---- response rewriting ----

namespace {

// fast_rewrite matches this prefix byte for byte; another member order or spacing sends the
// response to slow_rewrite.
constexpr std::string_view kV2Prefix = R"({"jsonrpc":"2.0","id":)";
constexpr std::string_view kV1Prefix = R"({"jsonrpc":"1.0","id":)";
constexpr std::string_view kNoVersionPrefix = R"({"id":)";

// Writes both result and error, with null for the one that is missing, as the older dialects
// expect. For V1 with id 1 and result 5 that is {"jsonrpc":"1.0","id":1,"result":5,"error":null}.
std::string assemble(JsonRpcDialect dialect, std::string_view id, std::optional<std::string_view> result,
                     std::optional<std::string_view> error) {
  const std::string_view prefix = dialect == JsonRpcDialect::V1 ? kV1Prefix : kNoVersionPrefix;
  std::string out;
  // The 4s stand for "null". The 20 is the fixed text: 10 for the result key with its punctuation,
  // 9 for the error key and 1 for the closing brace.
  out.reserve(prefix.size() + id.size() + (result ? result->size() : 4) + (error ? error->size() : 4) + 20);
  out += prefix;
  out += id;
  out += R"(,"result":)";
  out += result ? *result : "null";
  out += R"(,"error":)";
  out += error ? *error : "null";
  out += '}';
  return out;
}

bool valid_json(std::string_view text) {
  JsonReader r(text);
  return r.skip_value().ok() && r.expect_end().ok();
}

// Cuts the response by position instead of scanning its members, and gives up with no value as
// soon as the layout differs. From {"jsonrpc":"2.0","id":7,"result":true} the rest is
// 7,"result":true, so the id ends at 1 and the value is true.
std::optional<std::string> fast_rewrite(std::string_view body, JsonRpcDialect dialect) {
  if (!body.starts_with(kV2Prefix) || !body.ends_with('}')) return std::nullopt;
  const std::string_view rest = body.substr(kV2Prefix.size(), body.size() - kV2Prefix.size() - 1);
  std::size_t id_end;
  if (!rest.empty() && rest.front() == '"') {
    std::size_t i = 1;
    while (i < rest.size() && rest[i] != '"') i += rest[i] == '\\' ? 2 : 1;
    // A backslash advances by two, so i can land past the end as well as on it.
    if (i >= rest.size()) return std::nullopt;
    id_end = i + 1;
  } else {
    // An id that itself contains a comma is cut too short here; canonical() then fails to parse
    // it, and the slower way takes over.
    id_end = rest.find(',');
    if (id_end == std::string_view::npos) return std::nullopt;
  }
  auto id = canonical(rest.substr(0, id_end));
  if (!id) return std::nullopt;
  const std::string_view after = rest.substr(id_end);
  constexpr std::string_view kResult = R"(,"result":)";
  constexpr std::string_view kError = R"(,"error":)";
  if (after.starts_with(kResult)) {
    const std::string_view value = after.substr(kResult.size());
    // Checking the value as one complete JSON text also rules out a further member behind it:
    // 5,"x":1 does not end after the 5.
    if (value.empty() || is_ws(value.front()) || is_ws(value.back()) || !valid_json(value)) return std::nullopt;
    // The result is copied as it stands, members in their given order, while id and error are
    // written in canonical form.
    return assemble(dialect, *id, value, std::nullopt);
  }
  if (after.starts_with(kError)) {
    auto error = canonical(after.substr(kError.size()));
    if (!error) return std::nullopt;
    return assemble(dialect, *id, std::nullopt, *error);
  }
  return std::nullopt;
}

// Accepts the members in any order and with any spacing, and ignores unknown names. A repeated
// member or a missing id gives no value, so the response is then passed on unchanged.
std::optional<std::string> slow_rewrite(std::string_view body, JsonRpcDialect dialect) {
  auto members = scan_object(body);
  if (!members) return std::nullopt;
  const RawMember *jsonrpc = nullptr, *id = nullptr, *result = nullptr, *error = nullptr;
  for (const auto& m : *members) {
    const RawMember** slot = m.name == "jsonrpc" ? &jsonrpc
                             : m.name == "id"    ? &id
                             : m.name == "result" ? &result
                             : m.name == "error"  ? &error
                                                  : nullptr;
    if (slot == nullptr) continue;
    if (*slot != nullptr) return std::nullopt;
    *slot = &m;
  }
  if (id == nullptr) return std::nullopt;
  // The version may be missing, null or a string; its text is not compared, since the new envelope
  // replaces it.
  if (jsonrpc != nullptr && jsonrpc->raw != "null" && jsonrpc->raw.front() != '"') return std::nullopt;
  auto id_text = canonical(id->raw);
  if (!id_text) return std::nullopt;
  std::optional<std::string_view> result_text;
  // A null result is treated like a missing one, and assemble writes null for both.
  if (result != nullptr && result->raw != "null") result_text = result->raw;
  std::optional<std::string> error_text;
  if (error != nullptr && error->raw != "null") {
    error_text = canonical(error->raw);
    if (!error_text) return std::nullopt;
  }
  return assemble(dialect, *id_text, result_text,
                  error_text ? std::optional<std::string_view>(*error_text) : std::nullopt);
}

}  // namespace

// Only the two older dialects need a new envelope. The cheap way is tried first, then the full
// scan, and a body that neither can read is returned as a copy.
std::string rewrite_response_body(std::string_view body, JsonRpcDialect dialect) {
  if (dialect != JsonRpcDialect::V1 && dialect != JsonRpcDialect::NoVersion) return std::string(body);
  if (auto fast = fast_rewrite(body, dialect)) return std::move(*fast);
  if (auto slow = slow_rewrite(body, dialect)) return std::move(*slow);
  return std::string(body);
}

// ---- fixed answers ----

HttpAnswer unauthorized_answer() {
  HttpAnswer a;
  a.status = 401;
  a.content_type = "application/json";
  a.body = R"({"error":{"code":401,"message":"unauthenticated method"},"id":null,"jsonrpc":"2.0"})";
  // A 401 answer has to carry a challenge that tells the client which scheme to use.
  a.headers.emplace_back("www-authenticate", "Basic realm=\"jsonrpc\"");
  return a;
}

HttpAnswer too_many_connections_answer() {
  // Retry-After tells the client how long to hold off before the next try.
  return HttpAnswer{429, "text/plain", "Too many connections. Please try again later.",
                    {{"Retry-After", kRetryAfterSecs}}, true};
}

HttpAnswer overloaded_answer() {
  return HttpAnswer{503, "text/plain", "The server is busy. Please try again later.\n",
                    {{"Retry-After", kRetryAfterSecs}}, true};
}

HttpAnswer body_too_large_answer() {
  return HttpAnswer{413, "text/plain", "request body too large\n", {}, true};
}

HttpAnswer bad_http_request_answer() { return HttpAnswer{400, "text/plain", "malformed HTTP request\n", {}, true}; }

// A 204 answer has no body, so the content type is empty as well.
HttpAnswer no_content_answer() { return HttpAnswer{204, "", "", {}, false}; }

// No value means that the request may go on. The header is compared as a whole, so a list such as
// "gzip, identity" is refused too.
std::optional<HttpAnswer> content_coding_refusal(std::optional<std::string_view> content_encoding) {
  if (!content_encoding) return std::nullopt;
  std::string_view coding = *content_encoding;
  while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) coding.remove_prefix(1);
  while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
  // A header that is empty or all white space counts as no coding.
  if (coding.empty() || ascii_iequal(coding, "identity")) return std::nullopt;
  // Only visible bytes of the header go back into the answer.
  const std::string shown = is_visible_header_value(coding) ? std::string(coding) : std::string("(unreadable)");
  HttpAnswer a{415, "text/plain",
               "Content-Encoding " + shown + " is not supported: send the request body without a content coding\n",
               {}, false};
  // Names the one coding that is accepted, so a client can repeat the request without compression.
  a.headers.emplace_back("Accept-Encoding", "identity");
  return a;
}

}  // namespace platform::jsonrpc
