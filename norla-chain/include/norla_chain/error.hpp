#pragma once
// The chain model's own error enumerations that other subsystems show to users.
#include <cstdint>
#include <memory>
#include <string>

#include "norla_chain/serialization/io_error.hpp"

namespace norla_chain {

// The chain model's error, variants in this order.
struct ChainError {
  enum class Kind : std::uint8_t { InvalidConsensusBranchId, Io, MissingNetworkUpgrade, Amount, Conversion };
  Kind kind = Kind::InvalidConsensusBranchId;
  std::shared_ptr<const IoError> io;  // Io
  // Amount: the balance error's text; Conversion: the message.
  std::string text;

  static ChainError invalid_consensus_branch_id() { return {Kind::InvalidConsensusBranchId, nullptr, {}}; }
  static ChainError from_io(IoError e) { return {Kind::Io, std::make_shared<const IoError>(std::move(e)), {}}; }
  static ChainError missing_network_upgrade() { return {Kind::MissingNetworkUpgrade, nullptr, {}}; }
  // `subtraction` picks the text of a failed subtraction, else of a failed addition.
  static ChainError amount(bool subtraction);
  static ChainError conversion(std::string message) { return {Kind::Conversion, nullptr, std::move(message)}; }

  std::string message() const;
  // The variant name.
  const char* debug_name() const noexcept;
};

// A note commitment tree with no free leaf position. The chain model's error module and the tree module
// each show it with their own capitalisation.
enum class NoteCommitmentTreeError : std::uint8_t { FullTree };
inline const char* chain_tree_error_message(NoteCommitmentTreeError) { return "The note commitment tree is full"; }
inline const char* tree_module_error_message(NoteCommitmentTreeError) { return "the note commitment tree is full"; }
inline const char* tree_error_debug(NoteCommitmentTreeError) { return "FullTree"; }

// Errors of the chain history tree: the history library's, or an I/O error.
struct HistoryTreeError {
  bool is_io = false;
  std::string inner;  // the inner error's display text
  std::string message() const { return (is_io ? "I/O error: " : "dravo_history error: ") + inner; }
};

}  // namespace norla_chain
