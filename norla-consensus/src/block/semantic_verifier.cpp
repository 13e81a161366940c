#include "norla_consensus/block/semantic_verifier.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>

#include "norla_chain/block/merkle.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/parameters/subsidy.hpp"
#include "norla_chain/parameters/subsidy_check_block.hpp"
#include "norla_chain/transparent/utxo.hpp"
#include "norla_chain/value_balance/chain_value.hpp"
#include "norla_chain/work/equihash.hpp"
#include "norla_chain/work/network_limit.hpp"
#include "norla_consensus/checks/block.hpp"
#include "norla_consensus/checks/epoch.hpp"
#include "norla_consensus/block/mempool_reuse.hpp"
#include "norla_consensus/checks/shielded_limits.hpp"
#include "norla_consensus/checks/transaction.hpp"
#include "norla_consensus/error/convert.hpp"
#include "norla_consensus/primitives/pool.hpp"
#include "norla_state/service/check/check.hpp"
#include "norla_state/service/commit_error.hpp"
#include "platform/metrics.hpp"
#include "platform/panic.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_consensus::block {

namespace {

using platform::err;
using BK = BlockError::Kind;
using steady = std::chrono::steady_clock;
namespace metrics = platform::metrics;
using norla_chain::transaction::TxVersion;

void record_phase(std::string_view phase, steady::time_point start) {
  // The phase clock is started once: the recorded values are cumulative.
  checks::record_phase(phase, start);
}

enum class ReuseOutcome { None, Answered, Error, Timeout };

// The fee and signature operations of one verified transaction.
struct TransactionOutcome {
  std::uint32_t sigops = 0;
  std::optional<transaction::Fee> fee;
};

// What a block's transactions answered so far, shared with the transactions still running. The verdict is
// set once: by the first failure to answer, or by the last transaction once all of them passed.
struct BlockAnswers {
  explicit BlockAnswers(std::size_t n) : left(n) {}
  platform::Mutex m;
  std::vector<TransactionOutcome> outcomes GUARDED_BY(m);  // in the order they answered
  std::size_t left GUARDED_BY(m);
  batch_control::Promise<platform::Status<TransactionError>> verdict{nullptr};

  void answer(transaction::BlockAnswer a) {
    if (!a.ok()) return verdict.set(err(a.error()));
    bool last = false;
    {
      platform::MutexLock g(m);
      outcomes.push_back(TransactionOutcome{a->sigops, a->miner_fee});
      last = --left == 0;
    }
    if (last) verdict.set({});
  }
};

// The transactions at `to_verify`, collected as they answer: the first one to fail decides, and the checks
// still running are left to finish unread.
platform::Result<std::vector<TransactionOutcome>, TransactionError> verify_block_transactions(
    const transaction::BlockTransactionVerifier& verifier, const Block& block,
    const std::vector<norla_chain::transaction::Hash>& hashes, const std::vector<std::size_t>& to_verify,
    const transaction::KnownUtxos& known, Height height) {
  // Every transaction is started before any is waited for, so the script, proof and signature checks of
  // the whole block run on the pool's workers at once and the batch verifiers see the block's items
  // together. Each one answers from the thread that publishes its last check.
  const std::size_t n = to_verify.size();
  if (n == 0) return std::vector<TransactionOutcome>{};
  const auto answers = std::make_shared<BlockAnswers>(n);
  const auto verdict = answers->verdict.future();
  // Handing a proof or signature over may wait for room in its batch verifier, which frees up only as
  // batches run on the pool: those transactions are started here, first, so no pool worker ever waits
  // for the pool. The others queue only script checks, which never wait, and start on the pool.
  const auto uses_batch_verifiers = [&](std::size_t k) {
    const auto& d = block.transactions[to_verify[k]]->data();
    return d.mulvec_bundle || d.velmont_bundle || d.tesmara_bundle || d.harvenel_bundle;
  };
  const auto start_one = [&](std::size_t k) {
    // Once one has failed, the rest are not started.
    if (verdict.is_ready()) return;
    const std::size_t i = to_verify[k];
    transaction::BlockRequest req;
    req.transaction = block.transactions[i];
    req.known_utxos = known;
    req.hash = hashes[i];
    req.time = block.header->time;
    req.height = height;
    auto started = verifier.start(req);
    if (!started.ok()) return answers->answer(err(started.error()));
    transaction::BlockTransactionVerifier::finish_when_answered(
        std::move(started).value(), [answers](transaction::BlockAnswer a) { answers->answer(std::move(a)); });
  };
  for (std::size_t k = 0; k < n; ++k)
    if (uses_batch_verifiers(k)) start_one(k);
  primitives::for_each_on_pool(n, [&](std::size_t k) {
    if (!uses_batch_verifiers(k)) start_one(k);
  });
  if (const auto& v = verdict.get(); !v.ok()) return err(v.error());
  platform::MutexLock g(answers->m);
  return answers->outcomes;
}

}  // namespace

