/*
 * Converts single nodes of the merged configuration tree to C++ values, builds the errors for
 * nodes that do not fit, and prints ordered tables as TOML text. The readers are lenient:
 * read_bool and read_u64 try the node's kinds in turn, and a type error is built only when none of
 * them yields a value. The narrower readers build on the wider ones, read_u32 on read_u64, and the
 * address and duration readers on the text from read_opt_string. Writing starts at write_toml,
 * which hands sections to write_table, and that in turn prints plain values through inline_value.
 * The functions share no state, so they can be called in any order.
 */
#include "config/reader.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

namespace norlad::config {

std::string origin_of(const toml::node& n) {
  const auto& p = n.source().path;
  if (p && !p->empty()) return *p;
  return "the environment";
}

namespace {

// Changes ASCII letters only and ignores the locale; bytes of UTF-8 sequences pass through
// unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A float in plain decimal notation with the fewest digits that read back the same: 1000, 0.5, 2.5.
std::string plain_float(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // Whole numbers below 1e17 print without a decimal point, so 1000.0 gives "1000". Everything
  // else takes the shortest round-trip form below.
  if (d == std::floor(d) && std::fabs(d) < 1e17) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", d);
    return buf;
  }
  // Fixed notation of a double can need over 300 characters, for example for values near 1e-308.
  // The buffer holds the longest case, so ec is not checked.
  char buf[512];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, p);
}

// Date and time values have no kind of their own in the configuration: they are read as their text.
std::optional<std::string> date_text(const toml::node& n) {
  if (!n.is_date() && !n.is_time() && !n.is_date_time()) return std::nullopt;
  std::ostringstream os;
  if (auto d = n.as_date()) os << d->get();
  if (auto t = n.as_time()) os << t->get();
  if (auto dt = n.as_date_time()) os << dt->get();
  return os.str();
}

}  // namespace

std::string describe_shared(const toml::node& n) {
  if (auto b = n.as_boolean()) return std::string("boolean `") + (b->get() ? "true" : "false") + "`";
  if (auto i = n.as_integer()) return "64-bit integer `" + std::to_string(i->get()) + "`";
  if (auto f = n.as_floating_point()) return "floating point `" + plain_float(f->get()) + "`";
  if (auto s = n.as_string()) return "string \"" + s->get() + "\"";
  // Dates are named as strings here because read_opt_string also hands them out as text.
  if (auto d = date_text(n)) return "string \"" + *d + "\"";
  if (n.is_table()) return "map";
  if (n.is_array()) return "sequence";
  return "unit value";
}

std::string describe(const toml::node& n) {
  if (auto i = n.as_integer()) return "integer `" + std::to_string(i->get()) + "`";
  return describe_shared(n);
}

ConfigError invalid_type(const toml::node& n, std::string_view expected) {
  return ConfigError{"invalid type: " + describe(n) + ", expected " + std::string(expected), {}, std::nullopt};
}

ConfigError invalid_type_shared(const toml::node& n, std::string_view expected) {
  return ConfigError{"invalid type: " + describe_shared(n) + ", expected " + std::string(expected), {}, origin_of(n)};
}

ConfigError invalid_value(const toml::node& n, std::string_view expected) {
  return ConfigError{"invalid value: " + describe(n) + ", expected " + std::string(expected), {}, std::nullopt};
}

ConfigError message_error(std::string text) { return ConfigError{std::move(text), {}, std::nullopt}; }

namespace {
// One name gives `a`, two give `a` or `b`, and three give one of `a`, `b`, `c`.
std::string one_of(const std::vector<std::string_view>& names) {
  auto q = [](std::string_view s) { return "`" + std::string(s) + "`"; };
  if (names.size() == 1) return q(names[0]);
  if (names.size() == 2) return q(names[0]) + " or " + q(names[1]);
  std::string s = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) s += ", ";
    s += q(names[i]);
  }
  return s;
}
}  // namespace

