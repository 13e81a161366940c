/*
 * Converts the dravod_compat section between TOML and Config. read_dravod_compat works from a
 * table that ties each key to a member and a reader, and write_dravod_compat puts the same keys
 * back. The two list settings may be TOML arrays or strings holding a JSON array; the second form
 * goes through a small JSON reader that tracks line and column for its errors. Both forms pass
 * each item through the same accept function.
 */
#include "norlad/components/dravod_compat/config.hpp"

#include <string_view>

#include "config/sections.hpp"
#include "platform/error_kinds.hpp"

namespace norlad::config {

using components::dravod_compat::Config;
using components::dravod_compat::DravodBinarySource;

namespace {

ConfigResult<DravodBinarySource> read_source(const toml::node& n) {
  const auto* s = n.as_string();
  if (!s) return platform::err(invalid_type(n, "enum DravodBinarySource"));
  // The match is exact, case included: "Path" is refused as an unknown variant.
  if (s->get() == "path") return DravodBinarySource::Path;
  if (s->get() == "embedded") return DravodBinarySource::Embedded;
  return platform::err(unknown_variant(s->get(), {"path", "embedded"}));
}

// Why a JSON string list is refused, in the JSON reader's words, with the line and column reached.
namespace json_list_error {
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
  std::string text(std::string_view what) const {
    return std::string(what) + " at line " + std::to_string(line) + " column " + std::to_string(column);
  }
  std::string debug(std::string_view name) const {
    return std::string(name) + " { line: " + std::to_string(line) + ", column: " + std::to_string(column) + " }";
  }
};
// The text is empty or only white space.
struct EofValue {
  static constexpr std::string_view kName = "EofValue";
  Position at;
  std::string message() const { return at.text("EOF while parsing a value"); }
  std::string debug() const { return at.debug(kName); }
};
// The text ended where an item, a comma or the closing bracket was due, as in `[` or `["a"`.
struct EofList {
  static constexpr std::string_view kName = "EofList";
  Position at;
  std::string message() const { return at.text("EOF while parsing a list"); }
  std::string debug() const { return at.debug(kName); }
};
// The text ended before the closing quote, or partway through an escape.
struct EofString {
  static constexpr std::string_view kName = "EofString";
  Position at;
  std::string message() const { return at.text("EOF while parsing a string"); }
  std::string debug() const { return at.debug(kName); }
};
struct NotASequence {
  static constexpr std::string_view kName = "NotASequence";
  Position at;
  std::string message() const { return at.text("invalid type: not a sequence, expected a sequence"); }
  std::string debug() const { return at.debug(kName); }
};
// An item does not start with a quote. `[1]` gives this, and so does `["a",]`, because an item
// must follow a comma.
struct NotAString {
  static constexpr std::string_view kName = "NotAString";
  Position at;
  std::string message() const { return at.text("invalid type: expected a string"); }
  std::string debug() const { return at.debug(kName); }
};
// A raw byte below 0x20 stands inside a string. It is not consumed, so the column is that of the
// byte before it.
struct ControlCharacter {
  static constexpr std::string_view kName = "ControlCharacter";
  Position at;
  std::string message() const { return at.text("control character (\\u0000-\\u001F) found while parsing a string"); }
  std::string debug() const { return at.debug(kName); }
};
struct InvalidEscape {
  static constexpr std::string_view kName = "InvalidEscape";
  Position at;
  std::string message() const { return at.text("invalid escape"); }
  std::string debug() const { return at.debug(kName); }
};
struct LoneSurrogate {
  static constexpr std::string_view kName = "LoneSurrogate";
  Position at;
  std::string message() const { return at.text("lone leading surrogate in hex escape"); }
  std::string debug() const { return at.debug(kName); }
};
// An item is followed by something else, as in `["a" "b"]`.
struct ExpectedCommaOrEnd {
  static constexpr std::string_view kName = "ExpectedCommaOrEnd";
  Position at;
  std::string message() const { return at.text("expected `,` or `]`"); }
  std::string debug() const { return at.debug(kName); }
};
// Something other than white space follows the closing bracket, as in `[] x`.
struct TrailingCharacters {
  static constexpr std::string_view kName = "TrailingCharacters";
  Position at;
  std::string message() const { return at.text("trailing characters"); }
  std::string debug() const { return at.debug(kName); }
};
}  // namespace json_list_error

using JsonListError =
    platform::ErrorKinds<json_list_error::EofValue, json_list_error::EofList, json_list_error::EofString,
                         json_list_error::NotASequence, json_list_error::NotAString, json_list_error::ControlCharacter,
                         json_list_error::InvalidEscape, json_list_error::LoneSurrogate,
                         json_list_error::ExpectedCommaOrEnd, json_list_error::TrailingCharacters>;

// A JSON array of strings with nothing but white space after it.
platform::Result<std::vector<std::string>, JsonListError> parse_json_string_array(std::string_view s) {
  // i, line and col describe one position and move together through adv; changing i elsewhere
  // would make the reported positions wrong.
  std::size_t i = 0;
  std::size_t line = 1, col = 0;
  // The argument only selects the error type; a new value of that type is built with the current
  // position.
  auto fail = [&]<class Kind>(Kind) -> platform::Result<std::vector<std::string>, JsonListError> {
    return platform::err(JsonListError(Kind{json_list_error::Position{line, col}}));
  };
  // Steps over one byte, so the caller must have checked that i is inside the text. A multi-byte
  // character adds one column for each of its bytes.
  auto adv = [&]() {
    if (s[i] == '\n') {
      ++line;
      col = 0;
    } else {
      ++col;
    }
    ++i;
  };
  auto ws = [&]() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) adv();
  };
  ws();
  if (i >= s.size()) return fail(json_list_error::EofValue{});
  if (s[i] != '[') {
    // Stepping over the offending byte first makes the column count it; for `x` the error says
    // column 1, not 0.
    adv();
    return fail(json_list_error::NotASequence{});
  }
  adv();
  std::vector<std::string> out;
  ws();
  // The empty list is handled here because the loop below demands an item on each pass. Text that
  // ends right after the bracket also enters the loop and is reported there as EofList.
  if (i < s.size() && s[i] == ']') {
    adv();
  } else {
    for (;;) {
      ws();
      if (i >= s.size()) return fail(json_list_error::EofList{});
      if (s[i] != '"') {
        adv();
        return fail(json_list_error::NotAString{});
      }
      adv();
      std::string v;
      for (;;) {
        if (i >= s.size()) return fail(json_list_error::EofString{});
        const char c = s[i];
        if (c == '"') {
          adv();
          break;
        }
        // The cast matters where char is signed: bytes of 0x80 and above would be negative and
        // pass for control characters.
        if (static_cast<unsigned char>(c) < 0x20) return fail(json_list_error::ControlCharacter{});
        if (c == '\\') {
          adv();
          // A backslash as the last byte has no escape letter to read.
          if (i >= s.size()) return fail(json_list_error::EofString{});
          const char e = s[i];
          adv();
          switch (e) {
            case '"': v += '"'; break;
            case '\\': v += '\\'; break;
            case '/': v += '/'; break;
            case 'b': v += '\b'; break;
            case 'f': v += '\f'; break;
            case 'n': v += '\n'; break;
            case 'r': v += '\r'; break;
            case 't': v += '\t'; break;
            case 'u': {
              // All four digits must be present before the loop starts, since it reads s[i]
              // without a bounds check.
              if (i + 4 > s.size()) return fail(json_list_error::EofString{});
              unsigned cp = 0;
              for (int k = 0; k < 4; ++k) {
                const char h = s[i];
                adv();
                // Each digit shifts the earlier ones up by four bits, so "00e9" builds 0xE9.
                cp <<= 4;
                if (h >= '0' && h <= '9') cp |= static_cast<unsigned>(h - '0');
                else if (h >= 'a' && h <= 'f') cp |= static_cast<unsigned>(h - 'a' + 10);
                else if (h >= 'A' && h <= 'F') cp |= static_cast<unsigned>(h - 'A' + 10);
                else
                  return fail(json_list_error::InvalidEscape{});
              }
              if (cp >= 0xD800 && cp <= 0xDFFF) return fail(json_list_error::LoneSurrogate{});
              // Encodes the code point as UTF-8 in one, two or three bytes. 0xE9 becomes C3 A9 and
              // 0x20AC becomes E2 82 AC. Four hex digits reach at most 0xFFFF, so a four-byte form
              // is not needed.
              if (cp < 0x80) {
                v += static_cast<char>(cp);
              } else if (cp < 0x800) {
                v += static_cast<char>(0xC0 | (cp >> 6));
                v += static_cast<char>(0x80 | (cp & 0x3F));
              } else {
                v += static_cast<char>(0xE0 | (cp >> 12));
                v += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                v += static_cast<char>(0x80 | (cp & 0x3F));
              }
              break;
            }
            default:
              return fail(json_list_error::InvalidEscape{});
          }
        } else {
          // Other bytes are copied unchanged, so multi-byte UTF-8 in the text passes through
          // without being checked here.
          v += c;
          adv();
        }
      }
      out.push_back(std::move(v));
      ws();
      if (i >= s.size()) return fail(json_list_error::EofList{});
      if (s[i] == ',') {
        adv();
        continue;
      }
      if (s[i] == ']') {
        adv();
        break;
      }
      adv();
      return fail(json_list_error::ExpectedCommaOrEnd{});
    }
  }
  ws();
  // Only white space may follow the list; the first other byte is consumed so that the column
  // counts it.
  if (i < s.size()) {
    adv();
    return fail(json_list_error::TrailingCharacters{});
  }
  return out;
}

