// The example configuration writer: the fixed header, then every section in declaration order with its
// documentation as comment lines; the two required keys live, every other key commented with its
// default (or UNSET).
#include <map>
#include <optional>

#include "config/docs.hpp"
#include "kirrow_core/config/example_config.hpp"
#include "kirrow_core/config/kirrow_config.hpp"
#include "platform/panic.hpp"
#include "platform/money.hpp"

namespace kirrow_core::config {

namespace {

// Builds the example configuration as one string. write_example_config makes a default
// KirrowConfig, field_defaults renders its values as TOML text in a map keyed by section path and
// key, and Writer appends header, headings, documentation and key lines in the order it is called.
// The layout comes from the key lists in write_example_config, the texts from the docs lookup and
// the values from the map. All three must agree on the names: a listed key that lacks its text or
// its map entry causes a panic.
constexpr std::string_view kHeader =
    "# Default configuration for Kirrow.\n"
    "#\n"
    "# This file is generated as an example using Kirrow's current defaults. It can\n"
    "# be used as a skeleton for custom configs.\n"
    "#\n"
    "# Fields that are required to be set are uncommented, and set to an example\n"
    "# value. Every other field is commented out, and set to the current default\n"
    "# value that Kirrow will use for it (or `UNSET` if the field has no default).\n"
    "#\n"
    "# Leaving a field commented out means that Kirrow will always use the latest\n"
    "# default value, even if it changes in future. Uncommenting a field but keeping\n"
    "# it set to the current default value means that Kirrow will treat it as a\n"
    "# user-configured value going forward.\n"
    "\n";
// Pins the header's length in bytes, so a change to the text that alters its length stops the
// build until the number is changed too.
static_assert(kHeader.size() == 667);

// A TOML string in its basic (double-quoted) form.
std::string toml_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // The quote and the backslash would otherwise end the string or start an escape; a"b is
    // written as "a\"b".
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          // The escape is six characters plus the terminating null, which fits in eight.
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Joins items as they are, without quoting, so callers must pass finished TOML values. Two quoted
// strings give ["a", "b"].
std::string toml_array(const std::vector<std::string>& items) {
  if (items.empty()) return "[]";
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += items[i];
  }
  return out + "]";
}

std::string toml_bool(bool b) { return b ? "true" : "false"; }
std::string toml_int(std::uint64_t v) {
  // TOML integers are signed 64-bit; a larger value has no TOML form.
  if (v > static_cast<std::uint64_t>(INT64_MAX)) platform::panic("internal error: entered unreachable code");
  return std::to_string(v);
}

// The largest amount of dribs (21 million coins).
constexpr std::uint64_t kMaxMoney = static_cast<std::uint64_t>(platform::kMaxMoney);
// Exactly kMaxMoney is accepted; one more panics. The value itself is returned unchanged.
std::uint64_t non_negative_amount(std::uint64_t dribs) {
  if (dribs > kMaxMoney) platform::panic("assertion failed: amount <= MAX_MONEY");
  return dribs;
}

using Key = std::pair<std::string, std::string>;  // (section path, key)
using Defaults = std::map<Key, std::optional<std::string>>;

// Every key that goes through key_block needs an entry here. An entry holding nullopt is printed
// as UNSET, whereas an absent entry panics, so a key without a default must still be listed.
Defaults field_defaults(const KirrowConfig& c) {
  Defaults d;
  // Quoting happens only when a value is present, so the later UNSET fallback appears bare and
  // can't be mistaken for a quoted string.
  auto opt_str = [](const std::optional<std::string>& v) -> std::optional<std::string> {
    if (!v) return std::nullopt;
    return toml_string(*v);
  };
  // The empty section path stands for the top level of the file.
  d[{"", "backend"}] = toml_string(kBackendName);
  d[{"builder", "spend_zeroconf_change"}] = toml_bool(c.spend_zeroconf_change());
  d[{"builder", "trusted_confirmations"}] = toml_int(c.trusted_confirmations());
  d[{"builder", "tx_expiry_delta"}] = toml_int(c.tx_expiry_delta());
  d[{"builder", "untrusted_confirmations"}] = toml_int(c.untrusted_confirmations());
  d[{"builder.limits", "tesmara_actions"}] = toml_int(c.builder.limits.tesmara_actions_or_default());
  d[{"consensus", "network"}] = toml_string(network_type_config_name(c.consensus.network));
  d[{"consensus", "brelm_pow"}] = toml_bool(c.consensus.brelm_pow);
  {
    std::vector<std::string> items;
    // Each item is quoted here because toml_array does not quote; with no items the result is [].
    for (const auto& p : c.consensus.regtest_nuparams) items.push_back(toml_string(p.to_string()));
    d[{"consensus", "regtest_nuparams"}] = toml_array(items);
  }
  d[{"database", "wallet"}] = toml_string(c.database.wallet.value_or("wallet.db"));
  d[{"external", "broadcast"}] = toml_bool(c.broadcast());
  d[{"external", "export_dir"}] = opt_str(c.external.export_dir);
  d[{"external", "notify"}] = opt_str(c.external.notify);
  d[{"features", "as_of_version"}] = toml_string(c.features.as_of_version);
  d[{"features", "legacy_pool_seed_fingerprint"}] = std::nullopt;
  d[{"indexer", "validator_address"}] = opt_str(c.indexer.validator_address);
  d[{"indexer", "validator_cookie_path"}] = opt_str(c.indexer.validator_cookie_path);
  d[{"indexer", "validator_user"}] = opt_str(c.indexer.validator_user);
  // A password is never written out, whatever the configuration holds.
  d[{"indexer", "validator_password"}] = std::nullopt;
  // These two are fixed sample texts, not read from the configuration c.
  d[{"indexer.read_state_service", "grpc_address"}] = toml_string("127.0.0.1:8230");
  d[{"indexer.read_state_service", "norla_state_path"}] = toml_string("/home/<username>/.cache/norla");
  d[{"keystore", "encryption_identity"}] = toml_string(c.keystore.encryption_identity.value_or("encryption-identity.txt"));
  d[{"keystore", "require_backup"}] = toml_bool(c.require_backup());
  d[{"note_management", "min_note_value"}] = toml_int(non_negative_amount(c.note_management.min_note_value_or_default()));
  d[{"note_management", "target_note_count"}] = toml_int(c.note_management.target_note_count_or_default());
  d[{"rpc", "async_operation_limit"}] = toml_int(c.rpc.async_operation_limit_or_default());
  d[{"rpc", "allow_insecure_remote_bind"}] = toml_bool(c.rpc.allow_insecure_remote_bind_or_default());
  {
    std::vector<std::string> items;
    for (const auto& a : c.rpc.bind) items.push_back(toml_string(a.to_string()));
    d[{"rpc", "bind"}] = toml_array(items);
  }
  d[{"rpc", "timeout"}] = toml_int(c.rpc.timeout_or_default());
  d[{"sync", "recover_batch_size"}] = toml_int(c.sync.recover_batch_size_or_default());
  d[{"sync", "lock_threshold"}] = toml_int(c.sync.lock_threshold_or_default());
  return d;
}

// Path and key must both match, so a key of the same name in another section stays commented out.
bool is_required(std::string_view path, std::string_view key) {
  return (path == "consensus" && key == "network") || (path == "features" && key == "as_of_version");
}

// Collects the output in out_, strictly in call order, with nothing rearranged later. The defaults
// are rendered once in the constructor and only looked up afterwards.
class Writer {
 public:
  explicit Writer(const KirrowConfig& c) : defaults_(field_defaults(c)) {}

