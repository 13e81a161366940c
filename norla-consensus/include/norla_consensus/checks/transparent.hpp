#pragma once
// Checks of a transaction's transparent inputs against the outputs they spend: the mempool's standardness
// policy, and the coinbase spend rules (maturity and the shielded-outputs restriction).
#include <optional>
#include <span>

#include "dravo_script/solver.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_chain/transparent/transparent.hpp"
#include "norla_chain/transparent/utxo.hpp"
#include "norla_consensus/error/transaction_error.hpp"
#include "platform/result.hpp"

namespace norla_consensus::checks {

using LockScriptTemplate = dravo_script::LockScriptTemplate;
using UtxoMap = std::unordered_map<norla_chain::transparent::OutPoint, norla_chain::transparent::Utxo,
                                   norla_chain::transparent::OutPointHasher>;

// The most signature operations a non-standard redeem script may carry.
inline constexpr std::uint32_t kMaxP2shSigops = 15;

// Under which rule a transaction may spend coinbase outputs.
struct CoinbaseSpendPolicy {
  enum class Kind : std::uint8_t { MaturityChecked, Disallowed };
  Kind kind = Kind::Disallowed;
  norla_chain::block::Height spend_height;
};

// The template of a locking script; none when it does not parse or is non-standard.
std::optional<LockScriptTemplate> classify_lock_script(std::span<const std::uint8_t> script);

// Unlocking-script size and push-only rules, then the standard-inputs rule.
[[nodiscard]] platform::Status<TransactionError> check_mempool_script_sigs(
    const norla_chain::transaction::Transaction& tx, std::span<const norla_chain::transparent::Output> spent_outputs);
// The standard-inputs rule alone.
bool inputs_pass_policy(const norla_chain::transaction::Transaction& tx,
                        std::span<const norla_chain::transparent::Output> spent_outputs);

CoinbaseSpendPolicy coinbase_spend_policy(const norla_chain::parameters::Network& network,
                                          const norla_chain::transaction::Transaction& tx,
                                          norla_chain::block::Height spend_height);

// Each spent output is looked up in the block's own new outputs first, then in the loaded UTXOs; one in
// neither is a broken invariant (the caller fails such a transaction first).
[[nodiscard]] platform::Status<TransactionError> check_coinbase_spend_maturity(
    const norla_chain::parameters::Network& network, const norla_chain::transaction::Transaction& tx,
    norla_chain::block::Height spend_height, const norla_chain::transparent::BlockOutputMap& block_new_outputs,
    const UtxoMap& spent_utxos);
[[nodiscard]] platform::Status<TransactionError> check_mempool_coinbase_spend_maturity(
    const norla_chain::transaction::Transaction& tx, const norla_chain::parameters::Network& network,
    norla_chain::block::Height height, const UtxoMap& spent_utxos);

}  // namespace norla_consensus::checks
