/*
 * Runs a built transaction through the node's own consensus code and returns the failures as
 * texts, an empty list meaning that it passed. install_verifiers sets the verifying keys the
 * checks use and has to run before consensus_failures, with the action versions the transaction
 * was proved under. consensus_failures then serialises the transaction, parses the bytes with the
 * chain's reader, joins it to the outputs it spends and collects the result of each check. A step
 * that cannot be completed ends the run early with a single text.
 */
#pragma once
// A created transaction read as the chain reads it and handed to the node's consensus checks, with the
// verifying keys of the parameters the creation tests prove under.
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "dravo_primitives/serialize.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "norla_consensus/cache/caches.hpp"
#include "norla_consensus/checks/transaction_checks.hpp"
#include "norla_consensus/primitives/velmont.hpp"
#include "norla_consensus/primitives/vird2_backend.hpp"
#include "norla_script/script.hpp"
#include "tesmara_prover/action_prover.hpp"
#include "velmont_crypto_test_support/builder_support.hpp"

namespace kirrow_core::creation_testing {

namespace tx = norla_chain::transaction;

// The consensus verifiers with the keys these transactions are proved under.
inline void install_verifiers(std::initializer_list<tesmara::ProtocolVersion> action_versions = {
                                  tesmara::ProtocolVersion::V3}) {
  norla_consensus::primitives::vird2::install_backend(nullptr);
  norla_consensus::primitives::velmont::install_verifying_keys(builder_test::spend_params().params.vk,
                                                               builder_test::output_params().params.vk);
  // Each key is derived from the process's proving keys for the same version, so a proof made
  // under one version needs that version in the list.
  for (auto v : action_versions)
    norla_consensus::primitives::vird2::install_action_verifying_key(
        std::make_shared<const vird2_proofs::ActionVerifyingKey>(
            vird2_gadgets::action::action_verifying_key(tesmara::process_action_proving_keys().keys_for(v))));
  // Cleared last, so a result cached under earlier keys cannot answer for the ones just installed.
  norla_consensus::cache::clear_verification_caches();
}

// Every check of the transaction as the chain reads it: none refused.
inline std::vector<std::string> consensus_failures(
    const dravo_primitives::Transaction& built, const std::vector<dravo_transparent::TxOut>& spent,
    std::size_t expected_checks,
    norla_chain::parameters::NetworkUpgrade upgrade = norla_chain::parameters::NetworkUpgrade::Nu7) {
  const auto bytes = dravo_primitives::transaction_to_bytes(built.data()).value();
  auto chain = tx::read_chain_transaction(bytes);
  if (!chain.ok()) return {"the chain cannot read the transaction"};
  auto shared = std::make_shared<const tx::Transaction>(std::move(chain).value());
  auto coins = std::make_shared<std::vector<norla_chain::transparent::Output>>();
  for (const auto& c : spent)
    coins->push_back(
        {norla_chain::Amount<norla_chain::NonNegative>::from_i64(static_cast<std::int64_t>(c.value)).value(),
         norla_chain::transparent::Script{c.script_pubkey.bytes}});
  auto prepared = norla_script::CachedScriptTransaction::create(shared, upgrade, std::move(coins));
  if (!prepared.ok()) return {"prepare: " + prepared.error().message()};
  auto checks = norla_consensus::checks::transaction_checks(shared, upgrade, prepared.value(), std::nullopt);
  if (!checks.ok()) return {"checks: " + checks.error().debug()};
  std::vector<std::string> out;
  // A refusal does not stop the loop: the list gets one entry for each refused check.
  for (auto& c : checks.value())
    if (auto r = c.get(); !r.ok()) out.push_back("refused");
  // Without the count, a transaction for which no checks were made would pass as having no
  // failures.
  if (checks.value().size() != expected_checks) out.push_back("checks made: " + std::to_string(checks.value().size()));
  return out;
}

}  // namespace kirrow_core::creation_testing