  // Moves the buffer out, so it can be called only on an rvalue and has to be the last use of the
  // writer.
  std::string finish() && { return std::move(out_); }

  void raw(std::string_view s) { out_ += s; }
  void line(std::string_view s) {
    out_ += s;
    out_ += '\n';
  }

  // Section documentation keeps leading spaces; key documentation loses one.
  void doc_lines(std::string_view text, bool key_doc) {
    std::size_t start = 0;
    // A final newline moves start to the end of the text and stops the loop, so it adds no extra
    // empty comment line. Empty text writes nothing.
    while (start < text.size()) {
      auto nl = text.find('\n', start);
      std::string_view l = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
      start = nl == std::string_view::npos ? text.size() : nl + 1;
      // The carriage return goes before the emptiness test, so a blank line with a CRLF ending
      // also becomes a bare hash.
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      // One space is dropped because the prefix written below supplies one; deeper indentation
      // keeps the rest.
      if (key_doc && !l.empty() && l.front() == ' ') l.remove_prefix(1);
      if (l.empty())
        line("#");
      else
        line(std::string("# ") + std::string(l));
    }
  }

  // Writes the documentation, the key line and a blank line. For a database.wallet default of
  // wallet.db the key line is #wallet = "wallet.db"; consensus.network, being required, gets no
  // hash sign.
  void key_block(std::string_view path, std::string_view key, std::string_view doc) {
    auto it = defaults_.find({std::string(path), std::string(key)});
    if (it == defaults_.end()) platform::panic("need to update field_defaults with changes to KirrowConfig");
    doc_lines(doc, true);
    line(std::string(is_required(path, key) ? "" : "#") + std::string(key) + " = " + it->second.value_or("UNSET"));
    line("");
  }

