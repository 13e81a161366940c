#pragma once
// What the transfer-proposal driver reads from the wallet store, as an interface the store implements:
// this package sits below the store and may not link it. Every query is a read; nothing is written while
// proposing.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "dravo_client_backend/fees/change.hpp"
#include "dravo_client_backend/proposal.hpp"
#include "dravo_client_backend/wallet_error.hpp"
#include "dravo_transparent/address.hpp"
#include "dravo_transparent/builder.hpp"
#include "platform/result.hpp"

namespace dravo_client_backend::data_api::input_selection {

using AccountUuid = std::array<std::uint8_t, 16>;

// How the store orders candidates by whether they hold a lock not expired at the target height.
enum class LockOrdering : std::uint8_t { None, Ascending, Descending };

// Which transparent outputs a funding source may spend by whether they come from a coinbase transaction:
// the store's own coinbase filter codes. The default takes every output; an address of the wallet can
// hold both kinds.
enum class CoinbaseSelector : std::uint8_t { Any = 0, CoinbaseOnly = 1, NonCoinbaseOnly = 2 };

struct TransparentOutputQuery {
  AccountUuid account{};
  std::uint32_t target_height = 0;
  ConfirmationsPolicy policy;
  // The funding source's selector plus 1; the store refuses a byte that names no selector.
  std::uint8_t coinbase = static_cast<std::uint8_t>(CoinbaseSelector::Any) + 1;
  // Only outputs received on these addresses; all of the account's when absent.
  std::optional<std::vector<dravo_transparent::TransparentAddress>> listed;
  Dribs target;
  std::size_t max_rows = 0;
  LockOrdering ordering = LockOrdering::None;
  // Outputs never offered (other sends of the wallet are spending them); the selection goes on past them.
  std::vector<dravo_transparent::OutPoint> exclude;
};

struct NoteQuery {
  AccountUuid account{};
  Dribs target;
  std::vector<ShieldedProtocol> pools;  // the selectable pools, in selectable order
  std::uint32_t target_height = 0;
  ConfirmationsPolicy policy;
  std::vector<fees::NoteRef> exclude;
  LockOrdering ordering = LockOrdering::None;
};

// Spendable notes per pool; `SpendableNote::note_ref` is the store's row id.
struct PoolNotes {
  std::vector<SpendableNote> velmont, tesmara, harvenel;
  std::vector<SpendableNote>& of(ShieldedProtocol p);
  const std::vector<SpendableNote>& of(ShieldedProtocol p) const;
};

class ProposalRead {
 public:
  virtual ~ProposalRead() = default;
  [[nodiscard]] virtual platform::Result<std::vector<SpendableTransparentOutput>, StoreError>
  spendable_transparent_outputs(const TransparentOutputQuery& query) = 0;
  // For each requested pool, taken in the order Velmont, Tesmara, Harvenel, its notes for the target.
  [[nodiscard]] virtual platform::Result<PoolNotes, StoreError> spendable_notes(const NoteQuery& query) = 0;
  // The first requested pool, in the query's order, holding one note that covers the target: that note alone.
  [[nodiscard]] virtual platform::Result<std::optional<SpendableNote>, StoreError> covering_note(
      const NoteQuery& query) = 0;
  // The account's notes above `min_value` (leaving out `exclude`) and the change it can receive.
  [[nodiscard]] virtual platform::Result<fees::WalletNoteMeta, StoreError> note_meta(
      const AccountUuid& account, Dribs min_value, std::uint32_t target_height,
      std::span<const fees::NoteRef> exclude) = 0;
};

// The wallet database as the driver sees it: each read runs with a reader the store hands in.
class WalletRead {
 public:
  virtual ~WalletRead() = default;
  virtual void with_wallet_read(const std::function<void(ProposalRead&)>& read) = 0;
};

}  // namespace dravo_client_backend::data_api::input_selection
