/*
 * Turns errors from the key, address and commitment tree code into WalletStoreError values by
 * flattening each one into two strings, a readable message and a debug form. Most sources supply
 * both themselves; address generation, unified decoding and the two fixed decoding errors get
 * their debug form assembled here. The source object is not kept, so a detail that should show up
 * later has to be in one of the strings or, for tree errors, in the pool and heights passed beside
 * them.
 */
#include "dravo_client_sqlite/error/store_error_sources.hpp"

namespace dravo_client_sqlite {

namespace {

using GK = dravo_keys::AddressGenerationError::Kind;

// Prints the bytes in decimal and in stored order, so an index whose first two bytes are 1 and 2
// starts with `DiversifierIndex([1, 2, `. This differs from diversifier_index_decimal, which folds
// the bytes into one number.
std::string index_debug(const drp32::DiversifierIndex& d) {
  std::string out = "DiversifierIndex([";
  for (std::size_t i = 0; i < d.bytes.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(d.bytes[i]);
  }
  return out + "])";
}

std::string network_name(dravo_address::NetworkType n) {
  switch (n) {
    case dravo_address::NetworkType::Main: return "Main";
    case dravo_address::NetworkType::Test: return "Test";
    default: return "Regtest";
  }
}

}  // namespace

// The switch has no default, which lets a compiler warn when a kind is added without a case; the
// return after it serves a value that matches none.
std::string address_generation_debug(const dravo_keys::AddressGenerationError& e) {
  switch (e.kind) {
    case GK::InvalidTransparentChildIndex: return "InvalidTransparentChildIndex(" + index_debug(e.index) + ")";
    case GK::UnsupportedTransparentKeyScope: return "UnsupportedTransparentKeyScope(" + std::to_string(e.value) + ")";
    case GK::TransparentDerivationFailed:
      return "TransparentDerivationFailed(" + std::string(e.bip32.message()) + ")";
    case GK::InvalidVelmontDiversifierIndex: return "InvalidVelmontDiversifierIndex(" + index_debug(e.index) + ")";
    case GK::DiversifierSpaceExhausted: return "DiversifierSpaceExhausted";
    case GK::ReceiverTypeNotSupported: return "ReceiverTypeNotSupported(" + std::to_string(e.value) + ")";
    case GK::KeyNotAvailable: return "KeyNotAvailable(" + std::to_string(e.value) + ")";
    case GK::NoSatisfiableReceiver: return "NoSatisfiableReceiver";
  }
  return "AddressGenerationError";
}

WalletStoreError address_generation_error(const dravo_keys::AddressGenerationError& e) {
  return WalletStoreError::address_generation(e.message(), address_generation_debug(e));
}

WalletStoreError unified_encoding_error(const dravo_address::UnifiedParseError& e) {
  return WalletStoreError::unified_encoding(e.message(), e.debug());
}

// The message is composed here from the revision name and the cause's own message, while the debug
// form comes from the source unchanged.
WalletStoreError unified_encoding_error(const dravo_keys::NotRepresentable& e) {
  return WalletStoreError::unified_encoding(
      "The value cannot be encoded in unified revision " + std::string(dravo_address::revision_name(e.revision)) +
          ": " + e.cause.message(),
      e.debug());
}

WalletStoreError commitment_tree_error(const ShardTreeError& e) {
  return WalletStoreError::commitment_tree(e.message(), e.debug_string());
}

WalletStoreError put_blocks_commitment_tree_error(ShieldedPool pool, WalletStoreError::Height start,
                                                  WalletStoreError::Height end, const ShardTreeError& e) {
  return WalletStoreError::put_blocks_commitment_tree(pool, start, end, e.message(), e.debug_string());
}

WalletStoreError truncate_commitment_tree_error(ShieldedPool pool, WalletStoreError::Height height,
                                                const ShardTreeError& e) {
  return WalletStoreError::truncate_commitment_tree(pool, height, e.message(), e.debug_string());
}

WalletStoreError decoding_invalid_encoding() { return WalletStoreError::decoding("Invalid encoding", "InvalidEncoding"); }

WalletStoreError decoding_not_dravo_address() {
  return WalletStoreError::decoding("Not a Dravo address", "NotDravo");
}

// Were no case to match, `debug` would stay empty and debug_string() would fall back to the quoted
// message.
WalletStoreError decoding_error(const dravo_address::UnifiedDecodingError& e) {
  std::string debug;
  switch (e.kind) {
    case dravo_address::UnifiedDecodingError::Kind::Parse: debug = "Parse(" + e.parse.debug() + ")"; break;
    case dravo_address::UnifiedDecodingError::Kind::NetworkMismatch:
      debug = "NetworkMismatch { expected: " + network_name(e.expected) + ", actual: " + network_name(e.actual) + " }";
      break;
    case dravo_address::UnifiedDecodingError::Kind::InvalidItem:
      debug = "InvalidItem(" + e.typecode.debug() + ")";
      break;
  }
  return WalletStoreError::decoding(e.message(), std::move(debug));
}

}  // namespace dravo_client_sqlite
