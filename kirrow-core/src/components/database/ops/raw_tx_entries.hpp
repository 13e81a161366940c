#pragma once
// The transparent and Velmont entries of the verbose transaction methods: byte strings in lower-case
// hex in stored order, transaction ids in display order, amounts in coins and in dribs.
#include <cstdint>
#include <optional>
#include <string>

#include "dravo_transparent/builder.hpp"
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

}  // namespace kirrow_core::database::ops