  // A type name without texts panics here, so a misspelled or undocumented section fails on the
  // first run instead of producing a heading with no description.
  const docs::SectionDocs& section_docs(std::string_view type) {
    const auto* s = docs::section(type);
    if (!s) platform::panic("present");
    return *s;
  }
  std::string_view key_doc(const docs::SectionDocs& s, std::string_view key) {
    auto d = docs::key(s, key);
    if (!d) platform::panic("present");
    return *d;
  }

  // The table header is written live even when all keys below it are commented out, so
  // uncommenting a key puts it in the right table.
  void section_head(std::string_view path, const docs::SectionDocs& s) {
    line("");
    line("#");
    doc_lines(s.text, false);
    line("#");
    line(std::string("[") + std::string(path) + "]");
    line("");
  }

  // A section whose keys are all plain key blocks.
  void plain_section(std::string_view path, std::string_view type, std::initializer_list<std::string_view> keys) {
    const auto& s = section_docs(type);
    section_head(path, s);
    for (auto k : keys) key_block(path, k, key_doc(s, k));
  }

  // Differs from plain_section in that the caller supplies the header line, already commented out.
  // The keys must then stay commented too, since a live key would fall into the table opened
  // before this one.
  void optional_table(std::string_view path, std::string_view type, std::string_view note,
                      std::string_view header, std::initializer_list<std::string_view> keys, bool unset) {
    const auto& s = section_docs(type);
    line("");
    line("#");
    doc_lines(s.text, false);
    line("#");
    line(note);
    line("#");
    line(header);
    line("");
    for (auto k : keys) {
      // With unset true the defaults map is not consulted, which lets a table be written whose
      // keys have no entries there; key_block would panic on them.
      if (unset) {
        doc_lines(key_doc(s, k), true);
        std::string value_line = "#";
        value_line += k;
        value_line += " = UNSET";
        line(value_line);
        line("");
      } else {
        key_block(path, k, key_doc(s, k));
      }
    }
  }

 private:
  Defaults defaults_;
  std::string out_;
};

}  // namespace

std::string write_example_config() {
  const KirrowConfig c = KirrowConfig::default_config();
  Writer w(c);
  w.raw(kHeader);
  // Has to come before the first section: in TOML, a key after a table header belongs to that
  // table.
  w.key_block("", "backend", docs::backend_doc());

  {
    const auto& s = w.section_docs("BuilderSection");
    w.section_head("builder", s);
    for (auto k : {"spend_zeroconf_change", "trusted_confirmations", "tx_expiry_delta", "untrusted_confirmations"})
      w.key_block("builder", k, w.key_doc(s, k));
    // Follows all the builder keys, because its header closes the builder table for any key
    // written after it.
    w.plain_section("builder.limits", "BuilderLimitsSection", {"tesmara_actions"});
  }
  w.plain_section("consensus", "ConsensusSection", {"network", "brelm_pow", "regtest_nuparams"});
  w.plain_section("database", "DatabaseSection", {"wallet"});
  w.plain_section("external", "ExternalSection", {"broadcast", "export_dir", "notify"});
  w.plain_section("features", "FeaturesSection", {"as_of_version", "legacy_pool_seed_fingerprint"});
  // An empty key list writes only the heading and its documentation.
  w.plain_section("features.deprecated", "DeprecatedFeaturesSection", {});
  w.plain_section("features.experimental", "ExperimentalFeaturesSection", {});
  w.plain_section("indexer", "IndexerSection",
                  {"validator_address", "validator_cookie_path", "validator_user", "validator_password"});
  // Passes false because both keys have entries in field_defaults, so their sample values are
  // shown.
  w.optional_table("indexer.read_state_service", "ReadStateServiceSection",
                   "# This section is optional. Uncomment the header and fields below to enable it.",
                   "#[indexer.read_state_service]", {"grpc_address", "norla_state_path"}, false);
  w.plain_section("keystore", "KeyStoreSection", {"encryption_identity", "require_backup"});
  w.plain_section("note_management", "NoteManagementSection", {"min_note_value", "target_note_count"});
  {
    const auto& s = w.section_docs("RpcSection");
    w.section_head("rpc", s);
    for (auto k : {"async_operation_limit", "bind", "allow_insecure_remote_bind", "timeout"})
      w.key_block("rpc", k, w.key_doc(s, k));
    // Passes true because field_defaults has no rpc.auth entries. The double brackets are TOML's
    // array-of-tables form, where each repeated header adds one element.
    w.optional_table("rpc.auth", "RpcAuthSection", "# Repeat this section to add more entries to the list.",
                     "#[[rpc.auth]]", {"user", "password", "pwhash"}, true);
  }
  w.plain_section("sync", "SyncSection", {"recover_batch_size", "lock_threshold"});
  return std::move(w).finish();
}

}  // namespace kirrow_core::config