// ---------------------------------------------------------------- proposal cache

bool VerifiedProposalCache::contains_header(const Block& block) const {
  return mempool_reuse::recent_block_header_known(recent_, block);
}

void VerifiedProposalCache::insert(SharedBlock block, norla_state::ContextuallyVerifiedBlock verified) {
  platform::MutexLock g(m_);
  recent_.insert(block);
  // Records of blocks the deque let go (same header, or past the eighth) go with them.
  const auto kept = recent_.snapshot();
  std::erase_if(records_, [&](const Record& r) {
    return std::none_of(kept.begin(), kept.end(), [&](const SharedBlock& b) { return b == r.block; });
  });
  records_.push_back(Record{std::move(block), std::move(verified)});
}

std::optional<norla_state::ContextuallyVerifiedBlock> VerifiedProposalCache::take(const Block& block) {
  platform::MutexLock g(m_);
  const SharedBlock taken = mempool_reuse::take_recent_block(recent_, block);
  if (!taken) return std::nullopt;
  auto it = std::find_if(records_.begin(), records_.end(), [&](const Record& r) { return r.block == taken; });
  if (it == records_.end()) platform::panic("a recent block has no prepared record");
  auto v = std::move(it->verified);
  records_.erase(it);
  return v;
}

std::size_t VerifiedProposalCache::size() const { return recent_.snapshot().size(); }
std::uint64_t VerifiedProposalCache::changes() const { return recent_.version(); }

// ---------------------------------------------------------------- block rules

std::vector<norla_chain::transaction::Hash> transaction_hashes(const Block& block) {
  std::vector<norla_chain::transaction::Hash> out;
  out.reserve(block.transactions.size());
  for (const auto& t : block.transactions) out.push_back(t->hash());
  return out;
}

platform::Status<BlockError> check_coinbase_expiry(const Block& block, const Network& network, Height height) {
  if (block.transactions.empty()) return err(BlockError::of(BK::NoTransactions));
  const auto& coinbase = *block.transactions.front();
  const auto upgrade = norla_chain::parameters::current_network_upgrade(network, height.value);
  const std::uint32_t expiry = coinbase.data().expiry_height;
  // The oldest transaction form carries no expiry height.
  if (coinbase.version().kind == TxVersion::Kind::Mulvec) return {};
  if (static_cast<int>(upgrade) >= static_cast<int>(NetworkUpgrade::Nu5)) {
    if (expiry != height.value) {
      std::optional<Height> e;
      if (expiry != 0) e = Height(expiry);
      return err(BlockError::from_transaction(
          TransactionError::coinbase_expiry_block_height(e, height, coinbase.hash())));
    }
  } else if (expiry > kMaxExpiryHeight) {
    return err(BlockError::from_transaction(
        TransactionError::maximum_expiry_height(Height(expiry), true, height, coinbase.hash())));
  }
  return {};
}

// ---------------------------------------------------------------- the verifier

SemanticBlockVerifier::SemanticBlockVerifier(Network network, SharedStateService state,
                                             std::shared_ptr<const transaction::BlockTransactionVerifier> transactions,
                                             BlockVerifierOptions options)
    : network_(std::move(network)),
      state_(std::move(state)),
      transactions_(std::move(transactions)),
      options_(std::move(options)) {
  if (!options_.now) options_.now = [] { return norla_chain::datetime_now(); };
}

void SemanticBlockVerifier::set_mempool_setup(std::shared_ptr<Handover<SharedMempoolService>> setup) {
  platform::MutexLock g(mempool_m_);
  mempool_setup_ = std::move(setup);
}

void SemanticBlockVerifier::take_mempool() {
  platform::MutexLock g(mempool_m_);
  if (!mempool_setup_) return;
  if (auto m = mempool_setup_->try_take()) {
    mempool_ = std::move(*m);
    mempool_setup_.reset();
  } else if (mempool_setup_->closed()) {
    mempool_setup_.reset();
  }
}

