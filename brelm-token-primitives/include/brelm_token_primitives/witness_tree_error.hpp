#pragma once
// Why a witness tree refuses a change or a witness: one struct per kind. `message()` is the display text;
// the leaf and room texts name the tree (the private pool's note-commitment tree grows by the node's
// rules, so those texts are what a rejected block or payment shows).
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"

namespace brelm_token_primitives {

enum class WitnessTreeKind : std::uint8_t { DepositRight, NoteCommitment };

namespace witness_tree_error {
struct NoncanonicalLeaf {
  static constexpr std::string_view kName = "NoncanonicalLeaf";
  WitnessTreeKind tree = WitnessTreeKind::NoteCommitment;
  std::string message() const {
    return tree == WitnessTreeKind::DepositRight ? "noncanonical deposit-right field" : "invalid note commitment";
  }
};
struct Full {
  static constexpr std::string_view kName = "Full";
  WitnessTreeKind tree = WitnessTreeKind::NoteCommitment;
  std::string message() const {
    return tree == WitnessTreeKind::DepositRight ? "deposit-right tree full" : "wallet commitment tree full";
  }
};
struct InvalidMark {
  static constexpr std::string_view kName = "InvalidMark";
  std::string message() const { return "invalid wallet witness mark"; }
};
struct InvalidFrontier {
  static constexpr std::string_view kName = "InvalidFrontier";
  std::string message() const { return "invalid witness tree frontier"; }
};
struct MissingWitness {
  static constexpr std::string_view kName = "MissingWitness";
  std::string message() const { return "missing wallet witness"; }
};
struct WitnessMismatch {
  static constexpr std::string_view kName = "WitnessMismatch";
  std::string message() const { return "wallet witness does not match the note"; }
};
struct MissingDepositRightWitness {
  static constexpr std::string_view kName = "MissingDepositRightWitness";
  std::string message() const { return "missing deposit-right wallet witness"; }
};
}  // namespace witness_tree_error

using WitnessTreeError =
    platform::ErrorKinds<witness_tree_error::NoncanonicalLeaf, witness_tree_error::Full, witness_tree_error::InvalidMark,
                         witness_tree_error::InvalidFrontier, witness_tree_error::MissingWitness,
                         witness_tree_error::WitnessMismatch, witness_tree_error::MissingDepositRightWitness>;

}  // namespace brelm_token_primitives
