/*
 * Turns the raw JSON text of a call's parameters into typed values, guided by the record of names,
 * types and required flags that method_params keeps for a method. decode_params picks the named or
 * the positional walk by the first character. Both walks hand a value to decode_param_value and
 * store it at the parameter's index in the record, so callers read by index whichever form the
 * request used. An optional parameter that is omitted or null leaves its slot untouched. The first
 * failure ends decoding, and no partial values are returned.
 */
#include "norla_rpc/methods/params.hpp"
#include "platform/hex.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <map>

namespace norla_rpc {

namespace {

using Kind = JsonValue::Kind;
using T = ParamType;

// The texts are literals, so the views kept in WrongType and OutOfRange stay valid after this
// returns. The request types and AddNodeCommand would fall to the default, but their branches word
// their errors without it.
std::string_view expected_text(ParamType t) {
  switch (t) {
    case T::String: return "a string";
    case T::U8: return "u8";
    case T::U16: return "u16";
    case T::U32: return "u32";
    case T::I32: return "i32";
    case T::Bool: return "a boolean";
    case T::HexData: return "a hex encoded string";
    case T::PeerSocketAddr: return "socket address";
    default: return "a value";
  }
}

// Gives the same wording as WrongType::message for branches that need only the text, such as a
// boolean where a string is due; a change to one belongs in the other too.
std::string invalid_type(const JsonValue& v, std::string_view expected) {
  return "invalid type: " + describe_unexpected(v) + ", expected " + std::string(expected);
}

// Why a parameter's value is refused before its position is added.
namespace value_error {
// The JSON kind itself is wrong, as with a string where an integer is due; an integer that is
// merely too large or too small becomes OutOfRange.
struct WrongType {
  static constexpr std::string_view kName = "WrongType";
  std::string unexpected;  // how the value looks
  std::string_view expected;
  std::string message() const { return "invalid type: " + unexpected + ", expected " + std::string(expected); }
};
// An integer past the bounds of its parameter's type.
struct OutOfRange {
  static constexpr std::string_view kName = "OutOfRange";
  std::string integer;  // as written in the request
  std::string_view expected;
  // For U8 the value 256 gives "invalid value: integer `256`, expected u8".
  std::string message() const { return "invalid value: integer `" + integer + "`, expected " + std::string(expected); }
};
// Two digits make one byte, so a string such as `abc` leaves a digit without its partner.
struct OddLength {
  static constexpr std::string_view kName = "OddLength";
  std::string message() const { return "Odd number of digits"; }
};
// The first byte of a hex string that is not a hexadecimal digit.
struct InvalidCharacter {
  static constexpr std::string_view kName = "InvalidCharacter";
  unsigned char byte = 0;
  std::size_t position = 0;
  // The byte as every hex decoder of the node shows it.
  std::string message() const {
    return "Invalid character '" + platform::escape_char(byte) + "' at position " + std::to_string(position);
  }
};
}  // namespace value_error

using IntegerError = platform::ErrorKinds<value_error::WrongType, value_error::OutOfRange>;
using HexDataError = platform::ErrorKinds<value_error::OddLength, value_error::InvalidCharacter>;

// Restates the platform's hex error as one of the kinds above, so that the caller needs only
// message(). Any kind other than OddLength is taken to carry a character and its position, so a
// new kind in HexError would need its own branch here.
platform::Result<std::vector<std::uint8_t>, HexDataError> decode_hex(std::string_view s) {
  auto out = platform::hex_decode(s);
  if (out) return std::move(out).value();
  const platform::HexError& e = out.error();
  if (e.kind == platform::HexError::Kind::OddLength) return platform::err(HexDataError(value_error::OddLength{}));
  return platform::err(HexDataError(value_error::InvalidCharacter{e.character, e.position}));
}

// Integer checks shared by the integer types.
platform::Result<ParamValue, IntegerError> integer(const JsonValue& v, ParamType t) {
  // The unsigned types keep lo at 0, so I32 alone admits negative numbers.
  std::int64_t lo = 0;
  std::uint64_t hi = 0;
  switch (t) {
    case T::U8: hi = UINT8_MAX; break;
    case T::U16: hi = UINT16_MAX; break;
    case T::U32: hi = UINT32_MAX; break;
    case T::I32: lo = INT32_MIN; hi = INT32_MAX; break;
    default: break;
  }
  const std::string_view expected = expected_text(t);
  if (v.kind == Kind::UInt) {
    // Compared as unsigned before any cast: for I32, 2147483648 exceeds hi and is refused, while
    // 2147483647 fits.
    if (v.uint > hi) return platform::err(IntegerError(value_error::OutOfRange{std::to_string(v.uint), expected}));
    // I32 is stored as int64 whatever its sign, since opt_i32 in registration.cpp looks for that
    // type alone; a 5 left as uint64 would read as absent.
    if (t == T::I32) return ParamValue(static_cast<std::int64_t>(v.uint));
    return ParamValue(v.uint);
  }
  if (v.kind == Kind::Int) {
    // For U8 a -1 is below lo and is reported as out of range, not as a wrong type.
    if (v.sint < lo) return platform::err(IntegerError(value_error::OutOfRange{std::to_string(v.sint), expected}));
    return ParamValue(v.sint);
  }
  return platform::err(IntegerError(value_error::WrongType{describe_unexpected(v), expected}));
}

}  // namespace

// Accepts `[IPv6]:port` or `IPv4:port` with a literal address and a mandatory port; `localhost:80`
// gives nullopt, as no name is looked up. The stored host loses its brackets but keeps its scope,
// and text keeps the input unchanged.
std::optional<PeerSocketAddr> parse_socket_addr(std::string_view text) {
  PeerSocketAddr out;
  out.text = std::string(text);
  std::string_view host, port;
  if (!text.empty() && text[0] == '[') {
    auto close = text.find(']');
    // A colon must follow the bracket at once: in `[::1]:80` close is 4, host is `::1` and the
    // port starts at 6. The size test comes first so that text[close + 1] stays in range.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    std::string_view addr = host;
    auto pct = host.find('%');
    if (pct != std::string_view::npos) {
      std::string_view scope = host.substr(pct + 1);
      std::uint32_t id;
      auto [p, ec] = std::from_chars(scope.data(), scope.data() + scope.size(), id);
      // The whole scope must be a decimal number that fits 32 bits: `%3` passes, while `%eth0`,
      // `%3x` and an empty scope fail. The number is then dropped, as only its form matters here.
      if (scope.empty() || ec != std::errc() || p != scope.data() + scope.size()) return std::nullopt;
      addr = host.substr(0, pct);
    }
    in6_addr a6;
    // inet_pton takes no scope and needs a terminated string, hence the cut at `%` and the copy.
    if (addr.empty() || inet_pton(AF_INET6, std::string(addr).c_str(), &a6) != 1) return std::nullopt;
    out.ipv6 = true;
  } else {
    // Splitting at the last colon leaves any earlier one in host, where the digit scan refuses it;
    // an IPv6 address without brackets, such as `::1:80`, fails that way.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // Dotted quad with decimal octets and no leading zeros.
    int parts = 0;
    std::size_t i = 0;
    while (true) {
      std::size_t j = i;
      while (j < host.size() && host[j] >= '0' && host[j] <= '9') ++j;
      // An empty octet, as in `1..2.3` or after a final dot, has j equal to i. At most three
      // digits keep octet at 999 or less, so it cannot overflow before the 255 test. A lone `0`
      // passes, `01` does not.
      if (j == i || j - i > 3 || (j - i > 1 && host[i] == '0')) return std::nullopt;
      int octet = 0;
      for (std::size_t k = i; k < j; ++k) octet = octet * 10 + (host[k] - '0');
      if (octet > 255) return std::nullopt;
      ++parts;
      if (j == host.size()) break;
      // The fourth octet must end the host: `1.2.3.4.5` stops here, whereas `1.2.3` leaves the
      // loop with parts at 3 and fails below.
      if (host[j] != '.' || parts == 4) return std::nullopt;
      i = j + 1;
    }
    if (parts != 4) return std::nullopt;
  }
  // Five digits hold p to 99999 at most, so the range test can wait until after the loop. Leading
  // zeros count towards the five: `00080` gives 80 and `000080` is refused.
  if (port.empty() || port.size() > 5) return std::nullopt;
  unsigned p = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    p = p * 10 + static_cast<unsigned>(c - '0');
  }
  if (p > 65535) return std::nullopt;
  out.host = std::string(host);
  out.port = static_cast<std::uint16_t>(p);
  return out;
}

