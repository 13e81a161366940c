#pragma once
// The errors of input selection and of the wallet backend's spending operations. Their texts reach
// users through the wallet's RPC errors.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dravo_address/parse.hpp"
#include "dravo_client_backend/proposal.hpp"
#include "dravo_primitives/fees.hpp"
#include "dravo_transparent/address.hpp"

namespace dravo_client_backend {

// A failure of the wallet store as the backend sees it: the store's own display text.
struct StoreError {
  std::string text;
  std::string message() const { return text; }
};

// Why a unified address cannot be paid.
struct UnpayableReason {
  enum class Kind : std::uint8_t { ExpiredAtHeight, ExpiryDisabled, ExpiresAfterAddress, ExpiredAtTime };
  Kind kind = Kind::ExpiredAtHeight;
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::string message() const;
};

// The input selector's own failures.
struct SelectorError {
  enum class Kind : std::uint8_t {
    BalanceOverflow,
    UnsupportedAddress,
    // Kept for the display table; this wallet always has the transparent-inputs feature.
    TexUnsupported,
    ChangeAlreadyCovered,
    UnknownDustInput,
    ExcludedNoteReturned,
    UnrequestedPool,
  };
  Kind kind = Kind::BalanceOverflow;
  std::optional<dravo_address::ParsedAddress> address;  // UnsupportedAddress
  Dribs required{};                                     // ChangeAlreadyCovered
  Dribs available{};
  std::string message() const;
};

// An address that does not convert for the wallet's network.
struct AddressConversionError {
  dravo_protocol::NetworkType found = dravo_protocol::NetworkType::Main;
  dravo_protocol::NetworkType expected = dravo_protocol::NetworkType::Main;
  std::string message() const;  // "Address is for {} but we expected {}"
};

// The network check of the payment-address conversion, shared by every path that takes a recipient: an
// address of the wallet's own network passes, and on regtest so does a test-network transparent or Mulvec
// address (their encodings carry no regtest form).
[[nodiscard]] std::optional<AddressConversionError> address_network_mismatch(const dravo_address::ParsedAddress& address,
                                                                             dravo_protocol::NetworkType expected);

struct SelectionError {
  enum class Kind : std::uint8_t { Store, Selector, Change, Proposal, Address, InsufficientFunds, ScanNeeded };
  Kind kind = Kind::ScanNeeded;
  StoreError store;
  SelectorError selector;
  dravo_primitives::Drp317FeeError change;
  ProposalValidationError proposal;
  AddressConversionError address;
  Dribs available;
  Dribs required;
};

struct WalletBackendError {
  enum class Kind : std::uint8_t {
    StoreFailure,
    TreeFailure,
    NoteSelectionFailure,
    ChangeFailure,
    InvalidProposal,
    UnsupportedProposal,
    UnknownAccount,
    UnknownSpendingKey,
    ViewOnlyAccount,
    AmountOutOfRange,
    InsufficientBalance,
    ScanFirst,
    BuildFailure,
    PaymentFailure,
    UnsupportedChangePool,
    NoUsableReceiver,
    MissingPoolKey,
    ForeignNote,
    RequestAddressInvalid,
    UnknownTransparentAddress,
    ExpiryBeforeTarget,
    ExpiryOnCrossing,
    RecipientUnpayable,
    PcdtFailure,
  };
  Kind kind = Kind::ScanFirst;
  // The wrapped lower-layer error's display text (store, tree, selector, change, builder, payment,
  // address conversion, PCDT), or "Overflow" / "Underflow" for AmountOutOfRange.
  std::string detail;
  std::optional<ProposalValidationError> proposal;  // InvalidProposal
  Dribs available;                                  // InsufficientBalance
  Dribs required;
  ValuePool pool;                                   // UnsupportedChangePool, MissingPoolKey
  std::optional<dravo_transparent::TransparentAddress> transparent_address;  // UnknownTransparentAddress
  std::vector<std::string> receiver_types;          // NoUsableReceiver, each in its debug form
  std::uint64_t height_a = 0;                       // expiry heights, payment index
  std::uint64_t height_b = 0;
  UnpayableReason reason;                           // RecipientUnpayable

  static WalletBackendError of(Kind k, std::string detail = {}) {
    WalletBackendError e;
    e.kind = k;
    e.detail = std::move(detail);
    return e;
  }
  static WalletBackendError from(const SelectionError& e);
  std::string message() const;
};

}  // namespace dravo_client_backend