// An array of acceptable strings, or a string holding a JSON array of them. `not_json` is followed by the
// JSON reader's error; `no_match` refuses any other value.
template <class T>
ConfigResult<std::vector<T>> read_string_list(const toml::node& n, std::string_view not_json, const char* no_match_text,
                                              const std::function<std::optional<T>(const std::string&)>& accept) {
  // In the array form, an item that is not a string and an item that `accept` refuses both give
  // this text, without saying which item it was.
  const ConfigError no_match = message_error(no_match_text);
  if (const auto* arr = n.as_array()) {
    std::vector<T> out;
    for (const auto& item : *arr) {
      const auto* s = item.as_string();
      if (!s) return platform::err(no_match);
      auto v = accept(s->get());
      if (!v) return platform::err(no_match);
      out.push_back(std::move(*v));
    }
    return out;
  }
  if (const auto* s = n.as_string()) {
    auto parsed = parse_json_string_array(s->get());
    // Also serves as the failure flag: if it is still empty after the loop, each item was
    // accepted.
    std::string err_text;
    if (parsed.ok()) {
      std::vector<T> out;
      for (const auto& e : *parsed) {
        auto v = accept(e);
        if (!v) {
          // The text speaks of IP addresses whatever T is. That fits because the accept function
          // of read_extra_args refuses nothing, so only the peer list gets here.
          err_text = "invalid value: string \"" + e + "\", expected a valid IP address";
          break;
        }
        out.push_back(std::move(*v));
      }
      if (err_text.empty()) return out;
    } else {
      err_text = parsed.error().message();
    }
    return platform::err(message_error(std::string(not_json) + err_text));
  }
  // The value is neither an array nor a string, for example a number.
  return platform::err(no_match);
}

