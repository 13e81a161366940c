/*
 * Builds the error for an out-of-range amount and maps each ChainError kind to a readable message
 * or to its bare name for debug output.
 */
#include "norla_chain/error.hpp"

namespace norla_chain {

ChainError ChainError::amount(bool subtraction) {
  return {Kind::Amount, nullptr,
          subtraction ? "DribBalance subtraction resulted in a value outside the valid range."
                      : "DribBalance addition resulted in a value outside the valid range."};
}

std::string ChainError::message() const {
  switch (kind) {
    case Kind::InvalidConsensusBranchId: return "invalid consensus branch id";
    // A missing io gives an empty message instead of a null dereference.
    case Kind::Io: return io ? io->message : std::string();
    case Kind::MissingNetworkUpgrade: return "the transaction is missing a network upgrade";
    case Kind::Amount: return text;
    case Kind::Conversion: return "Norla's type could not be converted to its Quillon equivalent: " + text;
  }
  // Reached only if kind holds a value outside the cases above; the switch has no default, so
  // compilers can warn about a new kind.
  return {};
}

const char* ChainError::debug_name() const noexcept {
  switch (kind) {
    case Kind::InvalidConsensusBranchId: return "InvalidConsensusBranchId";
    case Kind::Io: return "Io";
    case Kind::MissingNetworkUpgrade: return "MissingNetworkUpgrade";
    case Kind::Amount: return "Amount";
    case Kind::Conversion: return "Conversion";
  }
  return "";
}

}  // namespace norla_chain
