// Witness collection for token-note spends and the scanning routines over action lists.
#include "zavi_engine/witness.hpp"

#include "dravo_note_encryption/batch.hpp"
#include "platform/secure.hpp"
#include "tesmara/tree.hpp"

namespace zavi_engine {

namespace btp = brelm_token_primitives;

// Returns one witness per note, in the order given, all against the same anchor. Each is checked
// twice before it is kept: the leaf must be the caller's commitment, and the path must lead to the
// anchor. The first failure discards the whole result and names the position; an empty list gives
// an empty vector.
platform::Result<std::vector<TokenNoteWitness>, NoteWitnessError> collect_token_note_witnesses(
    const btp::WalletCommitmentTree& tree, std::span<const SpentNoteRef> notes) {
  // The tree's root cache is cleared by every change, so this anchor is always the current root.
  const Bytes32 anchor = tree.root_bytes();
  std::vector<TokenNoteWitness> out;
  out.reserve(notes.size());
  for (const SpentNoteRef& n : notes) {
    auto w = tree.witness(n.position);
    if (!w.ok())
      return platform::err(NoteWitnessError(note_witness_error::Tree{n.position, std::move(w).error()}));
    const Bytes32 leaf = w.value().leaf.to_bytes();
    // Without this check a wrong position would still produce a valid path, only for some other
    // leaf.
    if (!platform::ct_equal(leaf.data(), n.commitment.data(), leaf.size()))
      return platform::err(NoteWitnessError(note_witness_error::NoteMismatch{n.position}));
    std::array<tesmara::MerkleHashTesmara, btp::kWitnessTreeDepth> hashes{};
    for (unsigned h = 0; h < btp::kWitnessTreeDepth; ++h)
      hashes[h] = tesmara::MerkleHashTesmara::from_fp(w.value().siblings[h]);
    // The root is recomputed from the siblings rather than taken on trust, so siblings that do not
    // belong to the current root are caught here.
    const tesmara::MerklePath path = tesmara::tesmara_merkle_path_from_parts(n.position, hashes);
    const Bytes32 root = path.root(w.value().leaf).to_bytes();
    if (!platform::ct_equal(root.data(), anchor.data(), root.size()))
      return platform::err(NoteWitnessError(note_witness_error::AnchorMismatch{n.position}));
    out.push_back(TokenNoteWitness{n.position, w.value().sibling_bytes()});
  }
  return out;
}

// The two vectors run in parallel: index k means the same key in both. The first holds pointers to
// the caller's keys, so those must outlive the result.
PreparedKeys prepare_keys(std::span<const tesmara::IncomingViewingKey> keys) {
  PreparedKeys out;
  out.keys.reserve(keys.size());
  out.prepared.reserve(keys.size());
  for (const auto& k : keys) {
    out.keys.push_back(&k);
    out.prepared.emplace_back(k);
  }
  return out;
}

// Tries the prepared keys on the actions in one batch and returns an entry per action that opened,
// with its index in the caller's list and the bytes of the key that opened it.
std::vector<TrialDecryption> trial_decrypt_actions(const PreparedKeys& keys,
                                                   std::span<const tesmara::ActionOutputView> actions,
                                                   tesmara::NoteVersion kind) {
  namespace batch = dravo_note_encryption::batch;
  std::vector<TrialDecryption> out;
  if (keys.prepared.empty() || actions.empty()) return out;
  // Actions whose nullifier is not a field encoding have no decryption context and open for nobody.
  std::vector<batch::TesmaraBatchItem> items;
  // Maps a batch slot back to its action. If action 1 of 3 has no domain, the slots 0 and 1 stand
  // for actions 0 and 2.
  std::vector<std::size_t> index_of;
  items.reserve(actions.size());
  index_of.reserve(actions.size());
  for (std::size_t i = 0; i < actions.size(); ++i) {
    auto domain = dravo_note_encryption::action_domain(actions[i], kind);
    if (!domain) continue;
    items.push_back({*domain, actions[i]});
    index_of.push_back(i);
  }
  auto opened = batch::trial_decrypt_batch(keys.prepared, items);
  for (std::size_t j = 0; j < opened.size(); ++j) {
    if (!opened[j]) continue;
    // The batch reports an index into keys.prepared, which is valid for keys.keys because
    // prepare_keys fills both together.
    const std::size_t k = opened[j]->key_index;
    out.push_back(TrialDecryption{index_of[j], std::move(opened[j]->output),
                                  platform::SecretBytes<64>(keys.keys[k]->to_bytes())});
  }
  return out;
}

std::vector<Bytes32> action_nullifiers(std::span<const tesmara::ActionOutputView> actions) {
  std::vector<Bytes32> out;
  out.reserve(actions.size());
  for (const auto& a : actions) out.push_back(a.nf);
  return out;
}

std::vector<Bytes32> action_note_commitments(std::span<const tesmara::ActionOutputView> actions) {
  std::vector<Bytes32> out;
  out.reserve(actions.size());
  for (const auto& a : actions) out.push_back(a.cmx);
  return out;
}

// Takes the records by value so that notes can be moved out of them. A note's position is
// start_position plus its action index: start 100 and action 2 give 102, so the start must be the
// tree size before these actions.
std::vector<ReceivedNote> received_note_entries(std::vector<TrialDecryption> records,
                                                const tesmara::FullViewingKey& fvk, std::uint32_t start_position) {
  std::vector<ReceivedNote> out;
  for (TrialDecryption& r : records) {
    const tesmara::Note& note = r.output.note;
    if (note.value.inner() == 0) continue;
    const auto position = static_cast<std::uint32_t>(start_position + r.action_index);
    // Braced initialisers are evaluated left to right, so the nullifier and value are read through
    // the reference before the note is moved away.
    out.push_back(ReceivedNote{fvk.nullifier(note, r.output.cm).to_bytes(), note.value.inner(), std::move(r.output.note), position});
  }
  return out;
}

}  // namespace zavi_engine
