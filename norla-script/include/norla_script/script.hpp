#pragma once
// Script verification of the node's transactions: one prepared transaction per verification, one
// transparent input checked at a time, and the signature-operation counts of the consensus limit.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dravo_script/interpreter.hpp"
#include "norla_chain/error.hpp"
#include "norla_chain/parameters/network_upgrade.hpp"
#include "norla_chain/parameters/upgrade_rules.hpp"
#include "norla_chain/transaction/sighash.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_chain/transparent/transparent.hpp"
#include "platform/result.hpp"

namespace norla_script {

struct ScriptVerifyError {
  enum class Kind : std::uint8_t { ScriptInvalid, TxIndex, TxCoinbase, Interpreter, TxInvalid };
  Kind kind = Kind::ScriptInvalid;
  dravo_script::ScriptComponent component = dravo_script::ScriptComponent::Sig;  // Interpreter
  std::optional<dravo_script::ScriptError> error;                                 // Interpreter
  std::optional<norla_chain::ChainError> tx_invalid;                              // TxInvalid
  std::string message() const;
};

// A transaction prepared once for checking all of its transparent inputs; shared read-only.
class CachedScriptTransaction {
 public:
  [[nodiscard]] static platform::Result<std::shared_ptr<const CachedScriptTransaction>, ScriptVerifyError> create(
      norla_chain::transaction::SharedTransaction tx, norla_chain::parameters::NetworkUpgrade upgrade,
      norla_chain::parameters::SpentOutputs spent_outputs);

  const norla_chain::transaction::Transaction& transaction() const { return *tx_; }
  const norla_chain::transaction::SigningContext& signing() const { return signing_->context; }
  const std::vector<norla_chain::transparent::Output>& spent_outputs() const { return *spent_; }
  // Double SHA-256 of the id form, id, branch id and spent outputs; absent when caching must not apply.
  const std::optional<std::array<std::uint8_t, 32>>& cache_key() const { return cache_key_; }

 private:
  CachedScriptTransaction() = default;
  norla_chain::transaction::SharedTransaction tx_;
  std::optional<norla_chain::parameters::SighashData> signing_;
  norla_chain::parameters::SpentOutputs spent_;
  std::optional<std::array<std::uint8_t, 32>> cache_key_;
};

// Verifies input `input_index` against the output it spends, with the flags P2SH and CHECKLOCKTIMEVERIFY.
[[nodiscard]] platform::Status<ScriptVerifyError> is_valid(const CachedScriptTransaction& tx, std::size_t input_index);

// Legacy count over every unlocking and locking script of the transaction.
std::uint32_t legacy_sigop_count(const norla_chain::transaction::Transaction& tx);
// The same over a transparent part as it is signed (a coinbase built for a block template).
std::uint32_t legacy_sigop_count(const norla_chain::transaction::TransparentBundle& bundle);
// Accurate count of the redeem scripts of inputs that spend pay-to-script-hash outputs.
std::uint32_t p2sh_sigop_count(const norla_chain::transaction::Transaction& tx,
                               std::span<const norla_chain::transparent::Output> spent_outputs);
std::uint32_t p2sh_sigop_count(const CachedScriptTransaction& tx);

}  // namespace norla_script
