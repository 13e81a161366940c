#pragma once
// The error of the node's fallible operations on whole transactions at the boundary with the shared
// transaction library. It mirrors the chain model's error, but names the library in its conversion text.
#include <cstdint>
#include <memory>
#include <string>

#include "norla_chain/amount/amount.hpp"
#include "norla_chain/serialization/io_error.hpp"

namespace norla_chain::transaction {

struct LibraryBridgeError {
  // Variants in this order.
  enum class Kind : std::uint8_t { InvalidConsensusBranchId, Io, MissingNetworkUpgrade, Amount, Conversion };
  Kind kind = Kind::InvalidConsensusBranchId;
  std::shared_ptr<const IoError> io;  // Io
  AmountError amount;                 // Amount
  std::string text;                   // Conversion

  static LibraryBridgeError invalid_consensus_branch_id() { return {}; }
  static LibraryBridgeError from_io(IoError e);
  static LibraryBridgeError missing_network_upgrade();
  static LibraryBridgeError from_amount(AmountError e);
  static LibraryBridgeError conversion(std::string message);

  std::string message() const;
  // "InvalidConsensusBranchId", "Io(Custom { .. })", "Amount(Constraint { .. })", "Conversion(\"..\")".
  std::string debug() const;
};

}  // namespace norla_chain::transaction
