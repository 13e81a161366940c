// The strict reader of `kirrow.toml`: every table maps onto one record, keys in document order; the
// first failure ends the read and points at its place in the document.
#include <algorithm>
#include <functional>
#include <sstream>

#include "config/toml.hpp"
#include "kirrow_core/config/kirrow_config.hpp"

namespace kirrow_core::config {

namespace {

// Turns the text of the configuration file into a KirrowConfig, or into an error that shows the
// offending line. parse_kirrow_config parses the TOML and hands the root table to read_root; from
// there read_record matches each key against a list of Field entries, whose closures store the
// value in the record or descend into a nested section. A reader returns an empty St on success,
// and a Failure passes up through its callers unchanged. Records may be half filled at that point,
// but the partial config is dropped. The failure's region then becomes a SourceSpan, from which
// ConfigError::to_string draws the excerpt.
struct Failure {
  std::string message;
  toml::source_region where;
};
using St = std::optional<Failure>;

// Names the value that was found, for the "invalid type" and "invalid value" messages. Scalars are
// shown with their value, while dates, tables and arrays are named by kind only.
std::string describe(const toml::node& n) {
  if (auto b = n.as_boolean()) return std::string("boolean `") + (b->get() ? "true" : "false") + "`";
  if (auto i = n.as_integer()) return std::string("integer `") + std::to_string(i->get()) + "`";
  if (auto f = n.as_floating_point()) {
    std::ostringstream os;
    // The stream's default precision of six digits applies, so 0.123456789 is shown as 0.123457
    // and 1.0 as 1.
    os << f->get();
    return std::string("floating point `") + os.str() + "`";
  }
  if (auto s = n.as_string()) return "string \"" + s->get() + "\"";
  if (n.is_date() || n.is_time() || n.is_date_time()) return "datetime";
  if (n.is_table()) return "map";
  if (n.is_array()) return "sequence";
  return "unit value";
}

Failure at(const toml::node& n, std::string message) { return Failure{std::move(message), n.source()}; }
Failure invalid_type(const toml::node& n, std::string_view expected) {
  return at(n, std::string("invalid type: ") + describe(n) + std::string(", expected ") + std::string(expected));
}
Failure invalid_value(const toml::node& n, std::string_view expected) {
  return at(n, std::string("invalid value: ") + describe(n) + std::string(", expected ") + std::string(expected));
}

// Lists the names a record knows: one name gives `a`, two give `a` or `b`, and three give "one of
// `a`, `b`, `c`". The list must not be empty, which holds as the records here have at least one
// field.
std::string one_of(const std::vector<std::string_view>& names) {
  auto q = [](std::string_view s) { return std::string("`") + std::string(s) + "`"; };
  if (names.size() == 1) return q(names[0]);
  if (names.size() == 2) return q(names[0]) + " or " + q(names[1]);
  std::string s = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) s += ", ";
    s += q(names[i]);
  }
  return s;
}

// ---- Value readers: each converts one node into `out` ----

St read(const toml::node& n, bool& out) {
  const auto* b = n.as_boolean();
  if (!b) return invalid_type(n, "a boolean");
  out = b->get();
  return std::nullopt;
}

// Shared by the unsigned readers and by nonzero(). `name` is used only for the message and has to
// be kept in step with U by the caller. `out` is written only after all checks have passed.
template <class U>
St read_unsigned(const toml::node& n, U& out, std::string_view name, bool nonzero) {
  const auto* i = n.as_integer();
  const std::string expected = nonzero ? std::string("a nonzero ") + std::string(name) : std::string(name);
  if (!i) return invalid_type(n, expected);
  const std::int64_t v = i->get();
  // The sign is tested first, because a negative number cast to unsigned would become a huge one.
  // For u16, both -1 and 65536 are refused while 65535 passes. TOML integers are signed 64-bit, so
  // a u64 setting can reach no further than 2^63 - 1.
  if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<U>::max()) return invalid_value(n, expected);
  if (nonzero && v == 0) return invalid_value(n, expected);
  out = static_cast<U>(v);
  return std::nullopt;
}
St read(const toml::node& n, std::uint16_t& out) { return read_unsigned(n, out, "u16", false); }
St read(const toml::node& n, std::uint32_t& out) { return read_unsigned(n, out, "u32", false); }
St read(const toml::node& n, std::uint64_t& out) { return read_unsigned(n, out, "u64", false); }