std::future<platform::Result<BlockHash, VerifyBlockError>> SemanticBlockVerifier::call(Request request) {
  return std::async(std::launch::async, [this, r = std::move(request)] { return verify(r); });
}

namespace {

using VerifyStatus = platform::Status<VerifyBlockError>;
using NonNegativeAmount = norla_chain::Amount<norla_chain::NonNegative>;

// What the block rules read: the block, the height its coinbase claims, and how it is being verified.
struct BlockRuleContext {
  const Block& block;
  const BlockHash& hash;
  const Network& network;
  Height height;
  bool commit;
  const BlockVerifierOptions& options;
  // The transaction ids, for the rules that run once the block is past the proposal cache.
  const std::vector<norla_chain::transaction::Hash>* hashes;
};

// Proposals and networks without proof of work check only the threshold.
VerifyStatus proof_of_work(const BlockRuleContext& c) {
  if (!c.commit || c.network.disable_pow()) {
    if (auto t = checks::check_difficulty_threshold(*c.block.header, c.network, c.height, c.hash); !t.ok())
      return err(VerifyBlockError::from_block(t.error()));
    return {};
  }
  if (auto s = checks::check_difficulty(*c.block.header, c.network, c.height, c.hash); !s.ok())
    return err(VerifyBlockError::from_block(s.error()));
  if (auto s = checks::check_equihash_solution(*c.block.header); !s.ok())
    return err(VerifyBlockError::from_equihash(s.error()));
  return {};
}

VerifyStatus coinbase_expiry(const BlockRuleContext& c) {
  if (auto s = check_coinbase_expiry(c.block, c.network, c.height); !s.ok())
    return err(VerifyBlockError::from_block(s.error()));
  return {};
}

VerifyStatus merkle_root_and_transaction_list(const BlockRuleContext& c) {
  if (auto s = checks::check_merkle_root(c.network, c.block, *c.hashes); !s.ok())
    return err(VerifyBlockError::from_block(s.error()));
  return {};
}

VerifyStatus shielded_action_limits(const BlockRuleContext& c) {
  if (auto s = checks::check_block_shielded_action_limits(c.block, c.network, c.height, c.hash); !s.ok())
    return err(VerifyBlockError::from_block(s.error()));
  return {};
}

VerifyStatus block_time(const BlockRuleContext& c) {
  if (auto s = checks::check_header_time(*c.block.header, c.options.now(), c.height, c.hash); !s.ok())
    return err(VerifyBlockError::from_time(s.error()));
  return {};
}

struct BlockRule {
  const char* name;
  VerifyStatus (*check)(const BlockRuleContext&);
};

// In this order: the first failure decides which error a block breaking several rules gets. The header
// rules run before a commit of a validated proposal is handed on; the body rules only for the others.
constexpr BlockRule kHeaderRules[] = {
    {"proof of work", proof_of_work},
    {"coinbase expiry", coinbase_expiry},
};
constexpr BlockRule kBodyRules[] = {
    {"merkle root and transaction list", merkle_root_and_transaction_list},
    {"shielded action limits", shielded_action_limits},
    {"block time", block_time},
};

template <std::size_t N>
VerifyStatus check_rules(const BlockRule (&rules)[N], const BlockRuleContext& c) {
  for (const auto& rule : rules) BRELM_TRY_VOID(rule.check(c));
  return {};
}

platform::Result<Height, VerifyBlockError> claimed_height(const Block& block, const BlockHash& hash) {
  const auto coinbase_height = block.coinbase_height();
  if (!coinbase_height) return err(VerifyBlockError::from_block(BlockError::missing_height(hash)));
  const Height height = *coinbase_height;
  if (height.value > kMaxBlockHeight)
    return err(VerifyBlockError::from_block(BlockError::max_height_exceeded(height, hash, Height(kMaxBlockHeight))));
  return height;
}

// The subsidy and its deferred part; not checked where it depends on the parent's chain value pools.
struct ExpectedSubsidy {
  bool checked = false;
  norla_chain::parameters::Amount subsidy = 0;
  norla_chain::parameters::Amount deferred = 0;
};

platform::Result<ExpectedSubsidy, VerifyBlockError> expected_subsidy(const Block& block, const Network& network,
                                                                     Height height) {
  ExpectedSubsidy out;
  out.checked = !norla_chain::parameters::nsm_reissuance_active(height.value, network);
  if (!out.checked) return out;
  auto subsidy = norla_chain::parameters::block_subsidy_before_reissuance(height.value, network);
  if (!subsidy.ok()) return err(VerifyBlockError::from_subsidy(subsidy.error()));
  out.subsidy = *subsidy;
  auto d = checks::check_block_subsidy_rules(block, network, out.subsidy);
  if (!d.ok()) return err(VerifyBlockError::from_block(d.error()));
  out.deferred = *d;
  return out;
}

// A refused request only means no candidate. Waited for on this thread: the verification needs the answer
// before it goes on, and a wait handed to another thread only woke this one again from there.
std::shared_ptr<const norla_state::service::MiningCandidateGuard> register_mining_candidate(
    const SharedStateService& state, const SharedBlock& block) {
  auto answer = state->call_and_wait(norla_state::request::Request::MiningCandidate{block});
  if (!answer.ok()) return nullptr;
  if (const auto* m = answer->get_if<StateResponse::MiningCandidate>()) return m->guard;
  return nullptr;
}

struct MempoolReuse {
  ReuseOutcome outcome = ReuseOutcome::None;
  VerifiedTransactionMap reusable;
};

MempoolReuse query_mempool_reuse(const SharedMempoolService& mempool, const Block& block,
                                 const std::vector<norla_chain::transaction::Hash>& hashes,
                                 std::chrono::nanoseconds timeout) {
  MempoolReuse out;
  if (!mempool || block.transactions.size() <= 1) return out;
  auto pending = mempool->verified_transactions_for_block(hashes, block.header->previous_block_hash);
  auto answer = await_for(pending, timeout);
  if (!answer) {
    out.outcome = ReuseOutcome::Timeout;
  } else if (!answer->ok()) {
    out.outcome = ReuseOutcome::Error;
  } else {
    out.outcome = ReuseOutcome::Answered;
    out.reusable = std::move(answer->value());
  }
  return out;
}

// Signature operations and miner fees summed over the block's transactions; a fee overflow is kept to be
// reported after the signature-operation limit.
struct BlockTotals {
  std::uint32_t sigops = 0;
  std::optional<NonNegativeAmount> fees = NonNegativeAmount::zero();
  std::optional<norla_chain::amount::AmountError> fee_overflow;
  std::uint64_t reused = 0;

