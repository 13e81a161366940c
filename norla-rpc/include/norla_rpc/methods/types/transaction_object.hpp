#pragma once
// The verbose JSON form of a transaction (getrawtransaction with verbose, getblock verbosity 2 and 3).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "norla_chain/parameters/network.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_rpc/json.hpp"

namespace norla_rpc {

// The script library's assembly text of a script; `decode_sighash` is on for unlock scripts.
using ScriptAsm = std::function<std::string(std::span<const std::uint8_t> script, bool decode_sighash)>;

// "pubkeyhash", "scripthash", "multisig", "nulldata", "pubkey" or "nonstandard".
std::string_view script_type_name(std::span<const std::uint8_t> lock_script);

void write_script_pub_key(JsonWriter& w, std::span<const std::uint8_t> lock_script,
                          const norla_chain::parameters::Network& network, const ScriptAsm& assembly);

// The spent output of an input, filled by getblock verbosity 3.
struct PrevOutput {
  bool generated = false;
  std::uint32_t height = 0;
  std::int64_t value_drib = 0;
  std::vector<std::uint8_t> lock_script;
};

struct SpentOutputInfo {
  std::optional<std::int64_t> value_drib;  // "value" and "valueSat"
  std::optional<std::string> address;
  std::optional<PrevOutput> prevout;
};

// gettxout: null when the output does not exist or is spent.
struct TxOutInfo {
  std::string best_block;  // as the method supplies it
  std::uint32_t confirmations = 0;
  std::int64_t value_drib = 0;
  std::vector<std::uint8_t> lock_script;
  std::uint32_t version = 0;
  bool coinbase = false;
};
void write_tx_out(JsonWriter& w, const std::optional<TxOutInfo>& out, const norla_chain::parameters::Network& network,
                  const ScriptAsm& assembly);

struct TransactionObject {
  std::shared_ptr<const norla_chain::transaction::Transaction> tx;
  norla_chain::transaction::Hash txid;  // computed by the caller
  const norla_chain::parameters::Network* network = nullptr;
  ScriptAsm assembly;
  std::optional<bool> in_active_chain;
  std::optional<std::int32_t> height;
  std::optional<std::int64_t> confirmations;
  std::optional<std::int64_t> fee_drib;            // set by the caller
  std::optional<std::int64_t> block_time;          // Unix seconds
  std::optional<std::array<std::uint8_t, 32>> block_hash;  // internal order
  std::vector<SpentOutputInfo> spent_outputs;      // per input, verbosity 3; empty otherwise

  void write(JsonWriter& w) const;
};

}  // namespace norla_rpc
