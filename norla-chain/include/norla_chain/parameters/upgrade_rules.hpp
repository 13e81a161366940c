#pragma once
// Transaction rules that depend on the upgrade under which a transaction is verified.
#include <memory>
#include <vector>

#include "norla_chain/error.hpp"
#include "norla_chain/parameters/network_upgrade.hpp"
#include "norla_chain/transaction/sighash.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_chain/transparent/transparent.hpp"
#include "platform/result.hpp"

namespace norla_chain::parameters {

using SpentOutputs = std::shared_ptr<const std::vector<transparent::Output>>;

// What script verification signs against: the digests of the transaction as verified under one upgrade
// (its data carrying that upgrade's branch id), and the outputs its transparent inputs spend.
struct SighashData {
  transaction::SigningContext context;
  SpentOutputs spent_outputs;
};

// Fails with InvalidConsensusBranchId for an upgrade without a branch id the transaction format knows,
// and for a version 5 or later transaction (or Mulvec(n), n >= 5) that carries another branch id.
// The transaction itself is left unchanged.
[[nodiscard]] platform::Result<SighashData, ChainError> sighash_data_for_upgrade(
    const transaction::SharedTransaction& tx, NetworkUpgrade upgrade, SpentOutputs spent_outputs);

}  // namespace norla_chain::parameters
