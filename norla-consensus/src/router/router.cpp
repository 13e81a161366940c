#include "norla_consensus/router/router.hpp"

#include <thread>

#include "corvantile/tables.hpp"
#include "norla_consensus/checks/checkpoint_progress.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"

namespace norla_consensus::router {

namespace {
constexpr std::string_view kTarget = "norla_consensus::router";
constexpr std::string_view kProposalBelowCheckpoint = "block proposals must be above checkpoint height";

// The state's answers carry no debug form of their own: the fault names the form that came back.
std::string response_name(const StateResponse& r) {
  static constexpr std::string_view kNames[] = {
      "MiningCandidate", "Committed", "Invalidated", "Reconsidered", "Depth", "Tip", "BlockLocator",
      "Transaction", "AnyChainTransaction", "UnspentBestChainUtxo", "Block", "BlockAndSize", "BlockHeader",
      "Utxo", "BlockHashes", "BlockHeaders", "ValidBestChainTipNullifiersAndAnchors",
      "BestChainNextMedianTimePast", "BlockHash", "KnownBlock", "ValidBlockProposal"};
  static_assert(std::size(kNames) == std::variant_size_v<StateResponse::Variant>);
  return std::string(kNames[r.index()]);
}
}  // namespace

BlockVerifierRouter::BlockVerifierRouter(std::unique_ptr<checkpoint::CheckpointVerifier> checkpoint,
                                         std::unique_ptr<block::SemanticBlockVerifier> block,
                                         Height max_checkpoint_height)
    : checkpoint_(std::move(checkpoint)), block_(std::move(block)), max_checkpoint_height_(max_checkpoint_height) {}

std::future<Answer> BlockVerifierRouter::call(Request request) {
  const auto height = request.block->coinbase_height();
  if (height && *height <= max_checkpoint_height_) {
    if (request.kind == RequestKind::CheckProposal)
      return ready_future(Answer(platform::err(RouterError::from_block(
          VerifyBlockError::validate_proposal(BoxError::text(std::string(kProposalBelowCheckpoint)))))));
    std::future<checkpoint::Answer> pending;
    {
      platform::MutexLock g(m_);
      pending = checkpoint_->call(request.block);
    }
    return std::async(std::launch::deferred, [p = std::move(pending)]() mutable -> Answer {
      auto a = p.get();
      if (!a.ok()) return platform::err(RouterError::from_checkpoint(a.error()));
      return *a;
    });
  }
  // No coinbase height (refused there) or above the checkpoints: full verification.
  auto task = std::make_shared<std::packaged_task<Answer()>>([this, r = std::move(request)]() -> Answer {
    auto a = block_->verify(r);
    if (!a.ok()) return platform::err(RouterError::from_block(a.error()));
    return *a;
  });
  auto answer = task->get_future();
  workers_.run([task] { (*task)(); });
  return answer;
}

void BlockVerifierRouter::call(Request request, Then then) {
  const auto height = request.block->coinbase_height();
  if (height && *height <= max_checkpoint_height_) {
    if (request.kind == RequestKind::CheckProposal) {
      then(ready_future(Answer(platform::err(RouterError::from_block(
          VerifyBlockError::validate_proposal(BoxError::text(std::string(kProposalBelowCheckpoint))))))));
      return;
    }
    // The checkpoint verifier's answer is ready when it comes: the deferred conversion runs at once when
    // taken, and carries a broken promise or a fault along as the future would.
    auto forward = [then = std::move(then)](std::future<checkpoint::Answer> ready) {
      then(std::async(std::launch::deferred, [p = std::move(ready)]() mutable -> Answer {
        auto a = p.get();
        if (!a.ok()) return platform::err(RouterError::from_checkpoint(a.error()));
        return *a;
      }));
    };
    platform::MutexLock g(m_);
    checkpoint_->call(request.block, std::move(forward));
    return;
  }
  auto task = std::make_shared<std::packaged_task<Answer()>>([this, r = std::move(request)]() -> Answer {
    auto a = block_->verify(r);
    if (!a.ok()) return platform::err(RouterError::from_block(a.error()));
    return *a;
  });
  workers_.run([task, answer = std::make_shared<std::future<Answer>>(task->get_future()), then = std::move(then)] {
    (*task)();
    then(std::move(*answer));
  });
}

Answer BlockVerifierRouter::verify(Request request) { return call(std::move(request)).get(); }

void validate_state_checkpoints(const SharedStateService& state, const CheckpointList& list, bool checkpoint_sync) {
  platform::log::info(kTarget, "starting state checkpoint validation");
  bool warned = false;
  for (const auto& [h, expected] : list) {
    auto answer = state->call(norla_state::request::Request::BestChainBlockHash{Height(h)}).get();
    if (!answer.ok()) {
      if (!warned)
        platform::log::warn(kTarget, "unexpected error: " + answer.error().debug() +
                                         " in state request while verifying previous state checkpoints. Is Norla "
                                         "shutting down?");
      warned = true;
      continue;
    }
    const auto* hash = answer->get_if<StateResponse::BlockHash>();
    if (hash == nullptr)
      platform::panic("internal error: entered unreachable code: unexpected response type: " + response_name(*answer) +
                      " from state request");
    if (!hash->hash) {
      if (checkpoint_sync) {
        platform::log::info(kTarget, "state is not fully synced yet, remaining checkpoints will be verified during syncing");
      } else {
        platform::log::warn(kTarget,
                            "state is not fully synced yet, remaining checkpoints will be verified next time Norla "
                            "starts up. Norla will be less secure until it is restarted. Use "
                            "consensus.checkpoint_sync = true in norlad.toml to make sure you are following a valid "
                            "chain");
      }
      break;
    }
    if (hash->hash->bytes != expected)
      platform::panic("assertion `left == right` failed: invalid block in state: a previous Norla instance followed "
                      "an incorrect chain. Delete and re-sync your state to use the best chain\n  left: " +
                      hash->hash->to_string() + "\n right: " + norla_chain::parameters::block_hash_to_hex(expected));
  }
  platform::log::info(kTarget, "finished state checkpoint validation");
}

Initialized init(const ConsensusConfig& config, const Network& network, SharedStateService state,
                 std::shared_ptr<Handover<SharedMempoolService>> mempool_setup, InitOptions options) {
  // 2. The Corvantile tables are long CPU work: build them in the background.
  std::shared_future<void> warm;
  if (options.warm_tables) {
    warm = std::async(std::launch::async, [] { corvantile::warm_corvantile_tables(); }).share();
  }

  // 8. The checkpoint list and the highest height the checkpoint verifier handles.
  auto [list, max_checkpoint_height] = checks::choose_max_checkpoint_height(config.checkpoint_sync, network);

  // 3. The stored chain against the checkpoint list, concurrently with the rest of start-up.
  auto validation = std::async(std::launch::async, [state, list, sync = config.checkpoint_sync, warm] {
    validate_state_checkpoints(state, *list, sync);
    if (warm.valid()) warm.get();  // a warm-up failure surfaces through this task
  });

  // 4-5. The mempool reaches both verifiers through their own hand-overs once the node has one.
  auto block_setup = std::make_shared<Handover<SharedMempoolService>>();
  auto tx_setup = std::make_shared<Handover<SharedMempoolService>>();
  if (mempool_setup) {
    // Passed on by whoever sends or closes the node's hand-over; no thread waits for it. The callback keeps
    // the hand-over until then, so the sender still sees a receiver. The verifiers' own hand-overs live as
    // long as the verifiers wait on them: one that is gone belongs to a verifier that was dropped.
    mempool_setup->then([block_weak = std::weak_ptr(block_setup), tx_weak = std::weak_ptr(tx_setup),
                         receiver = mempool_setup](std::optional<SharedMempoolService> m) {
      const auto block_receiver = block_weak.lock();
      const auto tx_receiver = tx_weak.lock();
      if (!m) {
        if (block_receiver) block_receiver->close();
        if (tx_receiver) tx_receiver->close();
        return;
      }
      if (block_receiver) {
        block_receiver->send(*m);
      } else {
        platform::log::warn(kTarget, "error setting up the block verifier with a handle to the mempool service");
      }
      if (tx_receiver) {
        tx_receiver->send(std::move(*m));
      } else {
        platform::log::warn(kTarget, "error setting up the transaction verifier with a handle to the mempool service");
      }
    });
  } else {
    block_setup->close();
    tx_setup->close();
  }

  // 6-7. The transaction verifiers.
  auto block_transactions = std::make_shared<const transaction::BlockTransactionVerifier>(network, state, options.checks);
  auto mempool_verifier =
      std::make_shared<transaction::MempoolTransactionVerifier>(network, state, tx_setup, options.checks);

  // 9. The state's tip, fatal when unavailable.
  auto tip_answer = state->call(norla_state::request::Request::Tip{}).get();
  if (!tip_answer.ok()) platform::panic("state service failed the start-up tip request: " + tip_answer.error().message());
  const auto* tip = tip_answer->get_if<StateResponse::Tip>();
  if (tip == nullptr) platform::panic("internal error: entered unreachable code: wrong response to Request::Tip");
  checkpoint::Tip start_tip;
  if (tip->tip) start_tip = std::make_pair(tip->tip->height, tip->tip->hash);
  platform::log::info(kTarget, "initializing block verifier router",
                      {{"tip", start_tip ? "Some((" + start_tip->first.debug() + ", " + start_tip->second.debug() + "))"
                                         : std::string("None")},
                       {"max_checkpoint_height", max_checkpoint_height.debug()}});

  // 11-13. The block verifiers and the router.
  auto semantic = std::make_unique<block::SemanticBlockVerifier>(network, state, block_transactions, options.block_options);
  semantic->set_mempool_setup(block_setup);
  auto checkpoint = std::make_unique<checkpoint::CheckpointVerifier>(list, network, start_tip, state);
  auto router = std::make_shared<BlockVerifierRouter>(std::move(checkpoint), std::move(semantic), max_checkpoint_height);
  return Initialized{std::move(router), std::move(mempool_verifier), std::move(validation), max_checkpoint_height};
}

}  // namespace norla_consensus::router
