#pragma once
// The store operations transaction creation needs beyond the read side: the account of a spending key,
// the spent notes completed with their tree positions, anchors and witnesses at a checkpoint, the
// metadata of the wallet's transparent addresses, address reservations and the storing of the created
// transactions. The store implements this interface; each call is its own database transaction.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "dravo_address/parse.hpp"
#include "dravo_client_backend/data_api/wallet_db.hpp"
#include "dravo_client_backend/proposal.hpp"
#include "dravo_client_backend/wallet_error.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "dravo_primitives/transaction.hpp"
#include "dravo_protocol/memo.hpp"
#include "dravo_transparent/address.hpp"
#include "platform/result.hpp"
#include "tesmara/note.hpp"
#include "tesmara/tree.hpp"
#include "velmont_crypto/note.hpp"
#include "velmont_crypto/tree.hpp"

namespace dravo_client_backend::data_api {

using AccountUuid = std::array<std::uint8_t, 16>;

// A spent note rebuilt by the store: the note, the scope it was received on (External or Internal) and
// its position in its pool's tree.
template <class Note>
struct WalletSpendNote {
  Note note;
  KeyScope scope = KeyScope::External;
  std::uint64_t position = 0;
};

// A pool's root at one checkpoint and the witnesses of the asked positions there, in the asked order.
template <class Hash>
struct AnchorWitnesses {
  Hash root;
  std::vector<std::vector<Hash>> paths;  // sibling hashes, leaf level first
};

// Where a wallet transparent address sits in the account's key tree.
struct TransparentAddressRef {
  KeyScope scope = KeyScope::External;
  std::uint32_t index = 0;
  friend bool operator==(const TransparentAddressRef&, const TransparentAddressRef&) = default;
};

struct ReservedAddress {
  dravo_transparent::TransparentAddress address;
  std::uint32_t index = 0;
};

// One output of a created transaction as the store records it.
struct RecordedOutput {
  enum class Recipient : std::uint8_t { External, InternalNote, EphemeralTransparent, InternalTransparent };
  Recipient recipient = Recipient::External;
  ValuePool pool;
  std::uint32_t output_index = 0;  // within its pool's part of the transaction
  // External: the payment's address; InternalNote: the address a payment named, if any.
  std::optional<dravo_address::ParsedAddress> external_address;
  // InternalNote: the note the wallet receives back.
  std::optional<std::variant<velmont_crypto::Note, tesmara::Note>> note;
  // EphemeralTransparent and InternalTransparent.
  std::optional<dravo_transparent::TransparentAddress> transparent_address;
  Dribs value;
  std::optional<dravo_protocol::MemoBytes> memo;
};

struct OutgoingTransaction {
  const dravo_primitives::Transaction* transaction = nullptr;
  std::chrono::system_clock::time_point created;
  std::uint32_t target_height = 0;
  AccountUuid account{};
  std::vector<RecordedOutput> outputs;
  Dribs fee;
  std::vector<dravo_transparent::OutPoint> spent_transparent_outputs;
  // The wallet broadcasts it itself; false for a transaction handed back to a caller who sends it.
  bool broadcast_by_wallet = false;
};

class WalletWrite {
 public:
  virtual ~WalletWrite() = default;

  // The account whose viewing key this is; none when the wallet has none.
  [[nodiscard]] virtual platform::Result<std::optional<AccountUuid>, StoreError> read_wallet_account_by_key(
      const dravo_keys::UnifiedFullViewingKey& ufvk) = 0;
  // The notes in the asked order; a note that is not the account's note of that pool, unspent at the
  // target height, is an error.
  [[nodiscard]] virtual platform::Result<std::vector<WalletSpendNote<velmont_crypto::Note>>, StoreError>
  velmont_spend_notes(const AccountUuid& account, std::uint32_t target_height,
                      std::span<const SpendableNote> notes) = 0;
  // Tesmara or Harvenel.
  [[nodiscard]] virtual platform::Result<std::vector<WalletSpendNote<tesmara::Note>>, StoreError> action_spend_notes(
      const AccountUuid& account, ShieldedProtocol pool, std::uint32_t target_height,
      std::span<const SpendableNote> notes) = 0;
  // None when the pool's tree has no checkpoint with this id.
  [[nodiscard]] virtual platform::Result<std::optional<AnchorWitnesses<velmont_crypto::Node>>, StoreError>
  velmont_witnesses(std::uint32_t anchor_height, std::span<const std::uint64_t> positions) = 0;
  [[nodiscard]] virtual platform::Result<std::optional<AnchorWitnesses<tesmara::MerkleHashTesmara>>, StoreError>
  action_witnesses(ShieldedProtocol pool, std::uint32_t anchor_height, std::span<const std::uint64_t> positions) = 0;
  // None for an address the account does not derive.
  [[nodiscard]] virtual platform::Result<std::optional<TransparentAddressRef>, StoreError> transparent_address_metadata(
      const AccountUuid& account, const dravo_transparent::TransparentAddress& address) = 0;
  // The next n addresses of the scope, marked as used; committed at once.
  [[nodiscard]] virtual platform::Result<std::vector<ReservedAddress>, StoreError> reserve_ephemeral_addresses(
      const AccountUuid& account, std::uint32_t n) = 0;
  [[nodiscard]] virtual platform::Result<std::vector<ReservedAddress>, StoreError> reserve_internal_addresses(
      const AccountUuid& account, std::uint32_t n) = 0;
  // All or nothing.
  [[nodiscard]] virtual platform::Status<StoreError> store_sent_transactions(
      std::span<const OutgoingTransaction> transactions) = 0;
};

}  // namespace dravo_client_backend::data_api
