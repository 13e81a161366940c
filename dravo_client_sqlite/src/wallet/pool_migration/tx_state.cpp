/*
 * Converts migration transaction states to their stored text and back. Decoding compares against
 * the encoder's own output, so the spellings live in one place, and then demands the columns that
 * the state needs.
 */
#include "wallet/pool_migration/tx_state.hpp"

namespace dravo_client_sqlite::wallet {

std::string_view migration_tx_state_text(MigrationTxState::Kind kind) {
  switch (kind) {
    case MigrationTxState::Kind::AwaitingSignature: return "awaiting_signature";
    case MigrationTxState::Kind::Signed: return "signed";
    case MigrationTxState::Kind::Proved: return "proved";
    case MigrationTxState::Kind::Broadcast: return "broadcast";
    case MigrationTxState::Kind::Mined: return "mined";
  }
  return "awaiting_signature";
}

std::optional<MigrationTxState> decode_migration_tx_state(std::string_view state,
                                                          const std::optional<std::array<std::uint8_t, 32>>& txid,
                                                          std::optional<std::uint32_t> mined_height) {
  using Kind = MigrationTxState::Kind;
  // A new kind must be added to this list too, or its stored text decodes to nothing.
  for (const Kind k : {Kind::AwaitingSignature, Kind::Signed, Kind::Proved, Kind::Broadcast, Kind::Mined}) {
    if (state != migration_tx_state_text(k)) continue;
    switch (k) {
      case Kind::Broadcast:
        if (!txid) return std::nullopt;
        // Surplus columns are dropped, not rejected: "broadcast" with a txid and height 500
        // decodes without the height, while "mined" with a txid but no height gives nothing.
        return MigrationTxState{k, txid, std::nullopt};
      case Kind::Mined:
        if (!txid || !mined_height) return std::nullopt;
        return MigrationTxState{k, txid, mined_height};
      default:
        return MigrationTxState{k, std::nullopt, std::nullopt};
    }
  }
  return std::nullopt;
}

}  // namespace dravo_client_sqlite::wallet
