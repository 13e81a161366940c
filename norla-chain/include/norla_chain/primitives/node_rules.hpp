#pragma once
// Small rules of the node's RPC, configuration and tree code that sit beside the chain types.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "platform/error_kinds.hpp"
#include "platform/result.hpp"

namespace norla_chain::primitives {

// ---- light-wallet mempool exclusion ----

struct IdHasher {
  std::size_t operator()(const std::array<std::uint8_t, 32>& id) const noexcept;
};
using IdSet = std::unordered_set<std::array<std::uint8_t, 32>, IdHasher>;

inline constexpr std::size_t kMaxExcludeEntries = 20'000;
namespace exclude_entries_error {
struct TooMany {
  static constexpr std::string_view kName = "TooMany";
  std::size_t entries = 0;
  std::string message() const {
    return "too many exclude entries: the limit is " + std::to_string(kMaxExcludeEntries);
  }
  std::string debug() const { return "TooMany { entries: " + std::to_string(entries) + " }"; }
};
}  // namespace exclude_entries_error
using ExcludeEntriesError = platform::ErrorKinds<exclude_entries_error::TooMany>;
// `TooMany` when the list is longer than the limit.
[[nodiscard]] platform::Status<ExcludeEntriesError> check_exclude_entry_count(std::size_t entries);
// The ids (stored byte order) that an entry, a 1- to 32-byte id suffix, picks out uniquely.
IdSet excluded_mempool_ids(const std::vector<std::array<std::uint8_t, 32>>& ids,
                           const std::vector<std::vector<std::uint8_t>>& exclude);

// ---- configuration checks ----

using WarningSink = std::function<void(const std::string& text, const std::string& field_name,
                                       std::optional<std::size_t> configured)>;
// 0 falls back to the default with the warning "<key> should be greater than 0, using default value of <d> instead".
std::size_t positive_or_default(std::optional<std::size_t> configured, std::string_view key, std::size_t fallback,
                                const WarningSink& warn);
inline constexpr std::size_t kMaxExtraCoinbaseData = 86;
namespace extra_coinbase_data_error {
// Measured in bytes of the configured text, not characters.
struct TooLong {
  static constexpr std::string_view kName = "TooLong";
  std::size_t bytes = 0;
  std::string message() const {
    return "extra_coinbase_data is " + std::to_string(bytes) + " bytes, but the maximum is " +
           std::to_string(kMaxExtraCoinbaseData);
  }
  std::string debug() const { return "TooLong { bytes: " + std::to_string(bytes) + " }"; }
};
}  // namespace extra_coinbase_data_error
using ExtraCoinbaseDataError = platform::ErrorKinds<extra_coinbase_data_error::TooLong>;
[[nodiscard]] platform::Status<ExtraCoinbaseDataError> check_extra_coinbase_data(const std::optional<std::string>& data);

// ---- RPC ----

struct JsonRpcError {
  std::int64_t code = 0;
  std::string message;
  friend bool operator==(const JsonRpcError&, const JsonRpcError&) = default;
};
inline constexpr std::int64_t kMiscRpcErrorCode = -1;

// Any failure with a display text becomes a JSON-RPC error with the legacy code -1.
template <class T, class E, class Display>
platform::Result<T, JsonRpcError> map_failure_to_misc_rpc_error(platform::Result<T, E> r, Display&& display) {
  if (r.ok()) return std::move(r).value();
  return platform::err(JsonRpcError{kMiscRpcErrorCode, display(r.error())});
}

// ---- error texts ----

enum class TreePool : std::uint8_t { Mulvec, Velmont, Tesmara, Harvenel };
// "mulvec error: the note commitment tree is full", "harvenel error: The note commitment tree is full", ...
std::string note_commitment_tree_full_message(TreePool pool);

}  // namespace norla_chain::primitives
