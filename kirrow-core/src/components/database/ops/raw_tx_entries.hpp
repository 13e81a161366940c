#pragma once
// The transparent entries of the verbose transaction methods: byte strings in lower-case hex in stored
// order, transaction ids in display order, amounts in coins and in dribs.
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "dravo_transparent/builder.hpp"
#include "platform/hex.hpp"
#include "tesmara/bundle.hpp"
#include "velmont_crypto/builder.hpp"
#include "kirrow_core/config/decode_script.hpp"

namespace kirrow_core::database::ops {

struct TransparentInputEntry {
  std::optional<std::string> txid;  // not for a coinbase input
  std::optional<std::uint32_t> vout;
  std::string script_sig_hex;
  std::uint32_t sequence = 0;
  friend bool operator==(const TransparentInputEntry&, const TransparentInputEntry&) = default;
};
TransparentInputEntry transparent_input_entry(const dravo_transparent::TxIn& input, bool coinbase);

struct TransparentOutputEntry {
  std::string value;  // coins
  std::uint64_t value_dribs = 0;
  std::uint32_t n = 0;
  std::string script_hex;
  std::string script_type;
  friend bool operator==(const TransparentOutputEntry&, const TransparentOutputEntry&) = default;
};
TransparentOutputEntry transparent_output_entry(const dravo_transparent::TxOut& output, std::uint32_t index,
                                                const dravo_protocol::WalletNetwork& network,
                                                const config::ScriptDescriber& describe);

// A Velmont spend description, each field in hex in stored order.
struct VelmontSpendEntry {
  std::string cv;
  std::string anchor;
  std::string nullifier;
  std::string rk;
  std::string proof;
  std::string spend_auth_sig;
  friend bool operator==(const VelmontSpendEntry&, const VelmontSpendEntry&) = default;
};
VelmontSpendEntry velmont_spend_entry(const velmont_crypto::SpendDescription& spend);

// A Tesmara or Harvenel action, each field in hex in the action's own field order; the spend
// authorisation signature only once the action carries one.
struct ActionEntry {
  std::string nullifier;
  std::string rk;
  std::string cmx;
  std::string ephemeral_key;
  std::string enc_ciphertext;
  std::string out_ciphertext;
  std::string cv;
  std::optional<std::string> spend_auth_sig;
  friend bool operator==(const ActionEntry&, const ActionEntry&) = default;
};
template <class A>
ActionEntry action_entry(const tesmara::Action<A>& a) {
  ActionEntry e{platform::hex_encode(a.nf.to_bytes()),
                platform::hex_encode(a.rk.bytes().bytes),
                platform::hex_encode(a.cmx.to_bytes()),
                platform::hex_encode(a.encrypted_note.epk_bytes),
                platform::hex_encode(a.encrypted_note.enc_ciphertext),
                platform::hex_encode(a.encrypted_note.out_ciphertext),
                platform::hex_encode(a.cv_net.to_bytes()),
                std::nullopt};
  if constexpr (std::is_same_v<A, tesmara::Signature>) e.spend_auth_sig = platform::hex_encode(a.authorization.to_bytes());
  return e;
}

}  // namespace kirrow_core::database::ops