St read(const toml::node& n, std::string& out) {
  const auto* s = n.as_string();
  if (!s) return invalid_type(n, "a string");
  out = s->get();
  return std::nullopt;
}

St read(const toml::node& n, platform::SecretString& out) {
  const auto* s = n.as_string();
  if (!s) return invalid_type(n, "a string");
  out = platform::SecretString(std::string_view(s->get()));
  return std::nullopt;
}

// A value that is not a string is an invalid type, while a string that does not parse as an
// address is an invalid value; the two messages differ only in that word.
St read(const toml::node& n, SocketAddr& out) {
  const auto* s = n.as_string();
  if (!s) return invalid_type(n, "socket address");
  auto a = parse_socket_addr(s->get());
  if (!a) return invalid_value(n, "socket address");
  out = *a;
  return std::nullopt;
}

St read(const toml::node& n, NetworkType& out) {
  const auto* s = n.as_string();
  if (!s) return invalid_type(n, "a supported network name, such as 'brelm'");
  auto t = parse_network_type(s->get());
  // An unknown name gets the same wording as a value that is not a string, so "foo" reads: invalid
  // type: string "foo", expected a supported network name.
  if (!t) return invalid_type(n, "a supported network name, such as 'brelm'");
  out = *t;
  return std::nullopt;
}

St read(const toml::node& n, RegtestNuParam& out) {
  const auto* s = n.as_string();
  if (!s) return invalid_type(n, "a string");
  auto p = parse_regtest_nuparam(s->get());
  if (!p) return at(n, "Invalid `regtest_nuparam`");
  out = *p;
  return std::nullopt;
}

St read(const toml::node& n, drp32::SeedFingerprint& out) {
  const auto* s = n.as_string();
  if (!s) return invalid_type(n, "a string");
  auto fp = parse_legacy_seed_fingerprint(s->get());
  // The fingerprint parser's own message is passed on; only the position is added here.
  if (!fp.ok()) return at(n, fp.error().message());
  out = fp.value();
  return std::nullopt;
}

template <class T>
St read(const toml::node& n, std::optional<T>& out) {
  // Reads into a temporary, so a failed read leaves the optional as it was. A key that is absent
  // never gets here, which is how an optional stays empty.
  T v{};
  if (auto f = read(n, v)) return f;
  out = std::move(v);
  return std::nullopt;
}

template <class T>
St read(const toml::node& n, std::vector<T>& out) {
  const auto* a = n.as_array();
  if (!a) return invalid_type(n, "a sequence");
  // The array replaces what the vector held before, so an empty array gives an empty list.
  out.clear();
  for (const auto& item : *a) {
    T v{};
    // The failure points at the faulty element, not at the whole array, and the elements after it
    // are not looked at.
    if (auto f = read(item, v)) return f;
    out.push_back(std::move(v));
  }
  return std::nullopt;
}

// The top-level `backend` key: its syntax is part of reading the file, before any section is applied.
St read_backend_name(const toml::node& n, std::optional<std::string>& out) {
  const auto* s = n.as_string();
  if (!s) return invalid_type(n, "a string");
  const std::string& name = s->get();
  // Only the spelling is checked, not whether a backend of that name exists. "node-2" passes;
  // "Node" and "node_2" fail on the capital and the underscore.
  const bool well_formed = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (!well_formed)
    return at(n, "invalid backend name '" + name + "': backend names are nonempty, lowercase alphanumeric plus hyphens");
  out = name;
  return std::nullopt;
}

// ---- Records ----

template <class Rec>
struct Field {
  // A view, so it must refer to text that outlives the list of fields; the lists below use string
  // literals.
  std::string_view name;
  // Checked only once all keys present in the table have been read.
  bool required;
  std::function<St(Rec&, const toml::node&)> read;
};

// Binds a key to a member. The type of the member selects the read overload at compile time, so a
// member of a new type needs a matching overload. Fields are optional unless stated otherwise.
template <class Rec, class T>
Field<Rec> field(std::string_view name, T Rec::*member, bool required = false) {
  return Field<Rec>{name, required, [member](Rec& r, const toml::node& n) { return read(n, r.*member); }};
}

