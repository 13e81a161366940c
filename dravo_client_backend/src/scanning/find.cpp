/*
 * Matches one transaction's contents against what the wallet tracks. The spend functions compare
 * nullifiers or outpoints with the tracked ones and split them into matched and unmatched, each in
 * input order. The received-note functions walk the outputs whether they decrypted or not, giving
 * a tree commitment for each and a scanned output for those that did. They need the tree size
 * before this transaction and the accounts that spend in it, so the caller has to match spends
 * first.
 */
#include "dravo_client_backend/scanning/find.hpp"

#include <cstring>

#include "marso_curves/ct.hpp"
#include "platform/panic.hpp"

namespace dravo_client_backend::scanning {
namespace {

using marso_curves::Choice;

// ORs together the XOR of each pair of 8-byte words, so diff is zero exactly when the nullifiers
// are equal, and the loop runs the same length wherever they differ. The stride needs a byte
// length that is a multiple of 8.
Choice nullifier_eq(const velmont_crypto::Nullifier& a, const velmont_crypto::Nullifier& b) noexcept {
  std::uint64_t diff = 0;
  for (std::size_t i = 0; i < a.bytes.size(); i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a.bytes.data() + i, 8);
    std::memcpy(&y, b.bytes.data() + i, 8);
    diff |= x ^ y;
  }
  return Choice::from_zero_u64(diff);
}
Choice nullifier_eq(const tesmara::Nullifier& a, const tesmara::Nullifier& b) noexcept { return a.inner.ct_eq(b.inner); }

// Walks every entry whatever matches: the selected account is the first match's, taken without a branch
// on the comparison.
template <class Nf>
std::optional<AccountUuid> match_nullifier(const Nf& nf, std::span<const std::pair<AccountUuid, Nf>> tracked) {
  std::uint64_t lo = 0, hi = 0;  // the selected account, as two words
  Choice found = Choice::from_bit(0);
  for (const auto& [account, tracked_nf] : tracked) {
    const Choice eq = nullifier_eq(tracked_nf, nf);
    std::uint64_t a_lo, a_hi;
    std::memcpy(&a_lo, account.data(), 8);
    std::memcpy(&a_hi, account.data() + 8, 8);
    // Take this entry's account while nothing was found yet.
    const Choice take = !found;
    lo = marso_curves::ct_select_u64(lo, a_lo, take);
    hi = marso_curves::ct_select_u64(hi, a_hi, take);
    // Updated after the selects, so the matching entry is itself still taken and later ones are
    // not. If only the second of three entries matches, the words go from the first account to the
    // second and then stay.
    found = found | eq;
  }
  // Without a match, lo and hi hold the last entry's account, or zero for an empty list, so they
  // mean nothing until this check has passed.
  if (!found.to_bool_vartime()) return std::nullopt;  // the match itself is the scan's result
  AccountUuid selected{};
  std::memcpy(selected.data(), &lo, 8);
  std::memcpy(selected.data() + 8, &hi, 8);
  return selected;
}

// The recorded index is the spend's place in its own bundle. Each spend costs one full pass over
// tracked.
template <class Nf, class Spend, class Extract>
SpendMatches<Nf> match_spends(std::span<const Spend> spends, std::span<const std::pair<AccountUuid, Nf>> tracked,
                              Extract nullifier_of) {
  SpendMatches<Nf> out;
  for (std::size_t index = 0; index < spends.size(); ++index) {
    const Nf nf = nullifier_of(spends[index]);
    if (const auto account = match_nullifier<Nf>(nf, tracked)) {
      out.matched.push_back(ScannedSpend<Nf>{index, nf, *account});
    } else {
      out.unmatched.push_back(nf);
    }
  }
  return out;
}

// The checkpoint case comes first because it can carry the mark too: a decrypted note in the
// checkpointed leaf keeps its mark through LeafMarking::Marked.
CommitmentRetention retention_for(bool decrypted, bool checkpoint, BlockHeight height) {
  if (checkpoint)
    return CommitmentRetention::checkpoint(
        height, decrypted ? incrementalmerkletree::LeafMarking::Marked : incrementalmerkletree::LeafMarking::None);
  return decrypted ? CommitmentRetention::marked() : CommitmentRetention::ephemeral();
}

// The tag comes from a decryption result, so an absent or null key means the results and the map
// do not belong together. The reference is to the object the map entry points to and must not
// outlive it.
template <class P, class Key>
const AccountScanKey<P>& key_for(const ScanKeyMap<P>& keys, const Key& tag) {
  const auto it = keys.find(tag);
  if (it == keys.end() || !it->second) platform::panic("Key is available for decrypted output");
  return *it->second;
}

}  // namespace

// Multiplying the high half before the XOR matters for ids whose halves are equal: a plain lo ^ hi
// would give zero for each of them.
std::size_t AccountUuidHash::operator()(const AccountUuid& a) const noexcept {
  std::uint64_t lo = 0, hi = 0;
  std::memcpy(&lo, a.data(), 8);
  std::memcpy(&hi, a.data() + 8, 8);
  return static_cast<std::size_t>(lo ^ (hi * 0x9E3779B97F4A7C15ull));
}

SpendMatches<velmont_crypto::Nullifier> find_spent_nullifiers(
    std::span<const velmont_crypto::SpendDescription> spends,
    std::span<const std::pair<AccountUuid, velmont_crypto::Nullifier>> tracked) {
  return match_spends<velmont_crypto::Nullifier>(spends, tracked,
                                                 [](const velmont_crypto::SpendDescription& s) { return s.nullifier; });
}

