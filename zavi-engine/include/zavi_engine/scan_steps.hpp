#pragma once
// The private steps of a wallet scan: a private-pool transaction's share for the wallet, the append of
// its note commitments to the wallet's commitment tree with the witnesses of the wallet's own notes,
// the processing of a deposit right, and the spending order of the wallet's holdings.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brelm_token_primitives/deposit_right_error.hpp"
#include "brelm_token_primitives/private_pool_rule.hpp"
#include "brelm_token_primitives/witness_tree.hpp"
#include "brelm_zavi/deposit_keys.hpp"
#include "brelm_zavi/zavi_state.hpp"
#include "platform/error_kinds.hpp"
#include "platform/result.hpp"
#include "tesmara/keys.hpp"
#include "tesmara/note.hpp"
#include "zavi_engine/witness.hpp"

namespace zavi_engine {

using ScanBytes32 = std::array<std::uint8_t, 32>;

// A private zAVI note of the wallet (first 32 bytes of its record: the nullifier).
struct PrivateNote {
  ScanBytes32 nullifier{};
  std::uint64_t value = 0;
  std::uint32_t position = 0;
  ScanBytes32 commitment{};
  // The opened note (recipient, rho, rseed) a later spend of it needs; absent where only the record is
  // known.
  std::optional<tesmara::Note> plaintext{};
};

// One unclaimed deposit right of the wallet, fields in record order (112 bytes).
struct DepositRightRecord {
  ScanBytes32 policy_id{};
  ScanBytes32 nonce{};
  ScanBytes32 nullifier{};
  std::uint64_t amount = 0;
  std::uint32_t index = 0;
  std::uint32_t position = 0;
  friend bool operator==(const DepositRightRecord&, const DepositRightRecord&) = default;
};

// The private half of a wallet state. Copies share the trees' nodes and the persistent sets.
struct WalletScanState {
  // Marks are keyed by the marked note's nullifier: the marks are the unspent nullifiers.
  brelm_token_primitives::WalletCommitmentTree note_tree;
  std::vector<PrivateNote> notes;
  brelm_zavi::PersistentSet<ScanBytes32> spent_nullifiers;
  brelm_token_primitives::DepositRightWalletTree deposit_tree;
  std::vector<DepositRightRecord> deposit_rights;
};

// What a private-pool transaction holds for the scan, as its reader yields it: its nullifiers and note
// commitments in order, the notes the wallet's keys opened (with their positions) and the nullifiers of
// the deposit rights it claims.
struct PrivatePoolPart {
  std::vector<ScanBytes32> nullifiers;
  std::vector<ScanBytes32> commitments;
  std::vector<PrivateNote> received;
  std::vector<ScanBytes32> claimed_rights;
};

// The part of a private-pool operation's proof bytes (a BTC spend) that the scan needs: its nullifiers
// and note commitments, the notes of non-zero value that `keys` open (positions from `tree_size` in action
// order) and the nullifiers of the rights it claims. It reads the spend to grow the wallet's tree as the
// pool's, so it refuses as a pool tree grower: `Spend`, `Tree` (full) or `Notes`.
[[nodiscard]] platform::Result<PrivatePoolPart, brelm_token_primitives::PoolTreeError> read_private_pool_part(
    const tesmara::FullViewingKey& keys, std::span<const std::uint8_t> proof, std::uint64_t tree_size);

struct PrivateScanResult {
  bool has_activity = false;
  __int128 net = 0;  // received - spent
};

// Received, spent and the state update of one private-pool transaction.
// Refused only by the commitment tree (as append_wallet_commitments).
[[nodiscard]] platform::Result<PrivateScanResult, brelm_token_primitives::WitnessTreeError> scan_private_pool_part(
    WalletScanState& state, const PrivatePoolPart& part);

// Appends `commitments`, marking `marks` (positions among the new leaves, nullifiers new to the
// wallet), then forgets the marks of `revealed` nullifiers. "wallet commitment tree full", "invalid
// wallet witness mark" or "invalid note commitment"; nothing changes on failure.
[[nodiscard]] platform::Status<brelm_token_primitives::WitnessTreeError> append_wallet_commitments(
    WalletScanState& state, std::span<const ScanBytes32> commitments, std::span<const PrivateNote> marks,
    std::span<const ScanBytes32> revealed);

// A deposit of `amount` satoshis to `receiver` from Bitcoin output (txid, vout) under `policy_id`: the
// wallet's receiver index when it is the wallet's (its right is then recorded and marked), nothing when
// it is another wallet's (the right still grows the tree).
namespace deposit_scan_error {
// The commitment, the recognition or the secret of the right (the key schedule's error).
struct Right {
  static constexpr std::string_view kName = "Right";
  brelm_zavi::DepositFieldError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Right { " + error.debug() + " }"; }
};
// The wallet's deposit-right tree refuses the leaf.
struct Tree {
  static constexpr std::string_view kName = "Tree";
  brelm_token_primitives::WitnessTreeError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Tree { " + error.debug() + " }"; }
};
struct Nullifier {
  static constexpr std::string_view kName = "Nullifier";
  brelm_token_primitives::DepositRightError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Nullifier { " + error.debug() + " }"; }
};
// The right's position does not fit the record's 32 bits.
struct PositionOverflow {
  static constexpr std::string_view kName = "PositionOverflow";
  std::string message() const { return "number too large to fit in target type"; }
};
}  // namespace deposit_scan_error
using DepositScanError = platform::ErrorKinds<deposit_scan_error::Right, deposit_scan_error::Tree,
                                              deposit_scan_error::Nullifier, deposit_scan_error::PositionOverflow>;

[[nodiscard]] platform::Result<std::optional<std::uint32_t>, DepositScanError> process_deposit_right(
    WalletScanState& state, const brelm_zavi::DepositRootKey& root, const ScanBytes32& policy_id,
    const brelm_zavi::DepositReceiver& receiver, const ScanBytes32& txid, std::uint32_t vout, std::uint64_t amount);

// The viewing keys of the wallet's Brelm notes (external and internal scope), prepared once per wallet.
// The prepared list points into `ivks`, so the record is never moved once built (it is held shared).
struct BrelmViewKeys {
  tesmara::FullViewingKey fvk;
  std::array<tesmara::IncomingViewingKey, 2> ivks;
  PreparedKeys prepared;
  explicit BrelmViewKeys(tesmara::FullViewingKey keys);
  BrelmViewKeys(const BrelmViewKeys&) = delete;
  BrelmViewKeys& operator=(const BrelmViewKeys&) = delete;
};

// Spending order: spent notes dropped; notes by value, largest first, then nullifier; rights by amount,
// largest first, then nullifier. Both sorts are stable.
void order_wallet_holdings(WalletScanState& state);

}  // namespace zavi_engine
