#pragma once
// The readers every configuration section uses on the merged value tree (a toml++ table whose nodes
// carry their origin: a file path in their source region, or none for environment values), and the
// ordered TOML writer of the example configuration.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/toml.hpp"
#include "norlad/config/values.hpp"

namespace norlad::config {

// "the environment" for values without a source file.
std::string origin_of(const toml::node& n);

// How the shared readers name a value ("64-bit integer `5`") and how the other readers do ("integer `5`").
std::string describe_shared(const toml::node& n);
std::string describe(const toml::node& n);

// Errors in the reader's usual forms.
ConfigError invalid_type(const toml::node& n, std::string_view expected);         // no origin
ConfigError invalid_type_shared(const toml::node& n, std::string_view expected);  // with origin
ConfigError invalid_value(const toml::node& n, std::string_view expected);
ConfigError message_error(std::string text);
ConfigError unknown_field(std::string_view key, const std::vector<std::string_view>& expected);
ConfigError unknown_variant(std::string_view value, const std::vector<std::string_view>& expected);
ConfigError duplicate_field(std::string_view field);
ConfigError missing_field(std::string_view field);

// The shared value readers.
[[nodiscard]] ConfigResult<bool> read_bool(const toml::node& n);
[[nodiscard]] ConfigResult<std::uint64_t> read_u64(const toml::node& n);
[[nodiscard]] ConfigResult<std::uint32_t> read_u32(const toml::node& n);
[[nodiscard]] ConfigResult<std::optional<std::string>> read_opt_string(const toml::node& n);
[[nodiscard]] ConfigResult<std::optional<SocketAddr>> read_opt_socket_addr(const toml::node& n);
// A text that must be present (path keys without a "none").
[[nodiscard]] ConfigResult<std::string> read_string(const toml::node& n);
// A text parsed as a duration; the invalid-value error expects "a duration".
[[nodiscard]] ConfigResult<Duration> read_duration(const toml::node& n);
// A TOML array only; each element by `element`.
template <class T>
[[nodiscard]] ConfigResult<std::vector<T>> read_list(const toml::node& n,
                                                     const std::function<ConfigResult<T>(const toml::node&)>& element) {
  const auto* arr = n.as_array();
  if (!arr) return platform::err(invalid_type(n, "a sequence"));
  std::vector<T> out;
  for (std::size_t i = 0; i < arr->size(); ++i) {
    auto v = element(*arr->get(i));
    if (!v.ok()) {
      ConfigError e = v.error();
      e.at_index(i);
      return platform::err(std::move(e));
    }
    out.push_back(std::move(v).value());
  }
  return out;
}

// A record read from a table (by key, with aliases and duplicate detection) or from a list (by
// position). Fields keep the record's declared order; `names` is the list of accepted names quoted by
// the unknown-field error (primary names and aliases).
template <class Rec>
struct Field {
  std::string_view name;
  std::vector<std::string_view> aliases;
  std::function<platform::Status<ConfigError>(Rec&, const toml::node&)> read;
};

template <class Rec>
[[nodiscard]] ConfigResult<Rec> read_record(const toml::node& v, std::string_view expecting,
                                            const std::vector<Field<Rec>>& fields, Rec record) {
  if (const auto* t = v.as_table()) {
    std::vector<std::string_view> names;
    for (const auto& f : fields) {
      names.push_back(f.name);
      for (auto a : f.aliases) names.push_back(a);
    }
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [k, node] : *t) {
      const std::string_view key = k.str();
      std::size_t idx = fields.size();
      for (std::size_t i = 0; i < fields.size() && idx == fields.size(); ++i) {
        if (fields[i].name == key) idx = i;
        for (auto a : fields[i].aliases)
          if (a == key) idx = i;
      }
      if (idx == fields.size()) return platform::err(unknown_field(key, names));
      if (seen[idx]) return platform::err(duplicate_field(fields[idx].name));
      seen[idx] = true;
      auto st = fields[idx].read(record, node);
      if (!st.ok()) {
        ConfigError e = st.error();
        e.at(key);
        return platform::err(std::move(e));
      }
    }
    return record;
  }
  if (const auto* a = v.as_array()) {
    if (a->size() > fields.size())
      return platform::err(message_error("invalid length " + std::to_string(a->size()) + ", expected " +
                                         std::string(expecting) + " with " + std::to_string(fields.size()) +
                                         " elements"));
    for (std::size_t i = 0; i < a->size(); ++i) {
      auto st = fields[i].read(record, *a->get(i));
      if (!st.ok()) {
        ConfigError e = st.error();
        e.at_index(i);
        return platform::err(std::move(e));
      }
    }
    return record;
  }
  return platform::err(invalid_type(v, expecting));
}

// Field helpers for the common shapes: `member` is a pointer to the record's member.
template <class Rec, class T, class R>
Field<Rec> field(std::string_view name, T Rec::*member, R reader, std::vector<std::string_view> aliases = {}) {
  return Field<Rec>{name, std::move(aliases),
                    [member, reader](Rec& r, const toml::node& n) -> platform::Status<ConfigError> {
                      auto v = reader(n);
                      if (!v.ok()) return platform::err(v.error());
                      r.*member = std::move(v).value();
                      return {};
                    }};
}

// ---- Writing ----

// An ordered TOML value: tables keep their keys in insertion order.
struct WValue;
using WTable = std::vector<std::pair<std::string, WValue>>;
using WArray = std::vector<WValue>;
struct WValue {
  std::variant<bool, std::int64_t, std::string, WArray, WTable> v;
  WValue(bool b) : v(b) {}
  WValue(std::int64_t i) : v(i) {}
  WValue(std::string s) : v(std::move(s)) {}
  WValue(const char* s) : v(std::string(s)) {}
  WValue(WArray a) : v(std::move(a)) {}
  WValue(WTable t) : v(std::move(t)) {}
};
inline void put(WTable& t, std::string key, WValue v) { t.emplace_back(std::move(key), std::move(v)); }
template <class T>
void put_opt(WTable& t, std::string key, const std::optional<T>& v) {
  if (v) put(t, std::move(key), WValue(*v));
}
WValue u64_value(std::uint64_t v);  // TOML integers are signed; larger values are written as their decimal text

// Writes the document: top-level entries must be tables; each becomes a [section] with its scalar
// keys, and nested tables become [section.key] tables after them.
std::string write_toml(const WTable& doc);

}  // namespace norlad::config