// Every action carries a nullifier, so each one is treated as a spend. Tesmara and Harvenel
// bundles share this overload.
SpendMatches<tesmara::Nullifier> find_spent_nullifiers(
    std::span<const dravo_primitives::ActionBundle::ActionType> actions,
    std::span<const std::pair<AccountUuid, tesmara::Nullifier>> tracked) {
  return match_spends<tesmara::Nullifier>(actions, tracked,
                                          [](const dravo_primitives::ActionBundle::ActionType& a) { return a.nf; });
}

// Uses a plain hash lookup, unlike the full pass made for nullifiers. Coinbase inputs are not
// filtered here; the caller leaves them out.
OutpointMatches find_spent_outpoints(std::span<const dravo_transparent::TxIn> inputs,
                                     const std::unordered_map<OutPoint, AccountUuid, OutPointHash>& tracked) {
  OutpointMatches out;
  for (std::size_t index = 0; index < inputs.size(); ++index) {
    const OutPoint& prevout = inputs[index].prevout;
    const auto it = tracked.find(prevout);
    if (it != tracked.end()) {
      out.matched.push_back(TransparentSpend{index, prevout, it->second});
    } else {
      out.unmatched.push_back(prevout);
    }
  }
  return out;
}

// The leaf's position is the tree size before the transaction plus the output's index in it: size
// 100 and index 2 give 102. Checking the index first and adding in 64 bits makes an overflow
// visible instead of letting it wrap.
std::uint64_t output_position(std::uint32_t running_tree_size, std::size_t output_index) {
  if (output_index > 0xFFFFFFFFu) platform::panic("output index cannot exceed a u32");
  const std::uint64_t sum = static_cast<std::uint64_t>(running_tree_size) + output_index;
  if (sum > 0xFFFFFFFFu) platform::panic("note commitment tree position cannot exceed a u32");
  return sum;
}

// Entry i of the decryption results is paired with output i, so both must come from the same
// transaction.
ReceivedNotes<VelmontProtocol> find_received_notes(BlockHeight height, bool last_commitments,
                                                   std::uint32_t running_tree_size,
                                                   const ScanKeyMap<VelmontProtocol>& keys,
                                                   const AccountSet& spending_accounts,
                                                   std::span<const velmont_crypto::OutputDescription> outputs,
                                                   DecryptionResults<VelmontProtocol>& results) {
  const std::size_t n = outputs.size();
  auto decrypted = take_transaction_results<VelmontProtocol>(results, n);
  ReceivedNotes<VelmontProtocol> out;
  out.commitments.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Only the final output can be the checkpoint, and only if no later transaction adds to this
    // pool in the block.
    const bool checkpoint = last_commitments && i + 1 == n;
    const velmont_crypto::Node node = velmont_crypto::Node::from_base(outputs[i].cmu);
    if (decrypted[i]) {
      const auto& [tag, note, derived] = *decrypted[i];
      // The position is first worked out below, so a nullifier derived during decryption could not
      // have used it.
      if (derived) platform::panic("a Velmont nullifier takes the note's position");
      const AccountScanKey<VelmontProtocol>& key = key_for(keys, tag);
      const AccountUuid account = key.account_id();
      const std::uint64_t position = output_position(running_tree_size, i);
      // The contains() flag is true when the receiving account also spent in this transaction.
      out.outputs.push_back(VelmontScannedOutput{i, EphemeralKeyBytes(outputs[i].ephemeral_key), note,
                                                 spending_accounts.contains(account), position,
                                                 key.nullifier(note, position), account, key.key_scope()});
    }
    // Outputs that did not decrypt add a leaf as well; leaving them out would shift the position
    // of every later leaf.
    out.commitments.emplace_back(node, retention_for(decrypted[i].has_value(), checkpoint, height));
  }
  return out;
}

// Works like the Velmont overload but serves two pools, with kind recording which one the output
// came from.
ReceivedNotes<TesmaraProtocol> find_received_notes(BlockHeight height, bool last_commitments,
                                                   std::uint32_t running_tree_size,
                                                   const ScanKeyMap<TesmaraProtocol>& keys,
                                                   const AccountSet& spending_accounts,
                                                   std::span<const dravo_primitives::ActionBundle::ActionType> actions,
                                                   DecryptionResults<TesmaraProtocol>& results, BundleKind kind) {
  const std::size_t n = actions.size();
  auto decrypted = take_transaction_results<TesmaraProtocol>(results, n);
  ReceivedNotes<TesmaraProtocol> out;
  out.commitments.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const bool checkpoint = last_commitments && i + 1 == n;
    const tesmara::MerkleHashTesmara node = tesmara::MerkleHashTesmara::from_fp(actions[i].cmx.inner);
    if (decrypted[i]) {
      const auto& [tag, note, derived] = *decrypted[i];
      const AccountScanKey<TesmaraProtocol>& key = key_for(keys, tag);
      const AccountUuid account = key.account_id();
      const std::uint64_t position = output_position(running_tree_size, i);
      // A nullifier already derived during decryption is reused; otherwise the key computes it
      // here.
      out.outputs.push_back(TesmaraScannedOutput{i, EphemeralKeyBytes(actions[i].encrypted_note.epk_bytes), note,
                                                 spending_accounts.contains(account), position,
                                                 derived ? *derived : key.nullifier(note, position), account,
                                                 key.key_scope(), kind});
    }
    out.commitments.emplace_back(node, retention_for(decrypted[i].has_value(), checkpoint, height));
  }
  return out;
}

}  // namespace dravo_client_backend::scanning