// Like field(), but zero is refused: with the type name "u16", a 0 fails with "expected a nonzero
// u16". It takes optional members only, so leaving the key out remains possible and is distinct
// from zero.
template <class Rec, class T>
Field<Rec> nonzero(std::string_view name, std::optional<T> Rec::*member, std::string_view type_name) {
  return Field<Rec>{name, false, [member, type_name](Rec& r, const toml::node& n) -> St {
                      T v{};
                      if (auto f = read_unsigned(n, v, type_name, true)) return f;
                      r.*member = v;
                      return std::nullopt;
                    }};
}

// The entries of a table in the order they stand in the document.
std::vector<std::pair<const toml::key*, const toml::node*>> in_document_order(const toml::table& t) {
  std::vector<std::pair<const toml::key*, const toml::node*>> out;
  // The pointers refer into t, so the result must not outlive the table.
  for (const auto& [k, v] : t) out.emplace_back(&k, &v);
  auto pos = [](const toml::key& k) { return std::pair(k.source().begin.line, k.source().begin.column); };
  std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) { return pos(*a.first) < pos(*b.first); });
  return out;
}

// Reads one table into `rec`. Keys that are absent leave the members of `rec` at the values they
// came in with, so defaults have to be in place before the call.
template <class Rec>
St read_record(const toml::node& n, std::string_view expecting, const std::vector<Field<Rec>>& fields, Rec& rec) {
  const auto* t = n.as_table();
  if (!t) return invalid_type(n, expecting);
  std::vector<std::string_view> names;
  for (const auto& f : fields) names.push_back(f.name);
  // Runs parallel to `fields` and `names`: one index serves all three. The marks tell the final
  // loop which required keys never appeared.
  std::vector<bool> seen(fields.size(), false);
  for (const auto& [k, v] : in_document_order(*t)) {
    const std::string_view key = k->str();
    auto it = std::find(names.begin(), names.end(), key);
    // Unknown keys are errors, so a misspelt setting is not ignored. The failure points at the
    // key, whereas failures from the field readers point at the value or something inside it.
    if (it == names.end())
      return Failure{std::string("unknown field `") + std::string(key) + std::string("`, expected ") + one_of(names), k->source()};
    const auto idx = static_cast<std::size_t>(it - names.begin());
    if (seen[idx]) return Failure{std::string("duplicate field `") + std::string(key) + "`", k->source()};
    seen[idx] = true;
    if (auto f = fields[idx].read(rec, *v)) return f;
  }
  // Comes last, so a bad or unknown key is reported before a missing one. There is no key to point
  // at, hence the position of the table itself.
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].required && !seen[i]) return at(n, std::string("missing field `") + std::string(fields[i].name) + "`");
  return std::nullopt;
}

// Any key, any value: the flag tables.
St read_flags(const toml::node& n, std::string_view expecting, FeatureFlags& out) {
  const auto* t = n.as_table();
  if (!t) return invalid_type(n, expecting);
  // Nothing in this loop can fail, so the table's own order will do and no sorting by position is
  // needed.
  for (const auto& [k, v] : *t) {
    std::ostringstream os;
    if (v.is_table()) {
      os << toml::toml_formatter(*v.as_table(), toml::format_flags::none);
    } else {
      v.visit([&](const auto& x) { os << toml::toml_formatter(x, toml::format_flags::none); });
    }
    // Values are kept as TOML text whatever their type: a flag set to true is stored as the string
    // "true".
    out[std::string(k.str())] = os.str();
  }
  return std::nullopt;
}

// Binds a key to a nested table with its own reader. Unlike field(), it is required by default: a
// file without [database] fails with "missing field `database`", even though the wallet key inside
// may be left out.
template <class Rec, class Sub>
Field<Rec> section(std::string_view name, Sub Rec::*member, St (*reader)(const toml::node&, Sub&),
                   bool required = true) {
  return Field<Rec>{name, required, [member, reader](Rec& r, const toml::node& n) { return reader(n, r.*member); }};
}

