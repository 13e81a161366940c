#pragma once
// The transaction view's spend lookups: the wallet note a shielded spend consumes (by its nullifier)
// and the earlier output a transparent input consumes.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dravo_transparent/builder.hpp"
#include "kirrow_core/database/database.hpp"
#include "kirrow_core/database/tx_view.hpp"

namespace kirrow_core::database::ops {

using Nullifier = std::array<std::uint8_t, 32>;

// Pool index 0 Velmont, 1 Tesmara, 2 Harvenel.
struct SpentNoteRow {
  TxId txid{};
  std::uint32_t index = 0;  // output or action index
  std::array<std::uint8_t, 16> account{};
  std::optional<std::string> address;
  std::uint64_t value = 0;
  friend bool operator==(const SpentNoteRow&, const SpentNoteRow&) = default;
};
// None when the nullifier is not one of the wallet's notes.
platform::Result<std::optional<SpentNoteRow>, RpcError> lookup_spent_note(DbConnection& c, std::uint8_t pool_index,
                                                                          const Nullifier& nf);

struct SpendEntry {
  std::string pool;
  std::size_t spend = 0;  // position among the pool's spends, foreign ones counted
  std::string txid_prev;  // display order
  std::uint32_t index_prev = 0;
  std::string account_uuid;
  std::optional<std::string> address;
  std::uint64_t value_dribs = 0;
  std::string value;  // coins
  friend bool operator==(const SpendEntry&, const SpendEntry&) = default;
};
// The entries of the spends that consume wallet notes, in spend order; the first failed lookup ends it.
platform::Result<std::vector<SpendEntry>, RpcError> pool_spend_entries(DbConnection& c, std::uint8_t pool_index,
                                                                       std::string_view pool_label,
                                                                       std::span<const Nullifier> spends);

// The earlier transaction's outputs as the method read them: failed (its error text), unknown, or known.
struct EarlierTransaction {
  std::optional<std::string> read_error;
  std::optional<std::vector<dravo_transparent::TxOut>> outputs;  // none: not the wallet's
};
platform::Result<std::optional<dravo_transparent::TxOut>, RpcError> spent_transparent_output(
    const EarlierTransaction& earlier, std::uint32_t index);

}  // namespace kirrow_core::database::ops