// Accepts any string as an argument; what the arguments mean is checked elsewhere, by
// check_extra_args_peer_options.
ConfigResult<std::vector<std::string>> read_extra_args(const toml::node& n) {
  return read_string_list<std::string>(n, "dravod_extra_args must be a sequence or a JSON string array, got: ",
                                       "data did not match any variant of untagged enum ExtraArgsField",
                                       [](const std::string& s) { return std::optional<std::string>(s); });
}

// One address that parse_ip_addr refuses fails the whole list; no partial list is returned.
ConfigResult<std::vector<IpAddr>> read_peer_ips(const toml::node& n) {
  return read_string_list<IpAddr>(n, "block_gossip_peer_ips must be a sequence or a JSON string array, got: ",
                                  "data did not match any variant of untagged enum PeerIpsField",
                                  [](const std::string& s) { return parse_ip_addr(s); });
}

}  // namespace

ConfigResult<Config> read_dravod_compat(const toml::node& n) {
  // Built once, on the first call. Each key here must match the one write_dravod_compat uses, or
  // written settings would not read back.
  static const std::vector<Field<Config>> fields = {
      field("enabled", &Config::enabled, read_bool),
      field("manage_dravod", &Config::manage_dravod, read_bool),
      field("dravod_source", &Config::dravod_source, read_source),
      field("dravod_path", &Config::dravod_path, read_opt_path),
      field("dravod_datadir", &Config::dravod_datadir, read_opt_path),
      field("dravod_extra_args", &Config::dravod_extra_args, read_extra_args),
      field("p2p_connect_addr", &Config::p2p_connect_addr, read_opt_socket_addr),
      field("block_gossip_peer_ips", &Config::block_gossip_peer_ips, read_peer_ips),
      field("startup_delay", &Config::startup_delay, read_duration),
      field("restart_backoff", &Config::restart_backoff, read_duration),
      field("restart_backoff_max", &Config::restart_backoff_max, read_duration),
      field("restart_reset_after", &Config::restart_reset_after, read_duration),
      field("shutdown_grace_period", &Config::shutdown_grace_period, read_duration),
  };
  return read_record(n, "struct Config", fields, Config{});
}

// Plain members are written even when they hold their defaults, so the output shows the full
// effective section apart from unset optionals.
WTable write_dravod_compat(const Config& c) {
  WTable t;
  put(t, "enabled", c.enabled);
  put(t, "manage_dravod", c.manage_dravod);
  put(t, "dravod_source", c.dravod_source == DravodBinarySource::Embedded ? "embedded" : "path");
  // TOML has no null, so an unset optional is expressed by leaving its key out.
  if (c.dravod_path) put(t, "dravod_path", path_text(*c.dravod_path));
  if (c.dravod_datadir) put(t, "dravod_datadir", path_text(*c.dravod_datadir));
  // Lists are written as TOML arrays, so one that was read from a JSON string comes back out in
  // array form. An empty list becomes an empty array.
  WArray args;
  for (const auto& a : c.dravod_extra_args) args.emplace_back(a);
  put(t, "dravod_extra_args", std::move(args));
  if (c.p2p_connect_addr) put(t, "p2p_connect_addr", c.p2p_connect_addr->to_string());
  WArray ips;
  for (const auto& ip : c.block_gossip_peer_ips) ips.emplace_back(ip.to_string());
  put(t, "block_gossip_peer_ips", std::move(ips));
  put(t, "startup_delay", format_duration(c.startup_delay));
  put(t, "restart_backoff", format_duration(c.restart_backoff));
  put(t, "restart_backoff_max", format_duration(c.restart_backoff_max));
  put(t, "restart_reset_after", format_duration(c.restart_reset_after));
  put(t, "shutdown_grace_period", format_duration(c.shutdown_grace_period));
  return t;
}

}  // namespace norlad::config