St read_limits(const toml::node& n, BuilderLimitsSection& s) {
  // The "struct ... with 1 element" text shows up only when the value is not a table: `limits = 3`
  // gives "invalid type: integer `3`, expected struct BuilderLimitsSection with 1 element". The
  // number is plain text, so it has to be changed by hand along with the field list, here and in
  // the readers below.
  return read_record<BuilderLimitsSection>(n, "struct BuilderLimitsSection with 1 element",
                                           {field("tesmara_actions", &BuilderLimitsSection::tesmara_actions)}, s);
}

St read_builder(const toml::node& n, BuilderSection& s) {
  return read_record<BuilderSection>(n, "struct BuilderSection with 5 elements",
                                     {field("spend_zeroconf_change", &BuilderSection::spend_zeroconf_change),
                                      field("trusted_confirmations", &BuilderSection::trusted_confirmations),
                                      field("tx_expiry_delta", &BuilderSection::tx_expiry_delta),
                                      field("untrusted_confirmations", &BuilderSection::untrusted_confirmations),
                                      section("limits", &BuilderSection::limits, &read_limits)},
                                     s);
}

// Uses the numeric value of BranchId as an index, so the names must stand in the order of its
// enumerators, counted from 0, and a new enumerator needs a name here.
std::string_view upgrade_name(BranchId b) {
  static constexpr std::string_view kNames[] = {"Mulvec", "Cravensole", "Velmont", "Farrund", "Lunderset", "Worsel",
                                                "Nu5",    "Nu6",        "Nu6_1",   "Nu6_2",   "Nu6_3",     "Nu7"};
  return kNames[static_cast<std::size_t>(b)];
}

St read_consensus(const toml::node& n, ConsensusSection& s) {
  // The whole record is read before the check below, since that check combines three keys which
  // may stand in any order in the file.
  if (auto f = read_record<ConsensusSection>(n, "struct ConsensusSection with 3 elements",
                                             {field("network", &ConsensusSection::network, true),
                                              field("brelm_pow", &ConsensusSection::brelm_pow),
                                              field("regtest_nuparams", &ConsensusSection::regtest_nuparams)},
                                             s))
    return f;
  // The node and the wallet fill unlisted upgrades in opposite directions, so a regtest wallet that left
  // one out would follow other rules than its node: every upgrade must be listed.
  if (s.network == NetworkType::Regtest && !s.brelm_pow) {
    std::string missing;
    for (std::size_t u = 0; u < dravo_protocol::kNetworkUpgradeCount; ++u) {
      const BranchId b = dravo_protocol::upgrade_branch(static_cast<dravo_protocol::NetworkUpgrade>(u));
      // Only presence counts here; the heights are neither compared nor checked for order.
      const bool listed = std::any_of(s.regtest_nuparams.begin(), s.regtest_nuparams.end(),
                                      [&](const RegtestNuParam& p) { return p.upgrade == b; });
      // The separator goes in front of all names but the first, giving for example "Nu5, Nu6".
      if (!listed) missing += (missing.empty() ? "" : ", ") + std::string(upgrade_name(b));
    }
    if (!missing.empty()) {
      // Cannot be null: read_record has already refused anything that is not a table.
      const auto* t = n.as_table();
      const toml::node* place = t->get("regtest_nuparams");
      // Points at the list if there is one, and otherwise at the consensus table as a whole.
      return at(place ? *place : n, std::string("a regtest configuration must list every network upgrade in "
                                                "`regtest_nuparams`; missing: ") + missing);
    }
  }
  return std::nullopt;
}

St read_database(const toml::node& n, DatabaseSection& s) {
  return read_record<DatabaseSection>(n, "struct DatabaseSection with 1 element",
                                      {field("wallet", &DatabaseSection::wallet)}, s);
}

St read_external(const toml::node& n, ExternalSection& s) {
  return read_record<ExternalSection>(n, "struct ExternalSection with 3 elements",
                                      {field("broadcast", &ExternalSection::broadcast),
                                       field("export_dir", &ExternalSection::export_dir),
                                       field("notify", &ExternalSection::notify)},
                                      s);
}

St read_deprecated(const toml::node& n, DeprecatedFeaturesSection& s) {
  return read_flags(n, "struct DeprecatedFeaturesSection", s.other);
}
St read_experimental(const toml::node& n, ExperimentalFeaturesSection& s) {
  return read_flags(n, "struct ExperimentalFeaturesSection", s.other);
}

