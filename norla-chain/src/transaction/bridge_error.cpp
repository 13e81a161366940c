/*
 * Builds and renders an error made of a kind and the one field that belongs to it: a shared I/O
 * error, an amount error or a text. Each factory sets the kind together with its field, and both
 * renderers switch on the kind to decide which field to read.
 */
#include "norla_chain/transaction/bridge_error.hpp"
#include "platform/debug_text.hpp"

namespace norla_chain::transaction {

namespace {

std::string debug_quoted(const std::string& s) { return platform::debug_quoted(s); }

}  // namespace

LibraryBridgeError LibraryBridgeError::from_io(IoError e) {
  LibraryBridgeError r;
  r.kind = Kind::Io;
  // Held as shared and const, so copies of this error point to one I/O error.
  r.io = std::make_shared<const IoError>(std::move(e));
  return r;
}

LibraryBridgeError LibraryBridgeError::missing_network_upgrade() {
  LibraryBridgeError r;
  r.kind = Kind::MissingNetworkUpgrade;
  return r;
}

LibraryBridgeError LibraryBridgeError::from_amount(AmountError e) {
  LibraryBridgeError r;
  r.kind = Kind::Amount;
  r.amount = e;
  return r;
}

LibraryBridgeError LibraryBridgeError::conversion(std::string message) {
  LibraryBridgeError r;
  r.kind = Kind::Conversion;
  r.text = std::move(message);
  return r;
}

std::string LibraryBridgeError::message() const {
  switch (kind) {
    case Kind::InvalidConsensusBranchId: return "invalid consensus branch id";
    // A null pointer is tolerated: it gives empty text here and a default I/O error in debug.
    case Kind::Io: return io ? io->message : std::string();
    case Kind::MissingNetworkUpgrade: return "the transaction is missing a network upgrade";
    case Kind::Amount: return amount.message();
    case Kind::Conversion: return "Norla's type could not be converted to its Tarnwick equivalent: " + text;
  }
  // Reached only by a kind outside the enumerators.
  return {};
}

std::string LibraryBridgeError::debug() const {
  switch (kind) {
    case Kind::InvalidConsensusBranchId: return "InvalidConsensusBranchId";
    case Kind::Io: return "Io(" + (io ? io->debug() : IoError().debug()) + ")";
    case Kind::MissingNetworkUpgrade: return "MissingNetworkUpgrade";
    case Kind::Amount: return "Amount(" + amount.debug() + ")";
    case Kind::Conversion: return "Conversion(" + debug_quoted(text) + ")";
  }
  return {};
}

}  // namespace norla_chain::transaction
