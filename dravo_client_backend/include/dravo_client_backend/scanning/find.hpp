#pragma once
// The per-transaction steps of the full-block scanner: spends matched against the wallet's tracked
// nullifiers and outpoints, and decryption results turned into received-note records and the commitments
// (with their retention) that extend the wallet's trees. The scanner never trial-decrypts: every result
// comes from the batch decryptor.
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dravo_client_backend/scanning/scan_keys.hpp"
#include "dravo_primitives/transaction.hpp"

namespace dravo_client_backend::scanning {

struct AccountUuidHash {
  std::size_t operator()(const AccountUuid& a) const noexcept;
};
using AccountSet = std::unordered_set<AccountUuid, AccountUuidHash>;

template <class Nf>
struct SpendMatches {
  std::vector<ScannedSpend<Nf>> matched;
  std::vector<Nf> unmatched;
};

// Every spend walks the whole tracked list with constant-time comparisons; the first matching entry's
// account wins.
SpendMatches<velmont_crypto::Nullifier> find_spent_nullifiers(
    std::span<const velmont_crypto::SpendDescription> spends,
    std::span<const std::pair<AccountUuid, velmont_crypto::Nullifier>> tracked);
SpendMatches<tesmara::Nullifier> find_spent_nullifiers(
    std::span<const dravo_primitives::ActionBundle::ActionType> actions,
    std::span<const std::pair<AccountUuid, tesmara::Nullifier>> tracked);

struct OutpointMatches {
  std::vector<TransparentSpend> matched;
  std::vector<OutPoint> unmatched;
};
OutpointMatches find_spent_outpoints(std::span<const dravo_transparent::TxIn> inputs,
                                     const std::unordered_map<OutPoint, AccountUuid, OutPointHash>& tracked);

// What the scanner keeps of one decrypted output.
template <class P>
struct TakenResult {
  KeyTag key;
  typename P::Note note;
  std::optional<std::optional<typename P::Nullifier>> nullifier;  // as the decryptor derived it, if it did
};

// Removes the entries 0..n-1 from the map: one per output, empty where nothing decrypted. Recipient and
// memo are not passed on; entries under other indices stay.
template <class P>
std::vector<std::optional<TakenResult<P>>> take_transaction_results(DecryptionResults<P>& results, std::size_t n) {
  std::vector<std::optional<TakenResult<P>>> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto node = results.extract(static_cast<std::uint64_t>(i));
    if (node.empty()) {
      out.emplace_back(std::nullopt);
    } else {
      out.emplace_back(TakenResult<P>{node.mapped().key, std::move(node.mapped().note), node.mapped().nullifier});
    }
  }
  return out;
}

// running tree size + output index, checked to stay within 32 bits.
std::uint64_t output_position(std::uint32_t running_tree_size, std::size_t output_index);

template <class P>
struct ReceivedNotes {
  std::vector<typename P::ScannedOutput> outputs;
  std::vector<std::pair<typename P::Node, CommitmentRetention>> commitments;
};

// One pool of one transaction. `last_commitments` says this transaction carries the pool's last
// commitments of the block, so its last output takes the block's checkpoint.
ReceivedNotes<VelmontProtocol> find_received_notes(BlockHeight height, bool last_commitments,
                                                   std::uint32_t running_tree_size,
                                                   const ScanKeyMap<VelmontProtocol>& keys,
                                                   const AccountSet& spending_accounts,
                                                   std::span<const velmont_crypto::OutputDescription> outputs,
                                                   DecryptionResults<VelmontProtocol>& results);
ReceivedNotes<TesmaraProtocol> find_received_notes(BlockHeight height, bool last_commitments,
                                                   std::uint32_t running_tree_size,
                                                   const ScanKeyMap<TesmaraProtocol>& keys,
                                                   const AccountSet& spending_accounts,
                                                   std::span<const dravo_primitives::ActionBundle::ActionType> actions,
                                                   DecryptionResults<TesmaraProtocol>& results, BundleKind kind);

}  // namespace dravo_client_backend::scanning