ConfigError unknown_field(std::string_view key, const std::vector<std::string_view>& expected) {
  // An empty list needs its own wording, since one_of would stop after "one of ".
  if (expected.empty()) return message_error("unknown field `" + std::string(key) + "`, there are no fields");
  return message_error("unknown field `" + std::string(key) + "`, expected " + one_of(expected));
}

ConfigError unknown_variant(std::string_view value, const std::vector<std::string_view>& expected) {
  return message_error("unknown variant `" + std::string(value) + "`, expected " + one_of(expected));
}

// A TOML table holds a key only once, so read_record reports this when a field appears under two
// of its names, such as the primary name and an alias. It passes the primary name, whichever
// spelling was met.
ConfigError duplicate_field(std::string_view field) {
  return message_error("duplicate field `" + std::string(field) + "`");
}

ConfigError missing_field(std::string_view field) {
  return message_error("missing field `" + std::string(field) + "`");
}

ConfigResult<bool> read_bool(const toml::node& n) {
  if (auto b = n.as_boolean()) return b->get();
  if (auto i = n.as_integer()) return i->get() != 0;
  if (auto f = n.as_floating_point()) return f->get() != 0.0;
  if (auto s = n.as_string()) {
    // Case is ignored but blanks are not trimmed: "YES" is true, while " yes" is an error. The
    // text "2" is an error too, although the integer 2 counts as true.
    const std::string l = lower(s->get());
    if (l == "true" || l == "1" || l == "yes" || l == "on") return true;
    if (l == "false" || l == "0" || l == "no" || l == "off") return false;
  }
  return platform::err(invalid_type_shared(n, "a boolean"));
}