// as_of_version and both flag tables must be present, although the flag tables may be empty.
St read_features(const toml::node& n, FeaturesSection& s) {
  return read_record<FeaturesSection>(
      n, "struct FeaturesSection with 4 elements",
      {field("as_of_version", &FeaturesSection::as_of_version, true),
       field("legacy_pool_seed_fingerprint", &FeaturesSection::legacy_pool_seed_fingerprint),
       section("deprecated", &FeaturesSection::deprecated, &read_deprecated),
       section("experimental", &FeaturesSection::experimental, &read_experimental)},
      s);
}

St read_read_state_service(const toml::node& n, std::optional<ReadStateServiceSection>& out) {
  // Filled in a local first, so `out` gets a value only when both keys were read. The section may
  // be left out as a whole, but once it is there neither key can be missing.
  ReadStateServiceSection s;
  if (auto f = read_record<ReadStateServiceSection>(
          n, "struct ReadStateServiceSection with 2 elements",
          {field("grpc_address", &ReadStateServiceSection::grpc_address, true),
           field("norla_state_path", &ReadStateServiceSection::norla_state_path, true)},
          s))
    return f;
  out = std::move(s);
  return std::nullopt;
}

St read_indexer(const toml::node& n, IndexerSection& s) {
  return read_record<IndexerSection>(
      n, "struct IndexerSection with 6 elements",
      {field("validator_address", &IndexerSection::validator_address),
       field("validator_cookie_path", &IndexerSection::validator_cookie_path),
       field("validator_user", &IndexerSection::validator_user),
       field("validator_password", &IndexerSection::validator_password),
       field("db_path", &IndexerSection::db_path),
       section("read_state_service", &IndexerSection::read_state_service, &read_read_state_service, false)},
      s);
}

St read_keystore(const toml::node& n, KeyStoreSection& s) {
  return read_record<KeyStoreSection>(n, "struct KeyStoreSection with 2 elements",
                                      {field("encryption_identity", &KeyStoreSection::encryption_identity),
                                       field("require_backup", &KeyStoreSection::require_backup)},
                                      s);
}

St read_note_management(const toml::node& n, NoteManagementSection& s) {
  return read_record<NoteManagementSection>(
      n, "struct NoteManagementSection with 2 elements",
      {field("min_note_value", &NoteManagementSection::min_note_value),
       nonzero("target_note_count", &NoteManagementSection::target_note_count, "u16")},
      s);
}

// Expects an array of tables, as written with repeated [[rpc.auth]] headers, and appends the
// entries in file order. Only `user` is required in an entry.
St read_auth(const toml::node& n, std::vector<RpcAuthSection>& out) {
  const auto* a = n.as_array();
  if (!a) return invalid_type(n, "a sequence");
  for (const auto& item : *a) {
    RpcAuthSection s;
    if (auto f = read_record<RpcAuthSection>(item, "struct RpcAuthSection with 3 elements",
                                             {field("user", &RpcAuthSection::user, true),
                                              field("password", &RpcAuthSection::password),
                                              field("pwhash", &RpcAuthSection::pwhash)},
                                             s))
      return f;
    out.push_back(std::move(s));
  }
  return std::nullopt;
}

St read_rpc(const toml::node& n, RpcSection& s) {
  return read_record<RpcSection>(n, "struct RpcSection with 5 elements",
                                 {field("async_operation_limit", &RpcSection::async_operation_limit),
                                  field("bind", &RpcSection::bind),
                                  field("allow_insecure_remote_bind", &RpcSection::allow_insecure_remote_bind),
                                  field("timeout", &RpcSection::timeout),
                                  section("auth", &RpcSection::auth, &read_auth, false)},
                                 s);
}

St read_sync(const toml::node& n, SyncSection& s) {
  // Since this section is optional at the top level, leaving it out keeps both members at their
  // defaults.
  return read_record<SyncSection>(n, "struct SyncSection with 2 elements",
                                  {nonzero("recover_batch_size", &SyncSection::recover_batch_size, "u32"),
                                   field("lock_threshold", &SyncSection::lock_threshold)},
                                  s);
}

