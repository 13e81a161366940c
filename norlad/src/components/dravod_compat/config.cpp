#include "norlad/components/dravod_compat/config.hpp"

#include "config/sections.hpp"

namespace norlad::config {

using components::dravod_compat::Config;
using components::dravod_compat::DravodBinarySource;

namespace {

ConfigResult<DravodBinarySource> read_source(const toml::node& n) {
  const auto* s = n.as_string();
  if (!s) return platform::err(invalid_type(n, "enum DravodBinarySource"));
  if (s->get() == "path") return DravodBinarySource::Path;
  if (s->get() == "embedded") return DravodBinarySource::Embedded;
  return platform::err(unknown_variant(s->get(), {"path", "embedded"}));
}

// A JSON array of strings with nothing but white space after it. Returns the error text of the
// JSON reader on failure.
platform::Result<std::vector<std::string>, std::string> parse_json_string_array(std::string_view s) {
  std::size_t i = 0;
  std::size_t line = 1, col = 0;
  auto fail = [&](std::string what) -> platform::Result<std::vector<std::string>, std::string> {
    return platform::err(what + " at line " + std::to_string(line) + " column " + std::to_string(col));
  };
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
  if (i >= s.size()) return fail("EOF while parsing a value");
  if (s[i] != '[') {
    adv();
    return fail("invalid type: not a sequence, expected a sequence");
  }
  adv();
  std::vector<std::string> out;
  ws();
  if (i < s.size() && s[i] == ']') {
    adv();
  } else {
    for (;;) {
      ws();
      if (i >= s.size()) return fail("EOF while parsing a list");
      if (s[i] != '"') {
        adv();
        return fail("invalid type: expected a string");
      }
      adv();
      std::string v;
      for (;;) {
        if (i >= s.size()) return fail("EOF while parsing a string");
        const char c = s[i];
        if (c == '"') {
          adv();
          break;
        }
        if (static_cast<unsigned char>(c) < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
        if (c == '\\') {
          adv();
          if (i >= s.size()) return fail("EOF while parsing a string");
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
              if (i + 4 > s.size()) return fail("EOF while parsing a string");
              unsigned cp = 0;
              for (int k = 0; k < 4; ++k) {
                const char h = s[i];
                adv();
                cp <<= 4;
                if (h >= '0' && h <= '9') cp |= static_cast<unsigned>(h - '0');
                else if (h >= 'a' && h <= 'f') cp |= static_cast<unsigned>(h - 'a' + 10);
                else if (h >= 'A' && h <= 'F') cp |= static_cast<unsigned>(h - 'A' + 10);
                else return fail("invalid escape");
              }
              if (cp >= 0xD800 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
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
            default: return fail("invalid escape");
          }
        } else {
          v += c;
          adv();
        }
      }
      out.push_back(std::move(v));
      ws();
      if (i >= s.size()) return fail("EOF while parsing a list");
      if (s[i] == ',') {
        adv();
        continue;
      }
      if (s[i] == ']') {
        adv();
        break;
      }
      adv();
      return fail("expected `,` or `]`");
    }
  }
  ws();
  if (i < s.size()) {
    adv();
    return fail("trailing characters");
  }
  return out;
}

// An array of acceptable strings, or a string holding a JSON array of them.
template <class T>
ConfigResult<std::vector<T>> read_string_list(const toml::node& n, std::string_view key, std::string_view field_enum,
                                              const std::function<std::optional<T>(const std::string&)>& accept) {
  const ConfigError no_match =
      message_error("data did not match any variant of untagged enum " + std::string(field_enum));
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
    std::string err_text;
    if (parsed.ok()) {
      std::vector<T> out;
      for (const auto& e : *parsed) {
        auto v = accept(e);
        if (!v) {
          err_text = "invalid value: string \"" + e + "\", expected a valid IP address";
          break;
        }
        out.push_back(std::move(*v));
      }
      if (err_text.empty()) return out;
    } else {
      err_text = parsed.error();
    }
    return platform::err(message_error(std::string(key) + " must be a sequence or a JSON string array, got: " + err_text));
  }
  return platform::err(no_match);
}

ConfigResult<std::vector<std::string>> read_extra_args(const toml::node& n) {
  return read_string_list<std::string>(n, "dravod_extra_args", "ExtraArgsField",
                                       [](const std::string& s) { return std::optional<std::string>(s); });
}

ConfigResult<std::vector<IpAddr>> read_peer_ips(const toml::node& n) {
  return read_string_list<IpAddr>(n, "block_gossip_peer_ips", "PeerIpsField",
                                  [](const std::string& s) { return parse_ip_addr(s); });
}

}  // namespace

ConfigResult<Config> read_dravod_compat(const toml::node& n) {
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

WTable write_dravod_compat(const Config& c) {
  WTable t;
  put(t, "enabled", c.enabled);
  put(t, "manage_dravod", c.manage_dravod);
  put(t, "dravod_source", c.dravod_source == DravodBinarySource::Embedded ? "embedded" : "path");
  if (c.dravod_path) put(t, "dravod_path", path_text(*c.dravod_path));
  if (c.dravod_datadir) put(t, "dravod_datadir", path_text(*c.dravod_datadir));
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
