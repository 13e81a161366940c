#pragma once
// Filling the verbose transaction record from a transaction and where it was found, and the spent outputs
// and fee that getblock adds at verbosity 3.
#include <cstdint>
#include <memory>
#include <optional>

#include "norla_chain/parameters/network.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_chain/value_balance/chain_value.hpp"
#include "norla_rpc/methods/types/transaction_object.hpp"

namespace norla_rpc::chain {

// Outpoint -> the spent output with the height of the block that created it and its coinbase flag.
using SpentOutputMap = norla_chain::value_balance::UtxoMap;

struct TransactionPosition {
  std::optional<std::int32_t> height;
  std::optional<std::int64_t> confirmations;
  std::optional<std::int64_t> block_time;  // Unix seconds
  std::optional<norla_chain::block::Hash> block_hash;
  std::optional<bool> in_active_chain;
};

// Outside the best chain (in-active-chain false or absent) a transaction with a block hash shows height -1
// and confirmations 0, and one without shows neither. `txid` is the id the caller computed for the
// transaction. `network` must outlive the object's writing.
TransactionObject build_transaction_object(std::shared_ptr<const norla_chain::transaction::Transaction> tx,
                                           const TransactionPosition& position,
                                           const norla_chain::parameters::Network& network,
                                           const norla_chain::transaction::Hash& txid, ScriptAsm assembly = {});

// True when the transaction spends nothing, or every outpoint it spends is in the map; an empty map knows
// no outpoint.
bool all_outpoints_known(const norla_chain::transaction::Transaction& tx, const SpentOutputMap& spent);

// Sets a "prevout" on every input whose outpoint is in the map and, when all are known and the remaining
// value is within range, the fee. Leaves a coinbase transaction unchanged.
void add_spent_output_details(TransactionObject& object, const norla_chain::transaction::Transaction& tx,
                              const SpentOutputMap& spent);

// The script library's assembly text.
ScriptAsm default_script_assembly();

}  // namespace norla_rpc::chain
