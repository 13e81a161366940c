/*
 * Maps a witness tree error to fixed text, with the tree choosing the wording where both trees
 * share a kind.
 */
#include "brelm_token_primitives/witness_tree_error.hpp"

namespace brelm_token_primitives {

std::string WitnessTreeError::message() const {
  using K = Kind;
  // Affects just the noncanonical-leaf and full cases; the other kinds read the same for either
  // tree.
  const bool deposit = tree == Tree::DepositRight;
  switch (kind) {
    case K::NoncanonicalLeaf: return deposit ? "noncanonical deposit-right field" : "invalid note commitment";
    case K::Full: return deposit ? "deposit-right tree full" : "wallet commitment tree full";
    case K::InvalidMark: return "invalid wallet witness mark";
    case K::InvalidFrontier: return "invalid witness tree frontier";
    case K::MissingWitness: return "missing wallet witness";
    case K::WitnessMismatch: return "wallet witness does not match the note";
    case K::MissingDepositRightWitness: return "missing deposit-right wallet witness";
  }
  // Reached when kind holds a value that no case names.
  return "unknown witness tree error";
}

}  // namespace brelm_token_primitives