namespace {

// Whether a member name is one of the three names of a parameter, without building them.
bool answers_to(std::string_view param, std::string_view key) {
  // Tries the name as listed, then without its leading underscores, then in camel case:
  // `_allow_high_fees` answers to itself, `allow_high_fees` and `allowHighFees`.
  if (key == param) return true;
  std::string_view bare = param;
  while (!bare.empty() && bare.front() == '_') bare.remove_prefix(1);
  if (key == bare) return true;
  // Lower camel case: drop underscores, upper-case the letter after one (not at the start).
  std::size_t k = 0;
  bool upper = false, started = false;
  for (char c : bare) {
    if (c == '_') {
      upper = started;
      continue;
    }
    // For `num_blocks` the underscore sets upper, so the b after it is wanted as `B` and the key
    // `numBlocks` matches. Characters other than a to z are compared unchanged.
    char want = upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    if (k >= key.size() || key[k] != want) return false;
    ++k;
    upper = false;
    started = true;
  }
  // A key that runs on past the name, such as `heights` for `height`, is no match.
  return k == key.size();
}

}  // namespace

// Reads one value and, on success, leaves r just behind it, which both walks rely on to find the
// next separator. Scalars, the node command and the address requests are first read as a generic
// JsonValue and then checked against type.
platform::Result<ParamValue, ParamsError> decode_param_value(ParamType type, JsonReader& r) {
  using params_error::invalid;
  r.skip_ws();
  // These four request types have readers that work on the text itself and bring their own errors,
  // so they must be handled before read_value below consumes the value.
  if (type == T::GetZaviAddressBalanceRequest) {
    auto q = read_zavi_address_balance_request(r);
    if (!q.ok()) return platform::err(std::move(q).error());
    return ParamValue(std::move(q).value());
  }
  if (type == T::GetZaviStateRequest) {
    auto q = read_zavi_state_request(r);
    if (!q.ok()) return platform::err(std::move(q).error());
    return ParamValue(std::move(q).value());
  }
  if (type == T::GetBlockTemplateParameters) {
    auto q = read_get_block_template_parameters(r);
    if (!q.ok()) return platform::err(std::move(q).error());
    // The reader can succeed without a record; a default one then fills the slot.
    return ParamValue(q.value().value_or(GetBlockTemplateParameters{}));
  }
  if (type == T::SubmitBlockParameters) {
    auto q = read_submit_block_parameters(r);
    if (!q.ok()) return platform::err(std::move(q).error());
    return ParamValue(q.value().value_or(SubmitBlockParameters{}));
  }
  // Taken after the white space, so that an error on an array or object points at its opening
  // bracket.
  const std::size_t start = r.offset();
  auto v = r.read_value();
  if (!v.ok()) return invalid(std::move(v).error());
  const JsonValue& j = v.value();
  // The reader stops before an array or object it refuses by kind, after any other value.
  auto fail = [&](std::string_view msg) -> platform::Result<ParamValue, ParamsError> {
    bool container = j.kind == Kind::Array || j.kind == Kind::Object;
    return invalid(r.located(msg, container ? start : r.offset()));
  };
  switch (type) {
    case T::String:
      if (j.kind != Kind::String) return fail(invalid_type(j, expected_text(type)));
      return ParamValue(j.string);
    case T::U8:
    case T::U16:
    case T::U32:
    case T::I32: {
      auto n = integer(j, type);
      if (!n.ok()) return fail(n.error().message());
      return std::move(n).value();
    }
    case T::Bool:
      if (j.kind != Kind::Bool) return fail(invalid_type(j, expected_text(type)));
      return ParamValue(j.boolean);
    case T::HexData: {
      if (j.kind != Kind::String) return fail(invalid_type(j, expected_text(type)));
      auto bytes = decode_hex(j.string);
      if (!bytes.ok()) return fail(bytes.error().message());
      return ParamValue(HexData{std::move(bytes).value()});
    }
    case T::PeerSocketAddr: {
      if (j.kind != Kind::String) return fail(invalid_type(j, expected_text(type)));
      auto a = parse_socket_addr(j.string);
      if (!a) return fail("invalid socket address syntax");
      return ParamValue(std::move(*a));
    }
    case T::AddNodeCommand: {
      // The command carries no payload, so it may come as `"add"` or as `{"add":null}`. An object
      // with no member or with several falls through to the error below.
      if (j.kind == Kind::String) {
        if (j.string != "add") return fail(unknown_variant(j.string, {"add"}));
        return ParamValue(AddNodeCommand::Add);
      }
      if (j.kind == Kind::Object && j.object.size() == 1) {
        const auto& [k, val] = j.object[0];
        if (k != "add") return invalid(r.located(unknown_variant(k, {"add"}), r.offset()));
        if (!val.is_null()) return invalid(r.located(invalid_type(val, "unit"), r.offset()));
        return ParamValue(AddNodeCommand::Add);
      }
      return invalid(r.located("expected value", start + 1));
    }
    case T::GetAddressBalanceRequest: {
      auto q = get_address_balance_request_from(j);
      // The check runs on the parsed value, when r has already moved past it, so the error is
      // raised from that later position.
      if (!q.ok()) return invalid(r.error(q.error().message()));
      return ParamValue(std::move(q).value());
    }
    case T::GetAddressTxIdsRequest: {
      auto q = get_address_tx_ids_request_from(j);
      if (!q.ok()) return invalid(r.error(q.error().message()));
      return ParamValue(std::move(q).value());
    }
    case T::GetAddressUtxosRequest: {
      auto q = get_address_utxos_request_from(j);
      if (!q.ok()) return invalid(r.error(q.error().message()));
      return ParamValue(std::move(q).value());
    }
    case T::GetZaviAddressBalanceRequest:
    case T::GetZaviStateRequest:
    case T::GetBlockTemplateParameters:
    case T::SubmitBlockParameters:
      break;  // read above
  }
  return fail("expected value");
}

