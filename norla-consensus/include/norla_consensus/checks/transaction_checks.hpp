#pragma once
// The expensive checks of one transaction, each handed to a process-wide verifier: one script check per
// transparent input, one Groth16 check per JoinSplit and one Ed25519 check for the JoinSplit signature, one
// check per Velmont, Tesmara and Harvenel bundle. Nothing here verifies anything itself.
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "batch_control/future.hpp"
#include "dravo_primitives/transaction.hpp"
#include "dravo_protocol/network.hpp"
#include "norla_chain/amount/amount.hpp"
#include "norla_chain/parameters/network_upgrade.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_chain/value_balance/chain_value.hpp"
#include "norla_consensus/error/box_error.hpp"
#include "norla_consensus/error/transaction_error.hpp"
#include "norla_script/script.hpp"
#include "platform/result.hpp"

namespace norla_consensus::checks {

// One pending check: success or a boxed error (a TransactionError inside).
using PendingCheck = batch_control::Future<platform::Status<BoxError>>;
using PendingChecks = std::vector<PendingCheck>;

using CacheIdentity = std::array<std::uint8_t, 64>;

// The Vird2 verifier label for a version 5 Tesmara bundle at an upgrade.
const char* vird2_label_for_v5(norla_chain::parameters::NetworkUpgrade upgrade);

// A Tesmara or Harvenel bundle in the pool library's form, built from the fields the transaction was read into
// under its consensus branch: the library reader's checks and refusals (an Io error with its text), without
// writing and reading the bundle again.
[[nodiscard]] platform::Result<dravo_primitives::ActionBundle, TransactionError> library_action_bundle(
    const norla_chain::transaction::ActionBundle& bundle, dravo_protocol::BranchId branch);

// Fails at once (WrongVersion, UnsupportedByNetworkUpgrade, MalformedGroth16, or a bundle the pool library
// cannot read); otherwise every check has been handed to its verifier.
[[nodiscard]] platform::Result<PendingChecks, TransactionError> transaction_checks(
    const norla_chain::transaction::SharedTransaction& tx, norla_chain::parameters::NetworkUpgrade upgrade,
    const std::shared_ptr<const norla_script::CachedScriptTransaction>& prepared,
    const std::optional<CacheIdentity>& cache_identity);

// Script checks of every transparent input; none for a coinbase.
PendingChecks transparent_input_checks(const std::shared_ptr<const norla_script::CachedScriptTransaction>& prepared);

// The fee of a non-coinbase transaction from the outputs it spends; IncorrectFee when it cannot be computed
// or is negative.
[[nodiscard]] platform::Result<norla_chain::Amount<norla_chain::NonNegative>, TransactionError> transaction_fee(
    const norla_chain::transaction::Transaction& tx, const norla_chain::value_balance::UtxoMap& spent);

}  // namespace norla_consensus::checks
