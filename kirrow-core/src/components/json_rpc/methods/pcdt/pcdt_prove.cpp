// pcdt_prove: the proofs a PCDT still lacks, made on a proving job under one of the process's proving
// permits. The job owns its permit: a caller that stops waiting frees nothing while the job runs.
#include "components/json_rpc/methods/pcdt/pcdt_methods.hpp"
#include "dravo_proofs/prover.hpp"
#include "kirrow_core/i18n/i18n.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"
#include "kirrow_core/json_rpc/proving_cache.hpp"
#include "pcdt/roles.hpp"

namespace kirrow_core::json_rpc::pcdt_methods {

namespace {
using namespace platform::json;
}

ProvingNeeds proving_needs(const pcdt::Pcdt& p) {
  ProvingNeeds n;
  for (const auto& s : p.velmont.spends) n.velmont = n.velmont || !s.zkproof;
  for (const auto& o : p.velmont.outputs) n.velmont = n.velmont || !o.zkproof;
  n.tesmara = !p.tesmara.actions.empty() && !p.tesmara.zkproof;
  n.harvenel = !p.harvenel.actions.empty() && !p.harvenel.zkproof;
  n.generation = proving::circuit_generation_for_branch(p.global.consensus_branch_id);
  return n;
}

platform::Result<pcdt::Pcdt, ErrorObject> prove_pcdt(pcdt::Pcdt p, const ProvingNeeds& needs) {
  // Checked before a permit is taken: a branch without an action circuit cannot prove either pool.
  if ((needs.tesmara || needs.harvenel) && !needs.generation)
    return platform::err(pcdt_error_message({PcdtOpError::Kind::ProveTesmara, "UnsupportedConsensusBranchId", {}}));
  auto job = [p = std::move(p), needs]() mutable -> platform::Result<pcdt::Pcdt, ErrorObject> {
    auto& rng = reddsa::os_random();
    if (needs.velmont) {
      auto prover = proving::velmont_parameters();
      if (!prover.ok()) return platform::err(pcdt_error_message({PcdtOpError::Kind::ProveVelmont, prover.error().message(), {}}));
      auto proved = pcdt::prove_velmont(std::move(p), prover.value()->parameters(), rng);
      if (!proved.ok())
        return platform::err(pcdt_error_message({PcdtOpError::Kind::ProveVelmont, proved.error().debug(), {}}));
      p = std::move(proved).value();
    }
    if (needs.generation && (needs.tesmara || needs.harvenel)) {
      // Each pool's key is that of its own bundle version: the branch's for Tesmara, always the newest
      // circuit for Harvenel.
      if (needs.tesmara) {
        auto proved = pcdt::prove_tesmara(std::move(p), proving::action_prover(*needs.generation), rng);
        if (!proved.ok())
          return platform::err(pcdt_error_message({PcdtOpError::Kind::ProveTesmara, proved.error().debug(), {}}));
        p = std::move(proved).value();
      }
      if (needs.harvenel) {
        auto proved = pcdt::prove_harvenel(std::move(p), proving::action_prover(proving::kHarvenelCircuitGeneration), rng);
        if (!proved.ok())
          return platform::err(legacy_rpc_error(LegacyCode::CompletionFailure,
                                                i18n::localize("err-pcdt-prove-harvenel", {{"error", proved.error().debug()}})));
        p = std::move(proved).value();
      }
    }
    return p;
  };
  auto done = proving::run_proving_job("pcdt_prove", std::move(job));
  if (!done.ok()) return platform::err(pcdt_error_message({PcdtOpError::Kind::TaskFailed, done.error().message, done.error().task}));
  return std::move(done).value();
}

OperationResult pcdt_prove(std::string_view text) {
  auto p = pcdt_from_base64(text);
  if (!p.ok()) return platform::err(p.error());
  const auto needs = proving_needs(p.value());
  auto proven = prove_pcdt(std::move(p).value(), needs);
  if (!proven.ok()) return platform::err(proven.error());
  auto encoded = pcdt_to_base64(proven.value());
  if (!encoded.ok()) return platform::err(encoded.error());
  return json_object({{"pcdt", json_string(std::move(encoded).value())},
                      {"velmont_proven", json_bool(needs.velmont)},
                      {"tesmara_proven", json_bool(needs.tesmara)},
                      {"harvenel_proven", json_bool(needs.harvenel)}});
}

}  // namespace kirrow_core::json_rpc::pcdt_methods