namespace {

// Walks the array and the record side by side, so a parameter is known by its place alone. For
// getblock, `["x"]` fills slot 0 and leaves verbosity unset, while `[]` fails with NoMoreParams
// because hash_or_height is required.
platform::Result<DecodedParams, ParamsError> decode_positional(std::span<const ParamSpec> record,
                                                               std::optional<std::string_view> params) {
  using params_error::invalid;
  DecodedParams out;
  // The slots exist from the start, so a skipped optional parameter does not shift the indexes of
  // later ones.
  out.values.resize(record.size());
  std::string_view rest = params.value_or("");
  // "[]", with or without white space inside, is an empty array.
  if (rest.size() >= 2 && rest.front() == '[' && rest.back() == ']' &&
      rest.substr(1, rest.size() - 2).find_first_not_of(" \t\n\r") == std::string_view::npos)
    rest = {};
  for (std::size_t i = 0; i < record.size(); ++i) {
    const ParamSpec& p = record[i];
    // Absent params and a closed array meet here. rest then stays empty, so the remaining entries
    // are judged by their required flag alone.
    if (rest.empty() || rest.front() == ']') {
      rest = {};
      if (p.required) return platform::err(ParamsError(params_error::NoMoreParams{}));
      continue;
    }
    if (rest.front() != '[' && rest.front() != ',')
      return platform::err(ParamsError(params_error::UnexpectedToken{std::string(rest)}));
    // For `[5,true]` the loop drops `[`, reads 5, keeps `,true]`, drops the comma, reads true and
    // keeps `]`.
    rest.remove_prefix(1);
    JsonReader r(rest);
    r.skip_ws();
    // In JSON only `null` starts with n, so one peek tells it from a value. A null for a required
    // parameter goes to the check of its type instead.
    if (!p.required && r.peek() == 'n') {
      auto v = r.read_value();
      if (!v.ok()) return invalid(std::move(v).error());
      if (!v.value().is_null()) return invalid(r.error("expected value"));
    } else {
      auto v = decode_param_value(p.type, r);
      if (!v.ok()) return platform::err(std::move(v).error());
      out.values[i] = std::move(v).value();
    }
    r.skip_ws();
    // The offset counts from the start of this rest, as r was made for it, so the cut leaves the
    // next separator at the front.
    rest = rest.substr(r.offset());
  }
  return out;
}

// Takes members in any order and matches them by answers_to. The text must begin with `{`, which
// decode_params has checked, as the first character is dropped here without a look.
platform::Result<DecodedParams, ParamsError> decode_named(std::span<const ParamSpec> record, std::string_view text) {
  using params_error::invalid;
  DecodedParams out;
  out.values.resize(record.size());
  // Kept apart from the values, because a null optional member counts as given although its slot
  // stays unset.
  std::vector<bool> seen(record.size(), false);

  JsonReader r(text);
  r.skip_ws();
  r.bump();  // "{"
  r.skip_ws();
  // Only chooses the wording when the text ends early: after `{` the object is unfinished, after
  // `{"a":1,` a value is.
  bool first = true;
  while (true) {
    r.skip_ws();
    if (r.peek() == '}') {  // only before the first member: a "}" after a comma is caught below
      r.bump();
      break;
    }
    if (r.peek() == -1) return invalid(r.peek_error(first ? "EOF while parsing an object" : "EOF while parsing a value"));
    if (r.peek() != '"') return invalid(r.peek_error("key must be a string"));
    auto key = r.read_string();
    if (!key.ok()) return invalid(std::move(key).error());
    std::optional<std::size_t> which;
    for (std::size_t i = 0; i < record.size() && !which; ++i)
      if (answers_to(record[i].name, key.value())) which = i;
    // The spellings of one parameter share an index, so `num_blocks` followed by `numBlocks` is a
    // duplicate, reported under the listed name before its value is read.
    if (which && seen[*which]) return invalid(r.error("duplicate field `" + std::string(record[*which].name) + "`"));
    r.skip_ws();
    if (r.peek() == -1) return invalid(r.peek_error("EOF while parsing an object"));
    if (r.peek() != ':') return invalid(r.peek_error("expected `:`"));
    r.bump();
    if (!which) {
      // An unknown member is ignored, but its value must still be read through to reach the next
      // separator.
      if (auto skipped = r.skip_value(); !skipped.ok()) return invalid(std::move(skipped).error());
    } else {
      const ParamSpec& p = record[*which];
      seen[*which] = true;
      r.skip_ws();
      if (!p.required && r.peek() == 'n') {
        auto v = r.read_value();
        if (!v.ok()) return invalid(std::move(v).error());
        if (!v.value().is_null()) return invalid(r.error("expected value"));
      } else {
        auto v = decode_param_value(p.type, r);
        if (!v.ok()) return platform::err(std::move(v).error());
        out.values[*which] = std::move(v).value();
      }
    }
    r.skip_ws();
    if (r.peek() == ',') {
      r.bump();
      first = false;
      r.skip_ws();
      // Caught here, since at the top of the loop this `}` would pass as the end of the object.
      if (r.peek() == '}') return invalid(r.peek_error("trailing comma"));
      continue;
    }
    if (r.peek() == '}') {
      r.bump();
      break;
    }
    if (r.peek() == -1) return invalid(r.peek_error("EOF while parsing an object"));
    return invalid(r.peek_error("expected `,` or `}`"));
  }
  // Runs in record order, so the first listed parameter that is missing gets named, and before
  // expect_end, so a missing field is reported ahead of trailing text.
  for (std::size_t i = 0; i < record.size(); ++i)
    if (record[i].required && !seen[i])
      return invalid(r.error("missing field `" + std::string(record[i].name) + "`"));
  if (auto s = r.expect_end(); !s.ok()) return invalid(std::move(s).error());
  return out;
}

}  // namespace

