#pragma once
// Value moved by transactions and blocks: a transaction's per-pool value balance, a block's change
// of the chain value pools, the coinbase miner-fee rule, and the address-balance merge.
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>

#include "norla_chain/block/block.hpp"
#include "norla_chain/parameters/subsidy_check.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_chain/parameters/subsidy.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_chain/transparent/transparent.hpp"
#include "norla_chain/value_balance/value_balance.hpp"

namespace norla_chain::value_balance {

using UtxoMap = std::unordered_map<transparent::OutPoint, transparent::Utxo, transparent::OutPointHasher>;

// vpub_new - vpub_old over the JoinSplits, each difference and running sum within +-MAX_MONEY.
[[nodiscard]] platform::Result<Amount<NegativeAllowed>, ValueBalanceError> mulvec_value_balance(
    const transaction::Transaction& tx);

// Every spent outpoint must be in `utxos`.
[[nodiscard]] platform::Result<ValueBalance<NegativeAllowed>, ValueBalanceError> transaction_value_balance(
    const transaction::Transaction& tx, const UtxoMap& utxos);

struct BlockValueChange {
  ValueBalance<NegativeAllowed> change;
  bool fee_accounting = false;  // NU7 fee accounting applied
  Amount<NonNegative> total_fees;
};

[[nodiscard]] platform::Result<BlockValueChange, ValueBalanceError> block_chain_value_change(
    const block::Block& block, const UtxoMap& utxos, Amount<NonNegative> deferred, const parameters::Network& network,
    const ValueBalance<NonNegative>& parent_pools);

// The coinbase may claim at most (before NU6) or exactly (from NU6) subsidy + fees - the NSM fee
// contribution, with the deferred amount counted as claimed.
// A broken rule is the coinbase-rule error Subsidy around InvalidMinerFees or Overflow.
[[nodiscard]] platform::Status<parameters::CoinbaseRuleError> check_miner_fees(
    const transaction::Transaction& coinbase, std::uint32_t height, Amount<NonNegative> block_miner_fees,
    Amount<NonNegative> expected_block_subsidy, Amount<NonNegative> expected_deferred, const parameters::Network& network);

// ---- address balances ----

struct OutputLocation {
  std::uint32_t height = 0;
  std::uint16_t tx_index = 0;
  std::uint32_t output_index = 0;
  friend auto operator<=>(const OutputLocation&, const OutputLocation&) = default;
};

struct AddressBalance {
  Amount<NegativeAllowed> balance;
  std::uint64_t received = 0;
  OutputLocation location;
  friend bool operator==(const AddressBalance&, const AddressBalance&) = default;
};

// Folds balance changes into a record (the merge operator of the address-balance column).
std::optional<AddressBalance> accumulate_address_balance(const std::optional<AddressBalance>& existing,
                                                         std::span<const AddressBalance> operands);

}  // namespace norla_chain::value_balance
