/*
 * Builds fixed test data from small seeds: `filled` repeats one byte to make each hash, key and
 * txid, so equal seeds give equal values and a failing test can be repeated exactly. The address
 * builders all use regtest, and `pay` turns such an address into a payment request entry. The
 * `utxo` and `note` builders supply the funds that a store or a proposal step holds. Nothing is
 * shared between calls.
 */
#pragma once
// Addresses, inputs and notes for proposal tests.
#include <array>
#include <cstdint>
#include <vector>

#include "dravo_address/parse.hpp"
#include "dravo_client_backend/proposal.hpp"
#include "dravo_transparent/address.hpp"

namespace dcb_test {

using dravo_address::NetworkType;
using dravo_address::ParsedAddress;
using dravo_client_backend::Dribs;

inline Dribs dribs(std::uint64_t v) { return dravo_protocol::dribs_const_from_u64(v); }

template <std::size_t N>
std::array<std::uint8_t, N> filled(std::uint8_t b) {
  std::array<std::uint8_t, N> a{};
  a.fill(b);
  return a;
}

inline ParsedAddress p2pkh(std::uint8_t seed = 1) { return ParsedAddress::p2pkh(NetworkType::Regtest, filled<20>(seed)); }
inline ParsedAddress tex(std::uint8_t seed = 2) { return ParsedAddress::tex(NetworkType::Regtest, filled<20>(seed)); }
inline ParsedAddress velmont(std::uint8_t seed = 3) { return ParsedAddress::velmont(NetworkType::Regtest, filled<43>(seed)); }

// A unified address with the receivers asked for.
inline ParsedAddress unified(bool with_tesmara, bool with_velmont, bool with_p2pkh = false) {
  using dravo_address::ReceiverItem;
  std::vector<ReceiverItem> items;
  // Three different fill bytes keep the receivers distinct, so a test can tell which one was used.
  const auto t = filled<43>(7), v = filled<43>(8);
  const auto p = filled<20>(9);
  if (with_tesmara) items.push_back(ReceiverItem::tesmara(t));
  if (with_velmont) items.push_back(ReceiverItem::velmont(v));
  if (with_p2pkh) items.push_back(ReceiverItem::p2pkh(p));
  // A receiver of a type no pool takes, so that a transparent-only address is still a valid container.
  if (!with_tesmara && !with_velmont) items.push_back(ReceiverItem::unknown(0x05, std::vector<std::uint8_t>(32, 1)));
  return ParsedAddress::from_unified(
      NetworkType::Regtest, dravo_address::container_from_items(dravo_address::Revision::R0, std::move(items)).value());
}

// The default seed matches that of `p2pkh`, so by default the script and the address carry the
// same hash.
inline dravo_transparent::Script p2pkh_script(std::uint8_t seed = 1) {
  return dravo_transparent::transparent_address_script_bytes(
      dravo_transparent::TransparentAddress::public_key_hash(filled<20>(seed)));
}
inline dravo_transparent::Script p2sh_script(std::uint8_t seed = 1) {
  return dravo_transparent::transparent_address_script_bytes(
      dravo_transparent::TransparentAddress::script_hash(filled<20>(seed)));
}

// A P2PKH input whose outpoint is told apart by `n`.
inline dravo_client_backend::SpendableTransparentOutput utxo(std::uint64_t value, std::uint32_t n) {
  dravo_client_backend::SpendableTransparentOutput o;
  // The index alone keeps outpoints distinct. The txid changes every 256 values, so n = 255 and n
  // = 256 also differ in transaction, and the cast drops the bits above the sixteenth.
  o.outpoint.txid = filled<32>(static_cast<std::uint8_t>(n >> 8));
  o.outpoint.index = n;
  o.value = dribs(value);
  o.script = p2pkh_script();
  return o;
}

inline dravo_client_backend::SpendableNote note(dravo_client_backend::ShieldedProtocol pool, std::uint64_t value,
                                                std::uint8_t id) {
  // The note reference keeps its default here; tests that need notes told apart by reference must
  // set it afterwards.
  dravo_client_backend::SpendableNote n;
  n.pool = pool;
  n.value = dribs(value);
  n.txid = filled<32>(id);
  return n;
}

inline drp321::Payment pay(ParsedAddress to, std::optional<std::uint64_t> amount) {
  drp321::Payment p;
  p.recipient = std::move(to);
  // Without an amount the field stays unset, which is how a request with a missing amount is made.
  if (amount) p.amount = dribs(*amount);
  return p;
}

}  // namespace dcb_test