  void add(std::uint32_t more_sigops, const std::optional<transaction::Fee>& fee) {
    sigops = transaction::saturating_add(sigops, more_sigops);
    if (!fee || !fees) return;
    auto sum = fees->checked_add(*fee);
    if (!sum.ok()) {
      fee_overflow = sum.error();
      fees.reset();
    } else {
      fees = *sum;
    }
  }
};

struct BlockTransactionsRequest {
  const transaction::BlockTransactionVerifier& verifier;
  const Block& block;
  const std::vector<norla_chain::transaction::Hash>& hashes;
  const VerifiedTransactionMap& reusable;
  const transaction::KnownUtxos& known;
  const Network& network;
  Height height;
};

// Transactions the mempool verified for this epoch count as they were verified there; every other one is
// verified here.
platform::Result<BlockTotals, VerifyBlockError> verify_transactions(const BlockTransactionsRequest& r) {
  const Block& block = r.block;
  BlockTotals totals;
  // The heights over which a mempool verification still applies to this block.
  const auto epoch = checks::verification_epoch(r.network, r.height.value, block.header->time);
  const checks::BlockTxRequest reuse_request{
      r.height, block.header->time, norla_chain::parameters::current_network_upgrade(r.network, r.height.value)};
  std::vector<std::size_t> to_verify;
  std::size_t hits = 0;
  for (std::size_t i = 0; i < block.transactions.size(); ++i) {
    const auto& tx = block.transactions[i];
    if (!r.reusable.empty() && !tx->is_coinbase()) {
      auto found =
          mempool_reuse::reuse_mempool_verification(r.reusable, tx, r.hashes[i], epoch, reuse_request, r.network, hits);
      if (!found.ok()) return err(VerifyBlockError::from_transaction(found.error()));
      if (*found != nullptr) {
        const auto& rec = *(*found)->tx;
        totals.add(transaction::saturating_add(rec.script_sigop_count, rec.spent_sigop_count), rec.fee);
        ++totals.reused;
        continue;
      }
    }
    to_verify.push_back(i);
  }

  auto outcomes = verify_block_transactions(r.verifier, block, r.hashes, to_verify, r.known, r.height);
  if (!outcomes.ok()) return err(VerifyBlockError::from_transaction(outcomes.error()));
  for (const auto& o : *outcomes) totals.add(o.sigops, o.fee);
  return totals;
}

void record_reuse(ReuseOutcome outcome, std::uint64_t reused, const Block& block) {
  std::uint64_t non_coinbase = 0;
  for (const auto& t : block.transactions)
    if (!t->is_coinbase()) ++non_coinbase;
  using O = mempool_reuse::MempoolReuseOutcome;
  const O o = outcome == ReuseOutcome::None       ? O::NotAttempted
              : outcome == ReuseOutcome::Answered ? O::Answered
              : outcome == ReuseOutcome::Error    ? O::Failed
                                                  : O::TimedOut;
  mempool_reuse::record_mempool_reuse(o, reused, non_coinbase);
}

VerifyStatus check_block_totals(const BlockTotals& totals, const ExpectedSubsidy& subsidy,
                                const norla_chain::transaction::Transaction& coinbase,
                                const BlockRuleContext& c) {
  if (totals.sigops > kMaxBlockSigops)
    return err(VerifyBlockError::from_block(BlockError::too_many_sigops(c.height, c.hash, totals.sigops)));
  if (totals.fee_overflow)
    return err(VerifyBlockError::from_block(BlockError::summing_miner_fees(c.height, c.hash, *totals.fee_overflow)));
  if (!subsidy.checked) return {};
  auto subsidy_amount = NonNegativeAmount::from_i64(subsidy.subsidy);
  auto deferred_amount = NonNegativeAmount::from_i64(subsidy.deferred);
  if (!subsidy_amount.ok() || !deferred_amount.ok())
    return err(VerifyBlockError::from_block(BlockError::other("invalid subsidy amount")));
  if (auto s = checks::check_block_miner_fees(coinbase, c.height, *totals.fees, *subsidy_amount, *deferred_amount,
                                              c.network);
      !s.ok())
    return err(VerifyBlockError::from_block(s.error()));
  return {};
}

// A block the state already holds is refused before any of its rules are checked.
VerifyStatus check_not_already_known(const SharedStateService& state, const BlockHash& hash) {
  auto answer = state->call_and_wait(norla_state::request::Request::KnownBlock{hash});
  if (!answer.ok()) return err(VerifyBlockError::depth(answer.error(), hash));
  const auto* known = answer->get_if<StateResponse::KnownBlock>();
  if (known == nullptr) platform::panic("internal error: entered unreachable code: wrong response to Request::KnownBlock");
  if (known->location) return err(VerifyBlockError::from_block(BlockError::already_in_chain(hash, *known->location)));
  return {};
}

platform::Result<norla_chain::transaction::SharedTransaction, VerifyBlockError> coinbase_in_first_position(
    const Block& block) {
  auto coinbase = checks::check_coinbase_position(block);
  if (!coinbase.ok()) return err(VerifyBlockError::from_block(coinbase.error()));
  return std::move(coinbase).value();
}

// Shielded coinbase outputs must be decryptable.
VerifyStatus coinbase_outputs_decryptable(const norla_chain::transaction::Transaction& coinbase,
                                          const Network& network, Height height) {
  if (auto s = checks::check_coinbase_output_decryption(coinbase, network, height); !s.ok())
    return err(VerifyBlockError::from_transaction(s.error()));
  return {};
}

}  // namespace

