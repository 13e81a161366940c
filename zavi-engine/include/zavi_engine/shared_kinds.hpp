#pragma once
// Kinds that several of the engine's error types share, written once: each type names them in its own
// kind namespace (`using Amount = shared_kind::Amount;`), so a kind reads the same wherever it refuses.
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"
#include "zavi_engine/hex_fields.hpp"
#include "zavi_engine/input_error.hpp"
#include "zavi_engine/shielded_receiver_error.hpp"
#include "zavi_engine/tm_address_error.hpp"
#include "zavi_engine/wallet_errors.hpp"

namespace zavi_engine::shared_kind {

// ---- the BTC request fields of the public transfer and the private payments ----
struct MissingAmount {
  static constexpr std::string_view kName = "MissingAmount";
  std::string message() const { return "missing BTC amount"; }
};
// An amount or provider fee of zero or past the cap, or their sum past it.
struct Amount {
  static constexpr std::string_view kName = "Amount";
  std::string message() const { return "invalid BTC amount"; }
};
struct MissingDestination {
  static constexpr std::string_view kName = "MissingDestination";
  std::string message() const { return "missing BTC destination"; }
};
struct MissingExpiry {
  static constexpr std::string_view kName = "MissingExpiry";
  std::string message() const { return "missing BTC expiry"; }
};
struct ReviewChanged {
  static constexpr std::string_view kName = "ReviewChanged";
  std::string message() const { return "BTC review changed, confirm a new quote"; }
};

// ---- receivers ----
// The destination's or the provider's shielded receiver.
struct ShieldedReceiver {
  static constexpr std::string_view kName = "ShieldedReceiver";
  ShieldedReceiverError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "ShieldedReceiver(" + error.debug() + ")"; }
};
struct TmAddress {
  static constexpr std::string_view kName = "TmAddress";
  TmAddressError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "TmAddress(" + error.debug() + ")"; }
};

// ---- the seed, its keys and the public inputs ----
// The seed or the end of input did not read.
struct Input {
  static constexpr std::string_view kName = "Input";
  InputError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Input(" + error.debug() + ")"; }
};
struct TrailingSeed {
  static constexpr std::string_view kName = "TrailingSeed";
  std::string message() const { return "unexpected trailing seed data"; }
};
// The wallet state did not open from the seed, or its block stream did not scan to the tip.
struct WalletState {
  static constexpr std::string_view kName = "WalletState";
  ScanError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "WalletState(" + error.debug() + ")"; }
};
// The block stream did not scan to the tip.
struct Scan {
  static constexpr std::string_view kName = "Scan";
  ScanError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Scan(" + error.debug() + ")"; }
};
// The seed's owner keys did not derive.
struct OwnerKeys {
  static constexpr std::string_view kName = "OwnerKeys";
  OwnerKeyError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "OwnerKeys(" + error.debug() + ")"; }
};
// An owner key that gives no public key or signature: the key library's text, so that it stays a private link.
struct Key {
  static constexpr std::string_view kName = "Key";
  std::string text;
  std::string message() const { return text; }
};
// No public input selection covers the amount.
struct Selection {
  static constexpr std::string_view kName = "Selection";
  BtcInputError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Selection(" + error.debug() + ")"; }
};

// ---- canonical hex fields and heights ----
struct Tip {
  static constexpr std::string_view kName = "Tip";
  HexFieldError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Tip(" + error.debug() + ")"; }
};
struct Txid {
  static constexpr std::string_view kName = "Txid";
  HexFieldError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Txid(" + error.debug() + ")"; }
};
struct HeightOverflow {
  static constexpr std::string_view kName = "HeightOverflow";
  std::string message() const { return "Brelm height overflow"; }
};

}  // namespace zavi_engine::shared_kind