ConfigResult<std::uint64_t> read_u64(const toml::node& n) {
  if (auto b = n.as_boolean()) return std::uint64_t{b->get() ? 1u : 0u};
  if (auto i = n.as_integer()) {
    // A negative integer is refused, unlike a negative float, which becomes 0 below.
    if (i->get() < 0) return platform::err(invalid_type_shared(n, "an unsigned 64 bit or less integer"));
    return static_cast<std::uint64_t>(i->get());
  }
  if (auto f = n.as_floating_point()) {
    const double r = std::round(f->get());  // halves away from zero
    // Handles NaN and negatives before the cast, which is undefined for values out of range. So
    // -3.7 reads as 0, and 2.5 as 3.
    if (std::isnan(r) || r <= 0) return std::uint64_t{0};
    // The literal is not exactly representable as a double and becomes 2^64. Anything from there
    // up, infinity included, is clamped to the maximum.
    if (r >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(r);
  }
  if (auto s = n.as_string()) {
    const std::string l = lower(s->get());
    if (l == "true" || l == "yes" || l == "on") return std::uint64_t{1};
    if (l == "false" || l == "no" || l == "off") return std::uint64_t{0};
    std::string_view digits = l;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::uint64_t v = 0;
    // Only one leading plus is dropped, so "+5" reads as 5 but "++5" and "+-5" are errors.
    if (!digits.empty() && digits.front() != '-' && digits.front() != '+') {
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      // The whole text must be digits within 64 bits: "12x" stops early and 18446744073709551616
      // overflows, so both end in the type error.
      if (ec == std::errc() && p == digits.data() + digits.size()) return v;
    }
  }
  return platform::err(invalid_type_shared(n, "an integer"));
}

ConfigResult<std::uint32_t> read_u32(const toml::node& n) {
  auto v = read_u64(n);
  if (!v.ok()) return platform::err(v.error());
  // The message quotes the converted number instead of describing the node, because the value may
  // have come from a string or a float. The text "4294967296" is the first one refused.
  if (*v > 0xFFFF'FFFFull)
    return platform::err(ConfigError{"invalid type: 64-bit unsigned integer `" + std::to_string(*v) +
                                         "`, expected an unsigned 32 bit integer",
                                     {}, origin_of(n)});
  return static_cast<std::uint32_t>(*v);
}

// On success the optional is always filled, and the readers below dereference it twice relying on
// that. An empty string stays an empty text; only tables and arrays end in the error.
ConfigResult<std::optional<std::string>> read_opt_string(const toml::node& n) {
  if (auto s = n.as_string()) return std::optional<std::string>(s->get());
  if (auto b = n.as_boolean()) return std::optional<std::string>(b->get() ? "true" : "false");
  if (auto i = n.as_integer()) return std::optional<std::string>(std::to_string(i->get()));
  if (auto f = n.as_floating_point()) return std::optional<std::string>(plain_float(f->get()));
  if (auto d = date_text(n)) return std::optional<std::string>(*d);
  return platform::err(invalid_type_shared(n, "a string"));
}

ConfigResult<std::string> read_string(const toml::node& n) {
  auto s = read_opt_string(n);
  if (!s.ok()) return platform::err(s.error());
  return **s;
}

ConfigResult<std::optional<SocketAddr>> read_opt_socket_addr(const toml::node& n) {
  auto s = read_opt_string(n);
  if (!s.ok()) return platform::err(s.error());
  auto a = parse_socket_addr(**s);
  if (!a) return platform::err(message_error("invalid socket address syntax"));
  return std::optional<SocketAddr>(*a);
}

ConfigResult<Duration> read_duration(const toml::node& n) {
  auto s = read_opt_string(n);
  if (!s.ok()) return platform::err(s.error());
  auto d = parse_duration(**s);
  // The value is reported as a string whatever kind the node had, since parsing works on its text
  // form.
  if (!d) return platform::err(message_error("invalid value: string \"" + **s + "\", expected a duration"));
  return *d;
}

// ---- Writing ----

WValue u64_value(std::uint64_t v) {
  // 9223372036854775808 is the first value written as text. read_u64 accepts digit strings, so it
  // reads back unchanged.
  if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return WValue(std::to_string(v));
  return WValue(static_cast<std::int64_t>(v));
}

namespace {

// A key with other characters has to be quoted: a dot in a bare key would split it into nested
// keys. An empty key needs quotes as well.
bool bare_key(std::string_view k) {
  if (k.empty()) return false;
  for (char c : k)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  // The unsigned type matters: as signed chars, UTF-8 bytes from 0x80 up could be negative and be
  // escaped as control characters.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string key_text(std::string_view k) { return bare_key(k) ? std::string(k) : quote(k); }

// Arrays and tables recurse through this function, so a table inside an array is printed inline,
// as in [{ a = 1 }].
std::string inline_value(const WValue& v) {
  struct V {
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(const std::string& s) const { return quote(s); }
    std::string operator()(const WArray& a) const {
      std::string s = "[";
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i) s += ", ";
        s += inline_value(a[i]);
      }
      return s + "]";
    }
    std::string operator()(const WTable& t) const {
      if (t.empty()) return "{}";
      std::string s = "{ ";
      for (std::size_t i = 0; i < t.size(); ++i) {
        if (i) s += ", ";
        s += key_text(t[i].first) + " = " + inline_value(t[i].second);
      }
      return s + " }";
    }
  };
  return std::visit(V{}, v.v);
}

// Expects a header whose parts are already quoted where needed, and adds one part per level. Under
// header a, a subtable b.c becomes [a."b.c"].
void write_table(std::string& out, const std::string& header, const WTable& t) {
  out += "[" + header + "]\n";
  // Plain values go first, whatever their place in the table: once a subtable header is printed,
  // later keys would belong to that subtable.
  for (const auto& [k, v] : t)
    if (!std::holds_alternative<WTable>(v.v)) out += key_text(k) + " = " + inline_value(v) + "\n";
  for (const auto& [k, v] : t)
    if (const auto* sub = std::get_if<WTable>(&v.v)) {
      out += "\n";
      write_table(out, header + "." + key_text(k), *sub);
    }
}

}  // namespace

std::string write_toml(const WTable& doc) {
  std::string out;
  for (const auto& [k, v] : doc) {
    // Puts a blank line between entries but none at the start of the document.
    if (!out.empty()) out += "\n";
    if (const auto* t = std::get_if<WTable>(&v.v)) {
      write_table(out, key_text(k), *t);
    } else {
      out += key_text(k) + " = " + inline_value(v) + "\n";
    }
  }
  return out;
}

}  // namespace norlad::config
