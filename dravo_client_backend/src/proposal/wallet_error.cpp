/*
 * Turns failures met while selecting inputs and building transactions into one wallet-level error
 * type and into text for the user. WalletBackendError::from maps each kind of selection error to a
 * wallet kind, either flattening its message into a detail string or keeping its structured
 * fields. The message methods then switch on the kind and read only the fields that kind uses.
 * Heights and amounts are written through the shared num helpers.
 */
#include "dravo_client_backend/wallet_error.hpp"

#include "dravo_keys/address.hpp"
#include "proposal/num.hpp"

namespace dravo_client_backend {

// The meaning of a and b depends on the kind. For ExpiredAtHeight, a is the address's expiry
// height and b the chain height; for ExpiresAfterAddress, a is the transaction's expiry height and
// b the address's. ExpiryDisabled and ExpiredAtTime use a alone, the latter as seconds and not as
// a height.
std::string UnpayableReason::message() const {
  switch (kind) {
    case Kind::ExpiredAtHeight:
      return "the address expired at height " + num(a) + ", and the chain has reached height " + num(b);
    case Kind::ExpiryDisabled:
      return "the address expires at height " + num(a) +
             ", which requires the transaction to carry a nonzero expiry height, but transaction expiry was disabled";
    case Kind::ExpiresAfterAddress:
      return "the transaction would expire at height " + num(a) + ", after the address's expiry height " + num(b);
    case Kind::ExpiredAtTime: return "the address expired at " + num(a) + " (seconds since the Unix epoch)";
  }
  return {};
}

// Only ChangeAlreadyCovered reads required and available; the other kinds have fixed texts. A
// value outside the listed kinds gives an empty string.
std::string SelectorError::message() const {
  switch (kind) {
    case Kind::BalanceOverflow: return "A balance calculation violated amount validity bounds: Overflow.";
    case Kind::UnsupportedAddress: return "Unified address contains no supported receivers.";
    case Kind::TexUnsupported:
      return "Support for transparent-source-only (TEX) addresses requires the transparent-inputs feature.";
    case Kind::ChangeAlreadyCovered:
      return "The change strategy required " + num(required.value()) + " of inputs worth " + num(available.value()) +
             ", which already cover it.";
    case Kind::UnknownDustInput: return "The change strategy reported as dust an input it was not given, or none at all.";
    case Kind::ExcludedNoteReturned: return "The data source returned a note that input selection asked it to exclude.";
    case Kind::UnrequestedPool: return "The data source returned a note from a pool that input selection did not ask for.";
  }
  return {};
}

std::string AddressConversionError::message() const {
  return "Address is for " + std::string(dravo_protocol::network_type_name(found)) + " but we expected " +
         std::string(dravo_protocol::network_type_name(expected));
}

// Returns an error only when the address belongs to another network. An empty result does not mean
// that the address can be used, because a conversion that fails for some other reason also gives
// one.
std::optional<AddressConversionError> address_network_mismatch(const dravo_address::ParsedAddress& address,
                                                               dravo_protocol::NetworkType expected) {
  // The conversion itself decides which networks match; only its network refusal is asked for here.
  auto converted = dravo_keys::convert_address_for_network(address, expected);
  if (!converted.ok() && converted.error().kind == dravo_keys::AddressConversionError::Kind::IncorrectNetwork)
    return AddressConversionError{address.network, expected};
  return std::nullopt;
}

// Translates a selection error into the wallet's own kinds. Store, selector, change and address
// errors are reduced to their text at this point, so their structure is lost to callers. A
// rejected proposal and a shortage of funds keep their fields, since message() formats those
// later.
WalletBackendError WalletBackendError::from(const SelectionError& e) {
  using S = SelectionError::Kind;
  switch (e.kind) {
    case S::Store: return of(Kind::StoreFailure, e.store.message());
    case S::Selector: return of(Kind::NoteSelectionFailure, e.selector.message());
    case S::Change: return of(Kind::ChangeFailure, e.change.message());
    case S::Proposal: {
      // The whole validation error is carried along, so a caller can still examine its kind and
      // amounts.
      auto w = of(Kind::InvalidProposal);
      w.proposal = e.proposal;
      return w;
    }
    case S::Address: return of(Kind::RequestAddressInvalid, e.address.message());
    case S::InsufficientFunds: {
      auto w = of(Kind::InsufficientBalance);
      w.available = e.available;
      w.required = e.required;
      return w;
    }
    case S::ScanNeeded: return of(Kind::ScanFirst);
  }
  // Reached only by a kind outside the enumerators, which is then reported like ScanNeeded.
  return of(Kind::ScanFirst);
}

// Formats the error from the fields its kind relies on; most texts add detail or a pool name to a
// fixed sentence. Whoever creates an error must fill those fields first, because nothing here
// checks that they were set, apart from the optional proposal.
std::string WalletBackendError::message() const {
  switch (kind) {
    case Kind::StoreFailure: return "The underlying datasource produced the following error: " + detail;
    case Kind::TreeFailure: return "An error occurred in querying or updating a note commitment tree: " + detail;
    case Kind::NoteSelectionFailure: return "Note selection encountered the following error: " + detail;
    case Kind::ChangeFailure: return "Change output generation failed: " + detail;
    // The proposal's own message is preferred, with detail as the fallback when no proposal error
    // was attached.
    case Kind::InvalidProposal:
      return "Input selection attempted to construct an invalid proposal: " + (proposal ? proposal->message() : detail);
    case Kind::UnsupportedProposal:
      return "The proposal was valid but tried to do something that is not supported (spend shielded outputs of "
             "prior transaction steps or use a feature that is not enabled).";
    case Kind::UnknownAccount: return "Wallet does not contain an account corresponding to the provided ID";
    case Kind::UnknownSpendingKey: return "Wallet does not contain an account corresponding to the provided spending key";
    case Kind::ViewOnlyAccount:
      return "The given account cannot be used for spending, because it is unable to maintain an accurate balance.";
    case Kind::AmountOutOfRange: return "The value lies outside the valid range of Dravo amounts: " + detail + ".";
    case Kind::InsufficientBalance:
      return "Insufficient balance (have " + num(available.value()) + ", need " + num(required.value()) +
             " including fee)";
    case Kind::ScanFirst: return "Must scan blocks first";
    case Kind::BuildFailure: return "An error occurred building the transaction: " + detail;
    case Kind::PaymentFailure: return "An error occurred constructing a payment: " + detail;
    case Kind::UnsupportedChangePool: return "Attempted to send change to an unsupported pool type: " + pool.name();
    case Kind::NoUsableReceiver: {
      std::string list;
      // The separator goes before each item except the first, so two types read as "A, B" and an
      // empty list adds nothing.
      for (std::size_t i = 0; i < receiver_types.size(); ++i) list += (i ? ", " : "") + receiver_types[i];
      return "A recipient's unified address does not contain any receivers to which the wallet can send funds; "
             "required one of " + list;
    }
    case Kind::MissingPoolKey:
      return "A key required for transaction construction was not available for pool type " + pool.name();
    case Kind::ForeignNote:
      return "A note being spent (" + detail +
             ") does not correspond to either the internal or external full viewing key for the provided spending key.";
    case Kind::RequestAddressInvalid: return "An error occurred decoding the address from a payment request: " + detail + ".";
    case Kind::UnknownTransparentAddress:
      return "The specified transparent address was not recognized as belonging to the wallet.";
    // height_a is the requested expiry and height_b the proposal's minimum target height; swapping
    // them would reverse the sentence.
    case Kind::ExpiryBeforeTarget:
      return "The requested expiry height " + num(height_a) + " is below the proposal's minimum target height " +
             num(height_b) +
             "; the transaction would already be expired at the earliest height at which it could be mined.";
    case Kind::ExpiryOnCrossing:
      return "An expiry height of " + num(height_a) +
             " was requested for a canonical DRP 318 crossing, which takes the DRP 318 rolling expiry; pass `None` to "
             "accept it.";
    // height_a carries the payment's index here, not a height, and the nested reason supplies the
    // explanation.
    case Kind::RecipientUnpayable:
      return "The recipient address of the payment at index " + num(height_a) + " cannot be paid: " + reason.message() +
             ". Try to obtain a currently-valid address for the intended recipient.";
    case Kind::PcdtFailure: return "PCDT error: " + detail;
  }
  return {};
}

}  // namespace dravo_client_backend
