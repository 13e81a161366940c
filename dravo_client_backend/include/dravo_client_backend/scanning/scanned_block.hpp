#pragma once
// What scanning one full block found for the wallet, and everything the store needs to extend its copies of
// the three note commitment trees and to link spends the scan could not attribute. Plain owned records:
// the scanner builds them, the write path consumes them whole.
//
// Invariants the write path may rely on:
// - every scanned output's position lies below its pool's final tree size, and the commitment at that
//   position in the pool's list is the output's, marked (`Marked`, or a `Checkpoint` marked `Marked`);
// - each unlinked list holds exactly one entry per transaction of the block, in block order;
// - every spend nullifier (and every input of a non-coinbase transaction) stands exactly once, either in a
//   spend record or in an unlinked list.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "dravo_client_backend/data_api/low_level/transparent_output.hpp"
#include "dravo_note_encryption/note_encryption.hpp"
#include "dravo_primitives/block.hpp"
#include "dravo_primitives/transaction.hpp"
#include "incrementalmerkletree/position.hpp"
#include "tesmara/bundle.hpp"
#include "tesmara/note.hpp"
#include "tesmara/tree.hpp"
#include "velmont_crypto/note.hpp"
#include "velmont_crypto/tree.hpp"

namespace dravo_client_backend::scanning {

using AccountUuid = std::array<std::uint8_t, 16>;
using BlockHeight = std::uint32_t;
using dravo_primitives::TxId;
using dravo_transparent::OutPoint;
using dravo_note_encryption::EphemeralKeyBytes;

// Scope of the shielded key that decrypted a note.
enum class Scope : std::uint8_t { External = 0, Internal = 1 };

// The checkpoint identifier of every wallet tree is the block height.
using CommitmentRetention = incrementalmerkletree::Retention<BlockHeight>;

// Which of the two action pools a Tesmara-shaped record came from (also the note's version).
using BundleKind = tesmara::ValuePool;

template <class Nullifier>
struct ScannedSpend {
  std::size_t index = 0;  // spend (Velmont) or action (Tesmara, Harvenel) in its bundle
  Nullifier nullifier{};
  AccountUuid account{};  // of the first tracked note with this nullifier
  friend bool operator==(const ScannedSpend&, const ScannedSpend&) = default;
};
using VelmontScannedSpend = ScannedSpend<velmont_crypto::Nullifier>;
using TesmaraScannedSpend = ScannedSpend<tesmara::Nullifier>;

struct TransparentSpend {
  std::size_t index = 0;  // input index in the transaction
  OutPoint outpoint;
  AccountUuid account{};
  friend bool operator==(const TransparentSpend&, const TransparentSpend&) = default;
};

struct VelmontScannedOutput {
  std::size_t index = 0;  // output in its bundle
  EphemeralKeyBytes ephemeral_key;  // as it stands in the transaction
  velmont_crypto::Note note;
  bool is_change = false;  // the receiving account also spent in this transaction
  std::uint64_t position = 0;  // leaf position in the Velmont tree
  std::optional<velmont_crypto::Nullifier> nullifier;  // none when the key cannot derive nullifiers
  AccountUuid account{};
  std::optional<Scope> recipient_key_scope;
};

// Tesmara and Harvenel: the same shape, told apart by the bundle kind.
struct TesmaraScannedOutput {
  std::size_t index = 0;  // action in its bundle
  EphemeralKeyBytes ephemeral_key;
  tesmara::Note note;
  bool is_change = false;
  std::uint64_t position = 0;
  std::optional<tesmara::Nullifier> nullifier;
  AccountUuid account{};
  std::optional<Scope> recipient_key_scope;
  BundleKind bundle_kind = BundleKind::Tesmara;
};

struct ScannedTransaction {
  TxId txid;
  std::uint16_t block_index = 0;
  std::vector<TransparentSpend> transparent_spends;
  std::vector<data_api::ll::wallet::DetectedTransparentOutput> transparent_outputs;
  std::vector<VelmontScannedSpend> velmont_spends;
  std::vector<VelmontScannedOutput> velmont_outputs;
  std::vector<TesmaraScannedSpend> tesmara_spends;
  std::vector<TesmaraScannedOutput> tesmara_outputs;
  std::vector<TesmaraScannedSpend> harvenel_spends;
  std::vector<TesmaraScannedOutput> harvenel_outputs;
};

// One transaction's spends of a pool (or transparent inputs) that matched nothing the wallet tracks.
template <class Item>
struct UnlinkedEntry {
  TxId txid;
  std::uint16_t block_index = 0;
  std::vector<Item> items;
  friend bool operator==(const UnlinkedEntry&, const UnlinkedEntry&) = default;
};

template <class Node, class Nullifier>
struct PoolScanData {
  using node_type = Node;
  using nullifier_type = Nullifier;

  std::uint32_t final_tree_size = 0;  // leaves after this block
  // Every commitment the block adds, in block and bundle order; entry k sits at position
  // final_tree_size - commitments.size() + k.
  std::vector<std::pair<Node, CommitmentRetention>> commitments;
  std::vector<UnlinkedEntry<Nullifier>> unlinked_nullifiers;

  // Position of the block's first commitment in the pool's tree.
  std::uint64_t start_position() const { return final_tree_size - static_cast<std::uint64_t>(commitments.size()); }
};
using VelmontScanData = PoolScanData<velmont_crypto::Node, velmont_crypto::Nullifier>;
using TesmaraScanData = PoolScanData<tesmara::MerkleHashTesmara, tesmara::Nullifier>;

struct ScannedBlock {
  BlockHeight height = 0;
  dravo_primitives::BlockHash hash;  // internal byte order
  std::uint32_t time = 0;
  std::vector<ScannedTransaction> transactions;  // only those with a finding, ascending block index
  VelmontScanData velmont;
  TesmaraScanData tesmara;
  TesmaraScanData harvenel;
  std::vector<UnlinkedEntry<OutPoint>> transparent_unlinked_outpoints;
};

}  // namespace dravo_client_backend::scanning
