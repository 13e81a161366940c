#pragma once
// Which outgoing viewing keys a created transaction's shielded outputs get; apart from transaction
// creation so that PCDT creation names it without the builder.
#include <array>
#include <cstdint>
#include <optional>

namespace dravo_client_backend::data_api {

// The outgoing viewing keys shielded outputs are encrypted with for the sender.
struct OutgoingKeyPolicy {
  enum class Kind : std::uint8_t { FromAccount, Explicit, Discard };
  Kind kind = Kind::FromAccount;
  std::optional<std::array<std::uint8_t, 32>> payment;  // Explicit
  std::optional<std::array<std::uint8_t, 32>> change;   // Explicit

  static OutgoingKeyPolicy from_account() { return {}; }
  static OutgoingKeyPolicy discard() { return {Kind::Discard, {}, {}}; }
  static OutgoingKeyPolicy explicit_keys(std::array<std::uint8_t, 32> payment,
                                         std::optional<std::array<std::uint8_t, 32>> change = std::nullopt) {
    return {Kind::Explicit, payment, change};
  }
};

}  // namespace dravo_client_backend::data_api
