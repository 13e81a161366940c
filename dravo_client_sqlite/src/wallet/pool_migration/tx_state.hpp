#pragma once
// The typed state of a planned pool-migration transaction, from its stored `state` text.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace dravo_client_sqlite::wallet {

struct MigrationTxState {
  enum class Kind : std::uint8_t { AwaitingSignature = 0, Signed = 1, Proved = 2, Broadcast = 3, Mined = 4 };
  Kind kind = Kind::AwaitingSignature;
  std::optional<std::array<std::uint8_t, 32>> txid;  // Broadcast and Mined
  std::optional<std::uint32_t> mined_height;         // Mined
  friend bool operator==(const MigrationTxState&, const MigrationTxState&) = default;
};

// "awaiting_signature", "signed", "proved", "broadcast", "mined".
std::string_view migration_tx_state_text(MigrationTxState::Kind kind);

// Nothing when the stored values form no valid state (the text is compared exactly).
std::optional<MigrationTxState> decode_migration_tx_state(std::string_view state,
                                                          const std::optional<std::array<std::uint8_t, 32>>& txid,
                                                          std::optional<std::uint32_t> mined_height);

}  // namespace dravo_client_sqlite::wallet
