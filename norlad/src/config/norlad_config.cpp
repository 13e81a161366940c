/*
 * Loads the node's configuration from a TOML file and environment variables, and writes it back as
 * TOML or as debug text. Environment variables become a TOML table of their own, which is merged
 * over the file's table; from_tree then hands each section to its reader. Writing goes the other
 * way: document() builds one output tree that both to_toml() and debug() use. Names that look like
 * secrets are refused in the environment and masked in the debug text.
 */
#include "norlad/config/norlad_config.hpp"

#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "config/sections.hpp"

extern char** environ;

namespace norlad::config {

namespace {

// Used only to list the accepted names in the unknown-field error. The dispatch in from_tree is
// separate, so a new section has to be added in both.
constexpr std::string_view kSections[] = {"consensus", "metrics", "network", "state", "tracing", "sync",
                                          "mempool", "notify", "rpc", "mining", "health", "dravod_compat"};

// Changes only A to Z, independent of the locale; other bytes, including UTF-8, pass through.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// A decimal integer with an optional sign that fits 64 signed bits.
std::optional<std::int64_t> env_integer(std::string_view v) {
  std::string_view d = v;
  bool neg = false;
  if (!d.empty() && (d.front() == '+' || d.front() == '-')) {
    neg = d.front() == '-';
    d.remove_prefix(1);
  }
  if (d.empty()) return std::nullopt;
  for (char c : d)
    if (c < '0' || c > '9') return std::nullopt;
  // from_chars accepts a minus sign but not a plus, so "+7" is rebuilt as "7".
  std::string text = (neg ? "-" : "") + std::string(d);
  std::int64_t out = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // A number out of range is not an integer here, and env_value then tries it as a float:
  // "9223372036854775808" becomes a double.
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return out;
}

// A float in the usual decimal forms ("1.5", "1e3", ".5", "inf", "NaN"); nothing else.
std::optional<double> env_float(std::string_view v) {
  std::string_view d = v;
  if (!d.empty() && (d.front() == '+' || d.front() == '-')) d.remove_prefix(1);
  const std::string l = ascii_lower(d);
  if (l == "inf" || l == "infinity" || l == "nan") {
    const bool neg = !v.empty() && v.front() == '-';
    // The sign of a NaN is ignored, while "-inf" keeps its sign.
    if (l == "nan") return std::nan("");
    return neg ? -HUGE_VAL : HUGE_VAL;
  }
  std::size_t i = 0, digits = 0;
  while (i < d.size() && d[i] >= '0' && d[i] <= '9') ++i, ++digits;
  if (i < d.size() && d[i] == '.') {
    ++i;
    while (i < d.size() && d[i] >= '0' && d[i] <= '9') ++i, ++digits;
  }
  // At least one digit is required before any exponent, so "." and "e5" are not numbers and end up
  // as strings.
  if (digits == 0) return std::nullopt;
  if (i < d.size() && (d[i] == 'e' || d[i] == 'E')) {
    ++i;
    if (i < d.size() && (d[i] == '+' || d[i] == '-')) ++i;
    const std::size_t es = i;
    while (i < d.size() && d[i] >= '0' && d[i] <= '9') ++i;
    if (i == es) return std::nullopt;
  }
  if (i != d.size()) return std::nullopt;
  // strtod alone would also take hexadecimal forms and ignore trailing text, so the syntax is
  // checked first. The copy supplies the terminating null, and the original text is used because
  // `d` has lost its sign.
  return std::strtod(std::string(v).c_str(), nullptr);
}

// The order of the tests matters. An integer must be tried before a float, or "8" would turn into
// a double, and plain text is what remains when nothing else fits.
std::unique_ptr<toml::node> env_value(const std::string& key_path, const std::string& value) {
  const std::string l = ascii_lower(value);
  if (l == "true" || l == "false") return std::make_unique<toml::value<bool>>(l == "true");
  if (auto i = env_integer(value)) return std::make_unique<toml::value<std::int64_t>>(*i);
  if (auto f = env_float(value)) return std::make_unique<toml::value<double>>(*f);
  // This setting is a list, so its text is split at commas: "a,b" gives two strings, and a value
  // without a comma gives one.
  if (key_path == "mempool.reject_shielded_pools") {
    auto arr = std::make_unique<toml::array>();
    std::size_t start = 0;
    for (;;) {
      const auto comma = value.find(',', start);
      arr->push_back(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return arr;
  }
  return std::make_unique<toml::value<std::string>>(value);
}

// Sets `value` at the dotted `path`; tables on the way are created, other values on the way replaced.
void set_path(toml::table& root, const std::string& path, std::unique_ptr<toml::node> value) {
  toml::table* t = &root;
  std::size_t start = 0;
  for (;;) {
    const auto dot = path.find('.', start);
    const std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // The last part names the key itself. The node is only known by its base type, so its concrete
    // type is looked up before storing; the types covered are those env_value creates.
    if (dot == std::string::npos) {
      if (auto* a = value->as_array()) {
        t->insert_or_assign(part, std::move(*a));
      } else if (auto* b = value->as_boolean()) {
        t->insert_or_assign(part, b->get());
      } else if (auto* i = value->as_integer()) {
        t->insert_or_assign(part, i->get());
      } else if (auto* f = value->as_floating_point()) {
        t->insert_or_assign(part, f->get());
      } else if (auto* s = value->as_string()) {
        t->insert_or_assign(part, s->get());
      }
      return;
    }
    toml::node* next = t->get(part);
    if (!next || !next->is_table()) {
      t->insert_or_assign(part, toml::table{});
      next = t->get(part);
    }
    t = next->as_table();
    start = dot + 1;
  }
}

// With the prefix NORLAD, NORLAD_TRACING__USE_COLOR=true sets tracing.use_color. A double
// underscore separates levels, and a single one stays part of the name. One secret-looking name
// fails the whole call.
ConfigResult<toml::table> environment_overrides(std::string_view prefix,
                                                const std::vector<std::pair<std::string, std::string>>& env) {
  const std::string pattern = std::string(prefix) + "_";
  // The sorted map makes the result independent of the order of the environment. Names that differ
  // only in case meet at the same path, where the one sorted later wins.
  std::map<std::string, std::string> overrides;
  for (const auto& [name, value] : env) {
    if (name.compare(0, pattern.size(), pattern) != 0 || name.size() < pattern.size()) continue;
    const std::string rest = name.substr(pattern.size());
    const auto last_sep = rest.rfind("__");
    // Only the last part of the name is tested, by its ending: RPC__DB_PASSWORD is refused because
    // DB_PASSWORD ends in "password". The error quotes the name but not the value.
    const std::string last = last_sep == std::string::npos ? rest : rest.substr(last_sep + 2);
    const std::string ll = ascii_lower(last);
    for (std::string_view s : {"password", "secret", "token", "cookie", "private_key"})
      if (ends_with(ll, s))
        return platform::err(message_error(
            "Environment variable '" + name + "' contains sensitive key '" + last +
            "' which cannot be overridden via environment variables. Use the configuration file instead to prevent "
            "process table exposure."));
    overrides[rest] = value;
  }
  toml::table t;
  for (const auto& [rest, value] : overrides) {
    std::string path = ascii_lower(rest);
    for (std::size_t pos; (pos = path.find("__")) != std::string::npos;) path.replace(pos, 2, ".");
    set_path(t, path, env_value(path, value));
  }
  return t;
}

// Later source wins key by key; tables merge.
void merge_into(toml::table& base, toml::table&& over) {
  for (auto&& [k, v] : over) {
    toml::node* existing = base.get(k.str());
    // Recursion keeps neighbouring keys: overriding tracing.filter leaves the file's other tracing
    // settings in place. If either side is not a table, the new value replaces the old one whole,
    // arrays included.
    if (existing && existing->is_table() && v.is_table()) {
      merge_into(*existing->as_table(), std::move(*v.as_table()));
    } else {
      base.insert_or_assign(k, std::move(v));
    }
  }
}

// Runs one section's reader and, on failure, marks the error with the section's name. `out` is
// assigned only on success.
template <class T, class R>
platform::Status<ConfigError> section(const toml::node& n, std::string_view name, T& out, R reader) {
  auto r = reader(n);
  if (!r.ok()) {
    ConfigError e = r.error();
    e.at(name);
    return platform::err(std::move(e));
  }
  out = std::move(r).value();
  return {};
}

// A section missing from the tree keeps its default value and its reader is not run. An unknown
// section name is an error, and the first error ends the load.
ConfigResult<NorladConfig> from_tree(const toml::table& root) {
  NorladConfig c;
  for (const auto& [k, v] : root) {
    const std::string_view name = k.str();
    platform::Status<ConfigError> st;
    if (name == "consensus") st = section(v, name, c.consensus, read_consensus);
    else if (name == "metrics") st = section(v, name, c.metrics, read_metrics);
    else if (name == "network") st = section(v, name, c.network, read_network);
    else if (name == "state") st = section(v, name, c.state, read_state);
    else if (name == "tracing") st = section(v, name, c.tracing, read_tracing);
    else if (name == "sync") st = section(v, name, c.sync, read_sync);
    else if (name == "mempool") st = section(v, name, c.mempool, read_mempool);
    else if (name == "notify") st = section(v, name, c.notify, read_notify);
    else if (name == "rpc") st = section(v, name, c.rpc, read_rpc);
    else if (name == "mining") st = section(v, name, c.mining, read_mining);
    else if (name == "health") st = section(v, name, c.health, read_health);
    else if (name == "dravod_compat") st = section(v, name, c.dravod_compat, read_dravod_compat);
    else return platform::err(unknown_field(name, std::vector<std::string_view>(std::begin(kSections), std::end(kSections))));
    if (!st.ok()) return platform::err(st.error());
  }
  return c;
}

// Turns the parser's exception into a ConfigResult, so callers handle syntax errors like other
// configuration errors. The position goes into the message and `origin` names the source.
ConfigResult<toml::table> parse_document(std::string_view text, std::string_view origin) {
  try {
    return toml::parse(text, origin);
  } catch (const toml::parse_error& e) {
    std::ostringstream msg;
    msg << e.description() << " at line " << e.source().begin.line << " column " << e.source().begin.column;
    return platform::err(ConfigError{msg.str(), {}, std::string(origin)});
  }
}

// The overrides are merged before any section is read, so a value from the environment passes the
// same checks as one from the file. With no file, the tree starts empty.
ConfigResult<NorladConfig> load_tree(std::optional<toml::table> file, std::string_view prefix,
                                     const std::vector<std::pair<std::string, std::string>>& env) {
  auto overrides = environment_overrides(prefix, env);
  if (!overrides.ok()) return platform::err(overrides.error());
  toml::table root = file ? std::move(*file) : toml::table{};
  merge_into(root, std::move(overrides).value());
  return from_tree(root);
}

}  // namespace

// Compares section by section, with the network part going through same_config. A new section must
// be added here, or differences in it go unnoticed.
bool operator==(const NorladConfig& a, const NorladConfig& b) {
  return a.consensus == b.consensus && a.metrics == b.metrics && components::network::same_config(a.network, b.network) &&
         a.state == b.state && a.tracing == b.tracing && a.sync == b.sync && a.mempool == b.mempool &&
         a.notify == b.notify && a.rpc == b.rpc && a.mining == b.mining && a.health == b.health &&
         a.dravod_compat == b.dravod_compat;
}

std::vector<std::pair<std::string, std::string>> process_environment() {
  std::vector<std::pair<std::string, std::string>> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view s(*e);
    // Splits at the first '=', so "A=b=c" gives the name "A" and the value "b=c".
    const auto eq = s.find('=');
    if (eq == std::string_view::npos) continue;
    out.emplace_back(std::string(s.substr(0, eq)), std::string(s.substr(eq + 1)));
  }
  return out;
}

ConfigResult<NorladConfig> NorladConfig::load(const std::optional<std::filesystem::path>& path, std::string_view prefix) {
  return load_with_env(path, prefix, process_environment());
}

ConfigResult<NorladConfig> NorladConfig::load_with_env(const std::optional<std::filesystem::path>& path,
                                                       std::string_view prefix,
                                                       const std::vector<std::pair<std::string, std::string>>& env) {
  // A secret in the environment fails the load even when the file is missing or broken.
  auto overrides = environment_overrides(prefix, env);
  // Only the error matters at this point; load_tree builds the overrides again for the merge.
  if (!overrides.ok()) return platform::err(overrides.error());
  std::optional<toml::table> file;
  // Without a path, the configuration consists of defaults and environment overrides.
  if (path) {
    std::error_code ec;
    std::filesystem::path chosen = *path;
    if (!std::filesystem::is_regular_file(chosen, ec)) {
      std::filesystem::path with_ext = *path;
      // The ending is appended, not substituted: "node.v2" leads to "node.v2.toml". This is tried
      // only when the path as given is not a regular file.
      with_ext += ".toml";
      if (!std::filesystem::is_regular_file(with_ext, ec)) {
        // Say what is there instead: a directory or a device given by mistake is not a missing file.
        const auto kind = std::filesystem::status(*path, ec).type();
        const std::string what = kind == std::filesystem::file_type::not_found || ec ? "not found"
                                 : kind == std::filesystem::file_type::directory  ? "is a directory"
                                                                                  : "is not a regular file";
        return platform::err(message_error("configuration file \"" + path->string() + "\" " + what));
      }
      chosen = with_ext;
    }
    const std::filesystem::path absolute = std::filesystem::absolute(chosen, ec);
    // The absolute path is for error messages; if it cannot be formed, the chosen path serves. The
    // file itself is opened by the chosen path.
    const std::string origin = (ec ? chosen : absolute).string();
    std::ifstream in(chosen, std::ios::binary);
    if (!in) {
      // Saved at once, because building the message could change errno.
      const int e = errno;
      return platform::err(message_error("configuration file \"" + path->string() + "\" cannot be read: " +
                                         std::generic_category().message(e)));
    }
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto doc = parse_document(text, origin);
    if (!doc.ok()) return platform::err(doc.error());
    file = std::move(doc).value();
  }
  return load_tree(std::move(file), prefix, env);
}

// Takes the same steps as loading from a file, but with the text and the environment both given by
// the caller. The environment is checked before the text is parsed, so its error comes first.
ConfigResult<NorladConfig> NorladConfig::from_toml(std::string_view text, std::string_view origin,
                                                   std::string_view prefix,
                                                   const std::vector<std::pair<std::string, std::string>>& env) {
  auto overrides = environment_overrides(prefix, env);
  if (!overrides.ok()) return platform::err(overrides.error());
  auto doc = parse_document(text, origin);
  if (!doc.ok()) return platform::err(doc.error());
  return load_tree(std::move(doc).value(), prefix, env);
}

namespace {

ConfigResult<WTable> document(const NorladConfig& c) {
  WTable doc;
  put(doc, "consensus", write_consensus(c.consensus));
  put(doc, "metrics", write_metrics(c.metrics));
  auto net = write_network(c.network);
  // The network writer is the only one here that can fail, which is why this function returns a
  // result.
  if (!net.ok()) return platform::err(net.error());
  put(doc, "network", std::move(net).value());
  put(doc, "state", write_state(c.state));
  put(doc, "tracing", write_tracing(c.tracing));
  put(doc, "sync", write_sync(c.sync));
  put(doc, "mempool", write_mempool(c.mempool));
  put(doc, "notify", write_notify(c.notify));
  put(doc, "rpc", write_rpc(c.rpc));
  put(doc, "mining", write_mining(c.mining));
  put(doc, "health", write_health(c.health));
  put(doc, "dravod_compat", write_dravod_compat(c.dravod_compat));
  return doc;
}

// The endings repeat the list in environment_overrides; change both together, or a key refused
// there could be printed in debug().
bool secret_key(std::string_view key) {
  const std::string k = ascii_lower(key);
  for (std::string_view s : {"password", "secret", "token", "cookie", "private_key"})
    if (ends_with(k, s)) return true;
  return false;
}

std::string debug_value(const WValue& v) {
  struct V {
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(const std::string& s) const { return "\"" + s + "\""; }
    std::string operator()(const WArray& a) const {
      std::string out = "[";
      for (std::size_t i = 0; i < a.size(); ++i) out += (i ? ", " : "") + debug_value(a[i]);
      return out + "]";
    }
    // Masking goes by the key, so a secret-looking key hides its whole value, even a nested table.
    // Other entries read like { use_color: true, filter: "info" }.
    std::string operator()(const WTable& t) const {
      std::string out = "{";
      for (std::size_t i = 0; i < t.size(); ++i)
        out += (i ? ", " : " ") + t[i].first + ": " +
               (secret_key(t[i].first) ? std::string("[REDACTED]") : debug_value(t[i].second));
      return out + (t.empty() ? "}" : " }");
    }
  };
  return std::visit(V{}, v.v);
}

}  // namespace

std::string NorladConfig::debug() const {
  auto doc = document(*this);
  // Debug output has no error channel, so a failure to build the tree is put into the text.
  if (!doc.ok()) return "NorladConfig { <" + doc.error().to_string() + "> }";
  return "NorladConfig " + debug_value(WValue(std::move(doc).value()));
}

// Uses the same tree as debug() but does not go through debug_value, so its masking is not
// applied.
ConfigResult<std::string> NorladConfig::to_toml() const {
  auto doc = document(*this);
  if (!doc.ok()) return platform::err(doc.error());
  return write_toml(*doc);
}

}  // namespace norlad::config