// The list of top-level keys. A key missing from it is rejected as unknown, so a new section needs
// an entry here as well as its own reader.
St read_root(const toml::node& n, KirrowConfig& c) {
  return read_record<KirrowConfig>(n, "struct KirrowConfig with 11 elements",
                                   {Field<KirrowConfig>{"backend", false,
                                                        [](KirrowConfig& r, const toml::node& v) {
                                                          // Written out instead of using field(), because the
                                                          // general reader for an optional string would accept
                                                          // any text and skip the check of the name's
                                                          // spelling.
                                                          return read_backend_name(v, r.backend);
                                                        }},
                                    section("builder", &KirrowConfig::builder, &read_builder),
                                    section("consensus", &KirrowConfig::consensus, &read_consensus),
                                    section("database", &KirrowConfig::database, &read_database),
                                    section("external", &KirrowConfig::external, &read_external),
                                    section("features", &KirrowConfig::features, &read_features),
                                    section("indexer", &KirrowConfig::indexer, &read_indexer),
                                    section("keystore", &KirrowConfig::keystore, &read_keystore),
                                    section("note_management", &KirrowConfig::note_management, &read_note_management),
                                    section("rpc", &KirrowConfig::rpc, &read_rpc),
                                    section("sync", &KirrowConfig::sync, &read_sync, false)},
                                   c);
}

SourceSpan span_of(const toml::source_region& r) {
  SourceSpan s;
  if (r.begin.line == 0) return s;  // no position (the root table): the start of the document
  s.line = r.begin.line;
  // Columns count from 1, and to_string subtracts 1 from this one, so a 0 would wrap around to a
  // huge number of spaces.
  s.column = r.begin.column == 0 ? 1 : r.begin.column;
  // A length is taken only from a region within one line: columns 5 to 9 give 4 carets. A region
  // over several lines, such as a table, keeps the default length.
  if (r.end.line == r.begin.line && r.end.column > r.begin.column) s.length = r.end.column - r.begin.column;
  return s;
}

}  // namespace

// Renders the error as a short excerpt: position, the line itself, a row of carets under the
// faulty part, and the message. The document is searched anew on each call, as the span holds only
// line and column.
std::string ConfigError::to_string() const {
  std::string line_text;
  {
    std::size_t start = 0;
    for (std::uint32_t l = 1; l < span.line && start <= document.size(); ++l) {
      const auto nl = document.find('\n', start);
      if (nl == std::string::npos) {
        // One past the size marks a line beyond the end of the document, which leaves the excerpt
        // empty. A start equal to the size is still valid: it is the empty line after a final
        // newline.
        start = document.size() + 1;
        break;
      }
      start = nl + 1;
    }
    if (start <= document.size()) {
      const auto nl = document.find('\n', start);
      line_text = document.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      // Files with CRLF line ends would otherwise put a carriage return into the message.
      if (!line_text.empty() && line_text.back() == '\r') line_text.pop_back();
    }
  }
  const std::string num = std::to_string(span.line);
  const std::string pad(num.size(), ' ');
  std::string out = std::string("TOML parse error at line ") + num + std::string(", column ") + std::to_string(span.column) + "\n";
  out += pad + " |\n";
  out += num + " | " + line_text + "\n";
  // Column 8 with length 3 gives seven blanks and then three carets. The column must be at least
  // 1, which span_of sees to.
  out += pad + std::string(" | ") + std::string(span.column - 1, ' ') + std::string(span.length, '^') + "\n";
  out += message;
  return out;
}

platform::Result<KirrowConfig, ConfigError> parse_kirrow_config(std::string_view text) {
  toml::table doc;
  try {
    // toml::parse reports syntax errors by throwing. They are turned into the same ConfigError as
    // the failures of read_root, so callers see one kind of error and no parse exception.
    doc = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return platform::err(ConfigError{std::string(e.description()), span_of(e.source()), std::string(text)});
  }
  KirrowConfig c;
  // The text is copied into the error because to_string needs it later, when the caller's view may
  // be gone.
  if (auto f = read_root(doc, c)) return platform::err(ConfigError{f->message, span_of(f->where), std::string(text)});
  // These two are not settings of the file: a `datadir` key is refused as unknown.
  // load_configuration fills them in after a successful parse.
  c.datadir.reset();
  c.loaded_from_file = false;
  return c;
}

}  // namespace kirrow_core::config
