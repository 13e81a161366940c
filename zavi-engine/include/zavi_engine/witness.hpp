#pragma once
// The engine's side of the witness trees: collecting the witnesses of spent token notes against the
// wallet tree's anchor, and the scanning routines that feed the tree (key-list trial decryption of an
// action list, the list's nullifiers and note commitments, and the received notes with positions).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "brelm_token_primitives/witness_tree.hpp"
#include "platform/error_kinds.hpp"
#include "platform/result.hpp"
#include "platform/secret.hpp"
#include "tesmara/action_encryption.hpp"
#include "tesmara/keys.hpp"

namespace zavi_engine {

using brelm_token_primitives::Bytes32;

// A note to spend: its leaf position and its note commitment.
struct SpentNoteRef {
  std::uint32_t position = 0;
  Bytes32 commitment{};
};

struct TokenNoteWitness {
  std::uint32_t position = 0;
  std::array<Bytes32, brelm_token_primitives::kWitnessTreeDepth> path{};  // leaf level first
};

// Why a note's witness was refused; `position` is the note's.
namespace note_witness_error {
// The tree gives no witness for the position, or one for another leaf; its own error says which.
struct Tree {
  static constexpr std::string_view kName = "Tree";
  std::uint32_t position = 0;
  brelm_token_primitives::WitnessTreeError tree;
  std::string message() const { return tree.message(); }
  std::string debug() const {
    return "Tree { position: " + std::to_string(position) + ", tree: " + tree.debug() + " }";
  }
};
// The witnessed leaf is another commitment than the note's.
struct NoteMismatch {
  static constexpr std::string_view kName = "NoteMismatch";
  std::uint32_t position = 0;
  std::string message() const { return "wallet witness does not match the note"; }
  std::string debug() const { return "NoteMismatch { position: " + std::to_string(position) + " }"; }
};
// The path does not lead to the tree's current root.
struct AnchorMismatch {
  static constexpr std::string_view kName = "AnchorMismatch";
  std::uint32_t position = 0;
  std::string message() const { return "wallet witness anchor mismatch"; }
  std::string debug() const { return "AnchorMismatch { position: " + std::to_string(position) + " }"; }
};
}  // namespace note_witness_error

using NoteWitnessError = platform::ErrorKinds<note_witness_error::Tree, note_witness_error::NoteMismatch,
                                              note_witness_error::AnchorMismatch>;

// The witnesses of `notes`, in order, each checked against its note and against the tree's current
// root (the anchor the bundle names); the first note that fails refuses the list.
[[nodiscard]] platform::Result<std::vector<TokenNoteWitness>, NoteWitnessError> collect_token_note_witnesses(
    const brelm_token_primitives::WalletCommitmentTree& tree, std::span<const SpentNoteRef> notes);

// Incoming viewing keys prepared once for a whole action list. Keeps pointers to the caller's keys,
// which must outlive it.
struct PreparedKeys {
  std::vector<const tesmara::IncomingViewingKey*> keys;
  std::vector<tesmara::PreparedIncomingViewingKey> prepared;  // same order
};
PreparedKeys prepare_keys(std::span<const tesmara::IncomingViewingKey> keys);

// One action that a key opened.
struct TrialDecryption {
  std::size_t action_index = 0;        // in the full list
  tesmara::DecryptedOutput output;     // note, recipient and memo
  platform::SecretBytes<64> matching_key;  // the 64-byte encoding of the first key of the list that opened it
};

// Tries the keys in list order on every action (the first success wins), under the note version
// `kind` shared by the whole list. Actions no key opens, or whose nullifier is not a field encoding,
// give nothing; the result keeps the actions' order.
std::vector<TrialDecryption> trial_decrypt_actions(const PreparedKeys& keys,
                                                   std::span<const tesmara::ActionOutputView> actions,
                                                   tesmara::NoteVersion kind);

// The canonical nullifier and note-commitment encodings of each action, in order.
std::vector<Bytes32> action_nullifiers(std::span<const tesmara::ActionOutputView> actions);
std::vector<Bytes32> action_note_commitments(std::span<const tesmara::ActionOutputView> actions);

struct ReceivedNote {
  Bytes32 nullifier{};
  std::uint64_t value = 0;
  tesmara::Note note;
  std::uint32_t position = 0;  // start position + action index
};

// The notes of non-zero value among `records` with their nullifiers under `fvk`. The caller refuses an
// action list whose start position plus length exceeds 2^32 - 1, so positions never wrap.
std::vector<ReceivedNote> received_note_entries(std::vector<TrialDecryption> records,
                                                const tesmara::FullViewingKey& fvk, std::uint32_t start_position);

}  // namespace zavi_engine