platform::Result<BlockHash, VerifyBlockError> SemanticBlockVerifier::verify(const Request& request) {
  const auto received = steady::now();
  take_mempool();
  SharedMempoolService mempool;
  {
    platform::MutexLock g(mempool_m_);
    mempool = mempool_;
  }
  const bool commit = request.kind == RequestKind::Commit;
  const Block& block = *request.block;

  // A commit whose header matches a validated proposal asks the state whether it knows the block only
  // if the proposal turns out not to carry the same transactions.
  const BlockHash hash = block.hash();
  const bool cached = commit && cache_->contains_header(block);
  if (!cached) BRELM_TRY_VOID(check_not_already_known(state_, hash));

  const auto phase_start = steady::now();

  BRELM_TRY(height, claimed_height(block, hash));
  BlockRuleContext rules{block, hash, network_, height, commit, options_, nullptr};
  BRELM_TRY_VOID(check_rules(kHeaderRules, rules));

  // A commit of a validated proposal goes straight to the state.
  if (commit) {
    if (auto verified = cache_->take(block))
      return cached_commit(request, hash, std::move(*verified), received, phase_start, height);
    if (cached) BRELM_TRY_VOID(check_not_already_known(state_, hash));
  }

  // Shared with the record the state receives.
  const auto hashes = std::make_shared<const std::vector<norla_chain::transaction::Hash>>(transaction_hashes(block));
  rules.hashes = hashes.get();
  BRELM_TRY_VOID(check_rules(kBodyRules, rules));

  BRELM_TRY(coinbase, coinbase_in_first_position(block));
  BRELM_TRY(subsidy, expected_subsidy(block, network_, height));

  // Register the block as a mining candidate for as long as the verification runs, so that templates
  // can be built on it before it is committed. The guard goes with this function, on every path.
  std::shared_ptr<const norla_state::service::MiningCandidateGuard> mining_guard;
  if (commit) mining_guard = register_mining_candidate(state_, request.block);

  BRELM_TRY_VOID(coinbase_outputs_decryptable(*coinbase, network_, height));
  if (commit) record_phase("block_checks", phase_start);

  const MempoolReuse reuse = query_mempool_reuse(mempool, block, *hashes, options_.mempool_timeout);

  // The outputs the block creates, shared with every transaction verification.
  auto known = std::make_shared<const norla_chain::transparent::BlockOutputMap>(
      norla_chain::transparent::block_ordered_utxos(block, *hashes));

  // Every transaction, reused from the mempool or verified here.
  BRELM_TRY(totals, verify_transactions({*transactions_, block, *hashes, reuse.reusable, known, network_, height}));

  // How much the mempool's verifications saved.
  if (commit) record_reuse(reuse.outcome, totals.reused, block);

  BRELM_TRY_VOID(check_block_totals(totals, subsidy, *coinbase, rules));

  if (commit) record_phase("transaction_verification", phase_start);

  norla_state::SemanticallyVerifiedBlock verified;
  verified.block = request.block;
  verified.hash = hash;
  verified.height = height;
  verified.new_outputs = *known;
  verified.transaction_hashes = hashes;
  verified.received_time = received;

  if (!commit) {
    // Proposals: the state's contextual checks without committing.
    auto answer = state_->call_and_wait(norla_state::request::Request::CheckBlockProposalValidity{std::move(verified)});
    if (!answer.ok()) return err(VerifyBlockError::validate_proposal(answer.error()));
    const auto* valid = answer->get_if<StateResponse::ValidBlockProposal>();
    if (valid == nullptr) platform::panic("internal error: entered unreachable code: wrong response for CheckBlockProposalValidity");
    cache_->insert(request.block, valid->block);
    return hash;
  }

  auto answer = state_->call_and_wait(norla_state::request::Request::CommitSemanticallyVerifiedBlock{std::move(verified)});
  if (!answer.ok()) return err(checks::verify_block_error_from_state(answer.error(), hash));
  const auto* committed = answer->get_if<StateResponse::Committed>();
  if (committed == nullptr) platform::panic("internal error: entered unreachable code: wrong response for CommitSemanticallyVerifiedBlock");
  if (committed->hash != hash) platform::panic("state must commit correct hash");
  record_phase("state_commit", phase_start);
  (void)mining_guard;
  return hash;
}

platform::Result<BlockHash, VerifyBlockError> SemanticBlockVerifier::cached_commit(
    const Request& request, const BlockHash& hash, norla_state::ContextuallyVerifiedBlock verified,
    steady::time_point received, steady::time_point phase_start, Height height) {
  if (auto s = request.block->header->time_is_valid(options_.now(), height, hash); !s.ok())
    return err(VerifyBlockError::from_time(s.error()));
  norla_state::service::check::replace_verified_block(verified, request.block, received);
  record_phase("block_checks", phase_start);
  auto answer = state_->call_and_wait(norla_state::request::Request::CommitContextuallyVerifiedBlock{std::move(verified)});
  if (!answer.ok()) return err(checks::verify_block_error_from_state(answer.error(), hash));
  const auto* committed = answer->get_if<StateResponse::Committed>();
  if (committed == nullptr) platform::panic("internal error: entered unreachable code: wrong response for CommitContextuallyVerifiedBlock");
  if (committed->hash != hash) platform::panic("state must commit correct hash");
  record_phase("state_commit", phase_start);
  return hash;
}

}  // namespace norla_consensus::block
