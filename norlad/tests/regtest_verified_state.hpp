#pragma once
// A regtest node's chain side for the start-up suites: an ephemeral state behind the start command's
// buffer, its read service and tip handles, and the verifiers, with the genesis block committed through the
// router.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "command_state_fixture.hpp"
#include "commands/state_buffer.hpp"
#include "norla_chain/block/genesis.hpp"
#include "norla_consensus/router/router.hpp"
#include "norla_state/service/state_service.hpp"

namespace command_state_test {

struct RegtestVerifiedState {
  norla_chain::parameters::Network net = norla_chain::parameters::Network::default_regtest();
  TempDir dir;
  std::shared_ptr<norlad::commands::BufferedState> state;
  std::optional<norla_state::service::read::ReadStateService> read;
  std::optional<norla_state::service::chain_tip::LatestTipWatcher> tip;
  std::optional<norla_state::service::chain_tip::ChainTipChange> change;
  norla_consensus::router::Initialized verification;
  std::shared_ptr<const norla_chain::block::Block> genesis = norla_chain::block::regtest_genesis_block();

  // Without `mempool_setup` the transaction verifier is told that no mempool comes.
  explicit RegtestVerifiedState(
      const std::string& prefix,
      std::shared_ptr<norla_consensus::Handover<norla_consensus::SharedMempoolService>> mempool_setup = nullptr)
      : dir(prefix) {
    namespace svc = norla_state::service;
    norla_state::Config config;
    config.cache_dir = dir.path() / "cache";
    config.ephemeral = true;
    config.should_backup_non_finalized_state = false;
    auto [s, r, w, c] = svc::StateService::init(config, net, norla_chain::block::Height(0), 0);
    state = std::make_shared<norlad::commands::BufferedState>(std::make_unique<svc::StateService>(std::move(s)), 500);
    read.emplace(std::move(r));
    tip.emplace(std::move(w));
    change.emplace(std::move(c));
    if (!mempool_setup) {
      mempool_setup = std::make_shared<norla_consensus::Handover<norla_consensus::SharedMempoolService>>();
      mempool_setup->close();
    }
    norla_consensus::router::InitOptions options;
    options.warm_tables = false;
    verification = norla_consensus::router::init({}, net, state, mempool_setup, options);
    verification.checkpoint_validation.get();
    auto committed = verification.router->verify(norla_consensus::router::Request::commit(genesis));
    if (!committed.ok()) throw std::runtime_error(committed.error().message());
  }
  // The verifiers go before the state they call.
  ~RegtestVerifiedState() { verification = {}; }
};

}  // namespace command_state_test