// Only a `{` as the very first character selects the named form. Absent or empty params go to the
// positional walk, which decides by the required flags whether they will do.
platform::Result<DecodedParams, ParamsError> decode_params(std::span<const ParamSpec> record,
                                                           std::optional<std::string_view> params) {
  if (params && !params->empty() && params->front() == '{') return decode_named(record, *params);
  return decode_positional(record, params);
}

// The order of entries is a contract with register_rpc_methods, whose lambdas read values by index
// and by the C++ type that belongs to the ParamType. The table is static, so the pointer may be
// kept, as async_callback does. nullptr means that no record exists, and the params are then
// passed over unread.
const std::vector<ParamSpec>* method_params(std::string_view method) {
  using V = std::vector<ParamSpec>;
  static const V hash_or_height_block{{"hash_or_height", T::String, true}, {"verbosity", T::U8, false}};
  static const V hash_or_height_header{{"hash_or_height", T::String, true}, {"verbose", T::Bool, false}};
  static const V hash_or_height{{"hash_or_height", T::String, true}};
  static const V address{{"address", T::String, true}};
  static const V block_hash{{"block_hash", T::String, true}};
  // Both numbers are signed, so -1 decodes for either; getnetworksolps and getnetworkhashps share
  // this record.
  static const V sol_ps{{"num_blocks", T::I32, false}, {"height", T::I32, false}};
  static const std::map<std::string_view, V, std::less<>> table = {
      {"getaddressbalance", {{"address_strings", T::GetAddressBalanceRequest, true}}},
      {"getpbtcaddressbalance", {{"request", T::GetZaviAddressBalanceRequest, true}}},
      {"getpbtcstate", {{"request", T::GetZaviStateRequest, true}}},
      {"sendrawtransaction", {{"raw_transaction_hex", T::String, true}, {"_allow_high_fees", T::Bool, false}}},
      {"getblock", hash_or_height_block},
      {"getblockheader", hash_or_height_header},
      {"reconsiderblock", block_hash},
      {"generate", {{"num_blocks", T::U32, true}}},
      {"generatetoaddress", {{"num_blocks", T::U32, true}, {"address", T::String, true}}},
      {"addnode", {{"addr", T::PeerSocketAddr, true}, {"command", T::AddNodeCommand, true}}},
      {"gettxout", {{"txid", T::String, true}, {"n", T::U32, true}, {"include_mempool", T::Bool, false}}},
      {"getrawmempool", {{"verbose", T::Bool, false}}},
      {"z_gettreestate", hash_or_height},
      {"z_getsubtreesbyindex", {{"pool", T::String, true}, {"start_index", T::U16, true}, {"limit", T::U16, false}}},
      {"getrawtransaction", {{"txid", T::String, true}, {"verbose", T::U8, false}, {"block_hash", T::String, false}}},
      {"getaddresstxids", {{"request", T::GetAddressTxIdsRequest, true}}},
      {"getaddresswalletsummary", address},
      {"getaddressutxos", {{"request", T::GetAddressUtxosRequest, true}}},
      {"getblockhash", {{"index", T::I32, true}}},
      {"getblocktemplate", {{"parameters", T::GetBlockTemplateParameters, false}}},
      {"submitblock", {{"hex_data", T::HexData, true}, {"_parameters", T::SubmitBlockParameters, false}}},
      {"getnetworksolps", sol_ps},
      {"getnetworkhashps", sol_ps},
      {"validateaddress", address},
      {"z_validateaddress", address},
      {"z_converttex", address},
      {"getblocksubsidy", {{"height", T::U32, false}}},
      {"z_listunifiedreceivers", address},
      {"invalidateblock", block_hash},
  };
  auto it = table.find(method);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace norla_rpc
