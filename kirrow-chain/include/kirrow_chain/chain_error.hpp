#pragma once
// The chain backend's error value. `ViewExpired` tells the caller that its pinned view no longer matches
// the node's chain and that pinning a new view is the remedy; the other kinds are reported upward.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace kirrow_chain {

struct ChainError {
  enum class Kind : std::uint8_t { SourceUnavailable, ViewExpired, InvalidData, Backend };
  Kind kind = Kind::Backend;
  std::string source;  // the source error's text
  // The node's JSON-RPC error code when the node itself answered the call with an error (as opposed to a
  // call that never got an answer); only a broadcast sets it.
  std::optional<std::int32_t> node_code = std::nullopt;

  static ChainError source_unavailable(std::string s) { return {Kind::SourceUnavailable, std::move(s), std::nullopt}; }
  static ChainError view_expired(std::string s) { return {Kind::ViewExpired, std::move(s), std::nullopt}; }
  static ChainError invalid_data(std::string s) { return {Kind::InvalidData, std::move(s), std::nullopt}; }
  static ChainError backend(std::string s) { return {Kind::Backend, std::move(s), std::nullopt}; }

  // "chain source unavailable: {}", "chain view expired: {}", "chain source returned invalid data: {}",
  // "chain backend error: {}".
  std::string message() const;
  friend bool operator==(const ChainError&, const ChainError&) = default;
};

}  // namespace kirrow_chain
