#pragma once
// Why a witness tree refuses a change or a witness. `message()` is the display text; the leaf and room
// texts name the tree (the private pool's note-commitment tree grows by the node's rules, so those texts
// are what a rejected block or payment shows).
#include <cstdint>
#include <string>

namespace brelm_token_primitives {

struct WitnessTreeError {
  enum class Tree : std::uint8_t { DepositRight, NoteCommitment };
  enum class Kind : std::uint8_t {
    NoncanonicalLeaf,            // "noncanonical deposit-right field" / "invalid note commitment"
    Full,                        // "deposit-right tree full" / "wallet commitment tree full"
    InvalidMark,                 // "invalid wallet witness mark"
    InvalidFrontier,             // "invalid witness tree frontier"
    MissingWitness,              // "missing wallet witness"
    WitnessMismatch,             // "wallet witness does not match the note"
    MissingDepositRightWitness,  // "missing deposit-right wallet witness"
  };
  Kind kind = Kind::NoncanonicalLeaf;
  Tree tree = Tree::NoteCommitment;  // NoncanonicalLeaf and Full only: the tree their texts name

  static WitnessTreeError of(Kind k, Tree t = Tree::NoteCommitment) { return {k, t}; }

  std::string message() const;
  friend bool operator==(const WitnessTreeError&, const WitnessTreeError&) = default;
};

}  // namespace brelm_token_primitives
