#pragma once
// What connects the background batch decryptor with the full-block scanner: the wallet's scanning keys per
// pool, the block record, and the per-transaction trial-decryption results. Also the wallet's tracked
// (unspent) nullifiers and outpoints, and the metadata of the block below the one being scanned.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dravo_client_backend/scanning/scanned_block.hpp"
#include "dravo_note_encryption/note_encryption.hpp"
#include "dravo_primitives/block.hpp"
#include "dravo_primitives/transaction.hpp"
#include "tesmara/address.hpp"
#include "velmont_crypto/address.hpp"

namespace dravo_client_backend::scanning {

// The shapes of the two pool protocols; Tesmara and Harvenel share the second.
struct VelmontProtocol {
  using Note = velmont_crypto::Note;
  using Nullifier = velmont_crypto::Nullifier;
  using Node = velmont_crypto::Node;
  using Recipient = velmont_crypto::PaymentAddress;
  using PreparedIvk = dravo_note_encryption::VelmontPreparedIvk;
  using ScannedOutput = VelmontScannedOutput;
  using ScannedSpend = VelmontScannedSpend;
  // The nullifier takes the note's tree position, known only once the block is scanned in order.
  static constexpr bool kNullifierTakesPosition = true;
};
struct TesmaraProtocol {
  using Note = tesmara::Note;
  using Nullifier = tesmara::Nullifier;
  using Node = tesmara::MerkleHashTesmara;
  using Recipient = tesmara::TesmaraAddress;
  using PreparedIvk = dravo_note_encryption::TesmaraPreparedIvk;
  using ScannedOutput = TesmaraScannedOutput;
  using ScannedSpend = TesmaraScannedSpend;
  static constexpr bool kNullifierTakesPosition = false;
};

// Names one scanning key. Both parts always count: an account's external and internal keys differ.
struct KeyTag {
  AccountUuid account{};
  Scope scope = Scope::External;
  friend bool operator==(const KeyTag&, const KeyTag&) = default;
  friend auto operator<=>(const KeyTag&, const KeyTag&) = default;
};
struct KeyTagHash {
  std::size_t operator()(const KeyTag& t) const noexcept;
};

template <class P>
class AccountScanKey {
 public:
  virtual ~AccountScanKey() = default;
  // The precomputed incoming viewing key that batched trial decryption takes.
  virtual typename P::PreparedIvk prepare() const = 0;
  virtual AccountUuid account_id() const = 0;
  virtual std::optional<Scope> key_scope() const = 0;
  // None when the key cannot derive nullifiers (built from an incoming viewing key alone).
  virtual std::optional<typename P::Nullifier> nullifier(const typename P::Note& note, std::uint64_t position) const = 0;
};

template <class P>
using ScanKeyMap = std::unordered_map<KeyTag, std::shared_ptr<const AccountScanKey<P>>, KeyTagHash>;

// Immutable once built; shared between the decryptor, in-flight requests and the scanner.
struct AccountScanKeys {
  ScanKeyMap<VelmontProtocol> velmont;
  ScanKeyMap<TesmaraProtocol> tesmara;
  ScanKeyMap<TesmaraProtocol> harvenel;
};

template <class P>
struct DecryptedOutput {
  KeyTag key;
  typename P::Note note;
  typename P::Recipient recipient;
  dravo_note_encryption::Memo memo{};
  // Derived by the batch decryptor, on the pool's threads, with the key that decrypted the note, where the
  // nullifier does not take the position; unset otherwise, and the scanner derives it. The inner value is
  // none when that key cannot derive nullifiers.
  std::optional<std::optional<typename P::Nullifier>> nullifier{};
};

// Output index within the transaction's bundle of the pool -> what decrypted there.
template <class P>
using DecryptionResults = std::map<std::uint64_t, DecryptedOutput<P>>;

struct BlockRecord {
  dravo_primitives::ParsedBlockHeader header;  // the scanner reads only the previous-block hash
  dravo_primitives::BlockHash hash;
  std::uint32_t time = 0;
};

struct TrialDecryptedTransaction {
  std::shared_ptr<const dravo_primitives::Transaction> transaction;
  DecryptionResults<VelmontProtocol> velmont;
  DecryptionResults<TesmaraProtocol> tesmara;
  DecryptionResults<TesmaraProtocol> harvenel;
};

struct OutPointHash {
  std::size_t operator()(const OutPoint& o) const noexcept;
};

// The wallet's notes and transparent outputs not yet known to be spent.
struct TrackedNullifiers {
  std::vector<std::pair<AccountUuid, velmont_crypto::Nullifier>> velmont;
  std::vector<std::pair<AccountUuid, tesmara::Nullifier>> tesmara;
  std::vector<std::pair<AccountUuid, tesmara::Nullifier>> harvenel;
  std::unordered_map<OutPoint, AccountUuid, OutPointHash> outpoints;
};

// The block just below the one being scanned, as the store or the previous scan knows it.
struct BlockMetadata {
  BlockHeight height = 0;
  dravo_primitives::BlockHash hash;
  std::optional<std::uint32_t> velmont_tree_size;
  std::optional<std::uint32_t> tesmara_tree_size;
  std::optional<std::uint32_t> harvenel_tree_size;
  friend bool operator==(const BlockMetadata&, const BlockMetadata&) = default;
};

// The metadata the next block of a run is scanned against.
BlockMetadata block_metadata_of(const ScannedBlock& block);

}  // namespace dravo_client_backend::scanning
