/*
 * Decides whether one transaction is valid, inside a block or as a candidate for the mempool. Both
 * paths run cheap checks first, look up the outputs being spent, precompute the script data, and
 * hand script, proof and signature checks to asynchronous verifiers whose answers are joined in
 * when_checks_answered. The block path is split: start gathers what the checks need and leaves
 * them running, finish turns the joined answer into a fee and a sigop count. The mempool path is
 * one blocking call that adds standardness and fee rules and may spend outputs of other mempool
 * transactions, through a service handed over after construction.
 */
#include "norla_consensus/transaction/verifier.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>

#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/transaction/lock_time.hpp"
#include "norla_consensus/checks/shielded_limits.hpp"
#include "norla_consensus/checks/transaction.hpp"
#include "norla_consensus/checks/transaction_checks.hpp"
#include "norla_consensus/checks/transparent.hpp"
#include "norla_consensus/error/convert.hpp"
#include "../checks/upgrade_order.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"

namespace norla_consensus::transaction {

namespace {

using TK = TransactionError::Kind;
using norla_chain::parameters::current_network_upgrade;
using platform::err;

// tx_span uses this for the level test and for the span itself; both must name the same target, or
// the test would answer for a different one.
constexpr std::string_view kTarget = "norla_consensus::transaction";

// Compacted spent outputs: one per non-coinbase input, in input order.
SpentOutputs compact(const std::vector<std::optional<Output>>& slots) {
  // Empty slots are dropped, so {A, none, B} becomes {A, B}: positions match input numbers only
  // when no slot was empty. The vector is shared, which lets the prepared transaction and the
  // later sigop count use one copy.
  auto out = std::make_shared<std::vector<Output>>();
  out->reserve(slots.size());
  for (const auto& s : slots)
    if (s) out->push_back(*s);
  return out;
}

}  // namespace

std::uint32_t version_number(const Transaction& tx) { return tx.version().number(); }

// The oldest form carries any number: 1 to 3 are WrongVersion, a higher one is judged as that version.
platform::Status<TransactionError> check_version_table(const Transaction& tx, NetworkUpgrade upgrade) {
  const std::uint32_t v = version_number(tx);
  // Decided before the upgrade is looked at: version 3 gives WrongVersion under every upgrade, and
  // only 4 and up can give the upgrade error.
  if (v <= 3) return err(TransactionError::of(TK::WrongVersion));
  if (!checks::version_valid_under(v, upgrade)) return err(TransactionError::unsupported_by_network_upgrade(v, upgrade));
  return {};
}

// Holds the checks that need no state, so that start can turn a transaction down before it waits
// for a spent output. The first failure is returned, so the order here fixes which error is
// reported when several rules are broken.
platform::Status<TransactionError> block_transaction_precheck(const TransactionChecks& checks, const Transaction& tx,
                                                              Height height, DateTime time, NetworkUpgrade upgrade,
                                                              const Network& network) {
  if (checks.quick_checks) {
    if (auto s = checks.quick_checks(tx, height, upgrade, network); !s.ok()) return s;
  }
  // The block's own time is passed whatever kind of lock time the transaction has; the mempool
  // path has no block and must ask the state for a time instead.
  if (auto s = check_lock_time(tx, height, time); !s.ok()) return s;
  return check_version_table(tx, upgrade);
}

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  // Two 32-bit values cannot overflow a 64-bit sum: 4294967295 + 1 gives 4294967296 here, which is
  // then capped at 4294967295. A wrapped sum would be 0 and would pass a sigop limit.
  const std::uint64_t s = std::uint64_t{a} + b;
  return s > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                        : static_cast<std::uint32_t>(s);
}

// Adds the count taken from the transaction's own scripts to the P2SH count, which needs the spent
// outputs in input order. A coinbase spends no output, so its second part is 0.
std::uint32_t sigop_count(const Transaction& tx, std::span<const Output> spent_outputs) {
  const std::uint32_t legacy = norla_script::legacy_sigop_count(tx);
  const std::uint32_t p2sh = is_coinbase(tx) ? 0 : norla_script::p2sh_sigop_count(tx, spent_outputs);
  return saturating_add(legacy, p2sh);
}

// The fee is what the transaction takes in and does not pay out, summed over the value pools:
// spending 5000 and paying 4000 leaves 1000. One pool may be negative as long as the total is not.
// `spent` must hold the outputs of all the transaction's outpoints, as start and spent_outputs_of
// ensure.
platform::Result<Fee, TransactionError> miner_fee(const Transaction& tx, const UtxoMap& spent) {
  auto balance = norla_chain::value_balance::transaction_value_balance(tx, spent);
  if (!balance.ok()) return err(TransactionError::of(TK::IncorrectFee));
  // Summed in 128 bits so that adding up the pools cannot overflow before the range is tested.
  __int128 total = 0;
  for (const auto& a : balance->pools()) total += a.value();
  // This test must come before the cast to 64 bits below, which would otherwise cut off the high
  // bits. Fee::from_i64 then applies the range of the amount type itself.
  if (total < 0 || total > std::numeric_limits<std::int64_t>::max())
    return err(TransactionError::of(TK::IncorrectFee));
  auto fee = Fee::from_i64(static_cast<std::int64_t>(total));
  if (!fee.ok()) return err(TransactionError::of(TK::IncorrectFee));
  return *fee;
}

// Whatever reason create gives for failing, the caller sees the transaction's version reported as
// unsupported under this upgrade.
platform::Result<PreparedTransaction, TransactionError> precompute_transaction(const SharedTransaction& tx,
                                                                               SpentOutputs spent,
                                                                               NetworkUpgrade upgrade) {
  auto prepared = norla_script::CachedScriptTransaction::create(tx, upgrade, std::move(spent));
  if (!prepared.ok()) return err(TransactionError::unsupported_by_network_upgrade(version_number(*tx), upgrade));
  return *prepared;
}

// Calls `done` once: with the first failure, or with success when the last check has passed. With
// no checks it calls `done` directly, before returning, so a caller must be ready for that.
void when_checks_answered(PendingChecks checks, std::function<void(platform::Status<TransactionError>)> done) {
  if (checks.empty()) return done({});
  // Every check was handed to its verifier when it was made, so they all run concurrently and answer in
  // any order: the first failure decides at once, without waiting for the checks still running.
  struct Join {
    Join(std::size_t n, std::function<void(platform::Status<TransactionError>)> f) : left(n), done(std::move(f)) {}
    // Passes still missing. A failure does not lower it, so with three checks and one failure it
    // stops at 1, and the passes can never report success.
    std::atomic<std::size_t> left;
    // Two failures may arrive at the same moment on different threads; this flag lets just one of
    // them through.
    std::atomic<bool> decided{false};
    std::function<void(platform::Status<TransactionError>)> done;
  };
  // Each callback holds a share, so the join outlives this function and is still there for answers
  // that come after the outcome was decided.
  auto join = std::make_shared<Join>(checks.size(), std::move(done));
  const auto decide = [](Join& j, platform::Status<TransactionError> outcome) {
    // exchange returns the old value, so exactly one caller sees false and goes on to use `done`.
    if (j.decided.exchange(true)) return;
    // Only the deciding answer gets here: the callback (and what it holds) goes with it.
    auto f = std::move(j.done);
    f(std::move(outcome));
  };
  for (const auto& c : checks) {
    c.then([join, decide](const platform::Status<BoxError>& r) {
      if (!r.ok()) return decide(*join, err(convert_boxed_error(r.error())));
      // fetch_sub returns the value before the subtraction: three passes see 3, 2 and 1, and the
      // one that sees 1 is the last.
      if (join->left.fetch_sub(1) == 1) decide(*join, {});
    });
  }
}

// The blocking form of when_checks_answered: the calling thread waits until the outcome is
// decided, which on a failure may be before all checks have answered.
platform::Status<TransactionError> drain_checks(PendingChecks checks) {
  // Shared with the callback: get() may return while the answering thread is still inside set(),
  // and the promise must not end with this frame.
  auto outcome = std::make_shared<batch_control::Promise<platform::Status<TransactionError>>>(nullptr);
  const auto answered = outcome->future();
  when_checks_answered(std::move(checks),
                       [outcome](platform::Status<TransactionError> s) { outcome->set(std::move(s)); });
  return answered.get();
}

// The DEBUG span of one verification; above the level cap it is never made, and the id text with it.
static platform::log::Span tx_span(const UnminedTransactionId& id) {
  if (!platform::log::enabled(platform::log::Level::Debug, kTarget)) return {};
  return platform::log::Span(platform::log::Level::Debug, kTarget, "tx", {{"tx_id", id.display()}});
}

UnminedTransactionId unmined_transaction_id(const Transaction& tx) { return norla_chain::transaction::mempool_tx_id_of(tx); }

bool is_coinbase(const Transaction& tx) { return tx.is_coinbase(); }

// Fills the hooks with the real rule functions. The verifiers skip an empty hook, except for
// per_version_checks: without it they return an error, so a transaction cannot pass with its
// scripts and proofs unchecked.
TransactionChecks default_transaction_checks() {
  TransactionChecks c;
  c.quick_checks = [](const Transaction& tx, Height h, NetworkUpgrade u, const Network& n) {
    return checks::check_transaction_shape(tx, h, u, n);
  };
  c.shielded_action_limits = [](const Transaction& tx) -> std::optional<TransactionError> {
    // Here a value means a broken limit and an empty optional means a pass, the reverse of the
    // hooks that return a Status.
    if (auto v = checks::check_shielded_action_limits(checks::shielded_action_counts(tx)))
      return TransactionError::too_many_shielded_actions(v->pool, v->count, v->limit);
    return std::nullopt;
  };
  c.is_zavi_transaction = [](const Transaction& tx) { return checks::is_zavi_transaction(tx); };
  c.mempool_input_standardness = [](const Transaction& tx, std::span<const Output> spent) {
    return checks::check_mempool_script_sigs(tx, spent);
  };
  c.coinbase_spend_check = [](const Transaction& tx, Height h, const Network& n, const UtxoMap& spent) {
    return checks::check_mempool_coinbase_spend_maturity(tx, n, h, spent);
  };
  // Script, proof and signature checks, each handed to its process-wide verifier.
  // A transaction with an authorising-data digest is identified, proofs and signatures included, by its id and
  // that digest: the proof checks of such a transaction can be remembered across the mempool and the block.
  c.per_version_checks = [](const SharedTransaction& tx, NetworkUpgrade upgrade, const PreparedTransaction& prepared,
                            const UnminedTransactionId& id) -> platform::Result<PendingChecks, TransactionError> {
    // Stays empty for a transaction that has no authorising-data digest; its proof checks are then
    // handed over without an identity to remember them by.
    std::optional<checks::CacheIdentity> identity;
    if (id.kind == UnminedTransactionId::Kind::Witnessed) {
      checks::CacheIdentity i{};
      std::copy(id.id.bytes.begin(), id.id.bytes.end(), i.begin());
      // The id fills bytes 0 to 31 and the digest starts at byte 32. Both halves count: two
      // transactions with the same id but different proofs or signatures must not share an
      // identity.
      std::copy(id.auth_digest.bytes.begin(), id.auth_digest.bytes.end(), i.begin() + 32);
      identity = i;
    }
    return checks::transaction_checks(tx, upgrade, prepared, identity);
  };
  return c;
}

// ---------------------------------------------------------------- block transactions

BlockTransactionVerifier::BlockTransactionVerifier(Network network, SharedStateService state,
                                                   TransactionChecks checks, std::chrono::nanoseconds state_timeout)
    : network_(std::move(network)), state_(std::move(state)), checks_(std::move(checks)), state_timeout_(state_timeout) {}

// Blocks the calling thread through both halves; a caller with many transactions can use start and
// finish_when_answered to overlap their checks.
platform::Result<BlockResponse, TransactionError> BlockTransactionVerifier::verify(const BlockRequest& req) const {
  auto started = start(req);
  if (!started.ok()) return err(started.error());
  return finish(std::move(started).value());
}

// On success the asynchronous checks are already running, and the result holds all that finish
// needs. Inputs are awaited in turn, each for at most state_timeout_, so the wait can grow with
// the number of inputs.
platform::Result<StartedBlockTransaction, TransactionError> BlockTransactionVerifier::start(
    const BlockRequest& req) const {
  const Transaction& tx = *req.transaction;
  const UnminedTransactionId id = unmined_transaction_id(tx);
  const platform::log::Span span = tx_span(id);
  const platform::log::SpanGuard entered = span.enter();
  const NetworkUpgrade upgrade = current_network_upgrade(network_, req.height.value);

  if (auto s = block_transaction_precheck(checks_, tx, req.height, req.time, upgrade, network_); !s.ok())
    return err(s.error());

  // Spent outputs, one input at a time, from the block first and then the state.
  const auto inputs = tx.inputs();
  // One slot per input, left empty for a coinbase input; compact later removes the empty ones.
  std::vector<std::optional<Output>> slots(inputs.size());
  UtxoMap spent;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto op = inputs[i].outpoint();
    if (!op) continue;  // coinbase input
    if (req.known_utxos) {
      // An output created within the same block is not in the state yet, so the request below
      // would run into its time-out if the block's own outputs were not tried first.
      if (auto it = req.known_utxos->find(*op); it != req.known_utxos->end()) {
        slots[i] = it->second.utxo.output;
        spent.emplace(*op, it->second.utxo);
        continue;
      }
    }
    if (!state_) return err(TransactionError::of(TK::TransparentInputNotFound));
    auto pending = state_->call(norla_state::request::Request::AwaitUtxo{*op});
    auto answer = await_for(pending, state_timeout_);
    // No answer in time counts as a missing input, while an error the state did answer with keeps
    // its own kind through the conversion.
    if (!answer) return err(TransactionError::of(TK::TransparentInputNotFound));
    if (!answer->ok()) return err(convert_boxed_error(answer->error()));
    const auto* utxo = answer->value().get_if<StateResponse::Utxo>();
    // The request and its response type are a fixed pair; another type means a broken contract
    // inside the program, not a bad transaction.
    if (utxo == nullptr) platform::panic("internal error: entered unreachable code: AwaitUtxo always responds with Utxo");
    slots[i] = utxo->utxo.output;
    spent.emplace(*op, utxo->utxo);
  }

  // The same shared vector goes into the script preparation and into the returned value, where
  // finish_when_answered counts P2SH sigops from it.
  const SpentOutputs outputs = compact(slots);
  auto prepared = precompute_transaction(req.transaction, outputs, upgrade);
  if (!prepared.ok()) return err(prepared.error());

  if (!checks_.per_version_checks) return err(TransactionError::with_text(TK::Other, "no transaction checks"));
  auto pending = checks_.per_version_checks(req.transaction, upgrade, *prepared, id);
  if (!pending.ok()) return err(pending.error());
  return StartedBlockTransaction{id, req.transaction, std::move(spent), outputs, std::move(pending).value()};
}

// Uses only what start stored and nothing from the verifier. `done` is called once, with the first
// check error, a fee error or the response.
void BlockTransactionVerifier::finish_when_answered(StartedBlockTransaction started,
                                                    std::function<void(BlockAnswer)> done) {
  // Taken out in a statement of its own: arguments of one call are evaluated in no fixed order, so
  // `started` could be moved into the callback before its checks were read.
  PendingChecks checks = std::move(started.checks);
  when_checks_answered(std::move(checks), [started = std::move(started), done = std::move(done)](
                                              platform::Status<TransactionError> s) {
    if (!s.ok()) return done(err(s.error()));
    const Transaction& tx = *started.transaction;
    // start's span was left when start returned, and this callback may run on another thread, so
    // the span is made and entered anew.
    const platform::log::Span span = tx_span(started.id);
    const platform::log::SpanGuard entered = span.enter();
    BlockResponse resp;
    resp.id = started.id;
    // A coinbase has no miner fee; the field then keeps its default.
    if (!is_coinbase(tx)) {
      auto fee = miner_fee(tx, started.spent);
      if (!fee.ok()) return done(err(fee.error()));
      resp.miner_fee = *fee;
    }
    // Only reported here. The limit of the mempool path is not applied to a block's transaction;
    // the count goes back to the caller.
    resp.sigops = sigop_count(tx, *started.outputs);
    done(resp);
  });
}

// Waits for finish_when_answered. The promise is shared with the callback for the same reason as
// in drain_checks.
BlockAnswer BlockTransactionVerifier::finish(StartedBlockTransaction started) {
  auto answer = std::make_shared<batch_control::Promise<BlockAnswer>>(nullptr);
  const auto answered = answer->future();
  finish_when_answered(std::move(started), [answer](BlockAnswer a) { answer->set(std::move(a)); });
  return answered.get();
}

std::future<platform::Result<BlockResponse, TransactionError>> BlockTransactionVerifier::call(BlockRequest req) const {
  // The task works on a copy of the verifier, so it does not depend on this object staying alive.
  // in_current_span carries the caller's log span over to the new thread.
  return std::async(std::launch::async,
                    platform::log::in_current_span([self = *this, req = std::move(req)] { return self.verify(req); }));
}

// ---------------------------------------------------------------- mempool transactions

MempoolTransactionVerifier::MempoolTransactionVerifier(Network network, SharedStateService state,
                                                       std::shared_ptr<Handover<SharedMempoolService>> setup,
                                                       TransactionChecks checks,
                                                       std::chrono::nanoseconds state_timeout,
                                                       std::chrono::nanoseconds mempool_timeout)
    : network_(std::move(network)),
      state_(std::move(state)),
      setup_(std::move(setup)),
      checks_(std::move(checks)),
      state_timeout_(state_timeout),
      mempool_timeout_(mempool_timeout) {}

// Stops the delayed mempool polls that step 18 of verify starts, while the other members still
// exist.
MempoolTransactionVerifier::~MempoolTransactionVerifier() { poll_tasks_.stop(); }

// Takes the mempool service if it has arrived, without waiting. While setup_ is set the service
// may still come; once mempool_ is set it has arrived; with both empty it never will. Each verify
// calls this first, so no separate set-up step is needed.
void MempoolTransactionVerifier::poll_ready() {
  platform::MutexLock g(m_);
  if (mempool_ || !setup_) return;
  if (auto m = setup_->try_take()) {
    mempool_ = std::move(*m);
    setup_.reset();
  } else if (setup_->closed()) {
    // Closed without a service inside: dropping it makes later calls return at once, and
    // verification goes on without a mempool.
    setup_.reset();
  }
}

// Returns false only when the time runs out. True means the wait is settled, not that a mempool
// exists; has_mempool tells that.
bool MempoolTransactionVerifier::wait_mempool_setup_for(std::chrono::nanoseconds timeout) {
  std::shared_ptr<Handover<SharedMempoolService>> setup;
  {
    platform::MutexLock g(m_);
    if (mempool_ || !setup_) return true;
    // Copied so that the wait below runs without m_. Holding the lock would block each verify in
    // poll_ready for the whole wait.
    setup = setup_;
  }
  if (!setup->wait_closed_for(timeout)) return false;
  poll_ready();
  return true;
}

bool MempoolTransactionVerifier::has_mempool() const {
  platform::MutexLock g(m_);
  return mempool_ != nullptr;
}

namespace {

// Where a mempool transaction's spent outputs are looked up.
struct SpentOutputLookup {
  // A reference, like `mempool` below: verify builds this for a single call of spent_outputs_of,
  // and it must not be kept beyond that.
  const SharedStateService& state;
  std::chrono::nanoseconds state_timeout;
  const SharedMempoolService& mempool;
  std::chrono::nanoseconds mempool_timeout;
  Height height;
};

struct FoundSpentOutputs {
  std::vector<std::optional<Output>> slots;  // by input, empty for inputs without an outpoint
  UtxoMap spent;
  // Outpoints created by transactions that are not in a block yet; verify returns them, so the
  // caller learns which mempool transactions this one depends on.
  std::vector<OutPoint> from_mempool;
};

// Whether the best chain holds the transaction that creates `op`; a failed look-up says no, leaving the
// decision to the mempool's answer.
bool created_in_best_chain(const SpentOutputLookup& at, const OutPoint& op) {
  // at.state is set here: spent_outputs_of has already returned an error for an input with an
  // outpoint when there is no state.
  auto pending = at.state->call(norla_state::request::Request::Transaction{op.hash});
  auto answer = await_for(pending, at.state_timeout);
  if (!answer || !answer->ok()) return false;
  const auto* found = answer->value().get_if<StateResponse::Transaction>();
  return found != nullptr && found->transaction.has_value();
}

// Asks the best chain for each input, collects the misses, and only then turns to the mempool. If
// input 0 is on the chain and input 1 is created in the mempool, slots hold both in input order
// and from_mempool holds just the second outpoint.
platform::Result<FoundSpentOutputs, TransactionError> spent_outputs_of(const Transaction& tx,
                                                                       const SpentOutputLookup& at) {
  const auto inputs = tx.inputs();
  FoundSpentOutputs out;
  out.slots.resize(inputs.size());
  // The input number is kept with the outpoint, so an output found later still lands in its own
  // slot.
  std::vector<std::pair<std::size_t, OutPoint>> pending_outpoints;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto op = inputs[i].outpoint();
    if (!op) continue;
    if (!at.state) return err(TransactionError::of(TK::TransparentInputNotFound));
    auto pending = at.state->call(norla_state::request::Request::UnspentBestChainUtxo{*op});
    auto answer = await_for(pending, at.state_timeout);
    // Unlike the block path, an error answered by the state is reported as a missing input too.
    if (!answer || !answer->ok()) return err(TransactionError::of(TK::TransparentInputNotFound));
    const auto* u = answer->value().get_if<StateResponse::UnspentBestChainUtxo>();
    if (u == nullptr) platform::panic("internal error: entered unreachable code: UnspentBestChainUtxo always responds with Option<Utxo>");
    if (u->utxo) {
      out.slots[i] = u->utxo->output;
      out.spent.emplace(*op, *u->utxo);
    } else {
      pending_outpoints.emplace_back(i, *op);
    }
  }

  // Outputs the best chain does not have may be created by other mempool transactions.
  if (!pending_outpoints.empty()) {
    if (!at.mempool) return err(TransactionError::of(TK::TransparentInputNotFound));
    // An output of a transaction the best chain holds was spent there (or never existed): no mempool
    // transaction can create it, so waiting for one would only hold the sender for the mempool's time-out.
    for (const auto& [index, op] : pending_outpoints)
      if (created_in_best_chain(at, op)) return err(TransactionError::of(TK::TransparentInputNotFound));
    // Reached only when none of the missing outputs belongs to a transaction on the best chain, so
    // one such output ends the request before the first mempool wait.
    for (const auto& [index, op] : pending_outpoints) {
      auto pending = at.mempool->unspent_output(op);
      auto answer = await_for(pending, at.mempool_timeout);
      if (!answer) return err(TransactionError::of(TK::TransparentInputNotFound));
      if (!answer->ok()) return err(convert_boxed_error(answer->error()));
      out.slots[index] = answer->value();
      norla_chain::transparent::Utxo utxo;
      utxo.output = answer->value();
      // The creating transaction is not in a block, so the output is treated as made at the height
      // being verified. It cannot be a coinbase output, since step 1 of verify keeps coinbases
      // out.
      utxo.height = at.height.value;
      utxo.from_coinbase = false;
      out.spent.emplace(op, utxo);
      out.from_mempool.push_back(op);
    }
  }
  return out;
}

}  // namespace

platform::Result<MempoolResponse, TransactionError> MempoolTransactionVerifier::verify(const MempoolRequest& req) {
  poll_ready();
  SharedMempoolService mempool;
  {
    platform::MutexLock g(m_);
    // Copied under the lock and used to the end, so one verification sees a single service
    // throughout and holds no lock while it waits.
    mempool = mempool_;
  }
  const SharedTransaction& shared = req.transaction.transaction;
  const Transaction& tx = *shared;
  const platform::log::Span span = tx_span(req.transaction.id);
  const platform::log::SpanGuard entered = span.enter();
  const NetworkUpgrade upgrade = current_network_upgrade(network_, req.height.value);

  // 1. Coinbase transactions never enter the mempool.
  if (is_coinbase(tx)) return err(TransactionError::of(TK::CoinbaseInMempool));

  // 2. Shielded action limits, from Nu7 on.
  if (checks::at_least(upgrade, NetworkUpgrade::Nu7) && checks_.shielded_action_limits) {
    if (auto e = checks_.shielded_action_limits(tx)) return err(*e);
  }

  // 3. Stateless consensus checks.
  if (checks_.quick_checks) {
    if (auto s = checks_.quick_checks(tx, req.height, upgrade, network_); !s.ok()) return err(s.error());
  }

  // 4-5. Lock time against the next height and, for a time lock, the next block's median-time-past.
  std::optional<DateTime> reference;
  // Only a time lock costs a request to the state; for a height lock the reference time stays
  // empty.
  if (norla_chain::transaction::lock_time_is_timestamp(tx)) {
    if (!state_) return err(TransactionError::with_text(TK::ValidateMempoolLockTimeError, "no state service"));
    auto pending = state_->call(norla_state::request::Request::BestChainNextMedianTimePast{});
    auto answer = await_for(pending, state_timeout_);
    if (!answer) return err(TransactionError::with_text(TK::ValidateMempoolLockTimeError, ElapsedError{}.message()));
    if (!answer->ok()) return err(TransactionError::with_text(TK::ValidateMempoolLockTimeError, answer->error().message()));
    const auto* mtp = answer->value().get_if<StateResponse::BestChainNextMedianTimePast>();
    if (mtp == nullptr)
      platform::panic("internal error: entered unreachable code: Request::BestChainNextMedianTimePast always responds with BestChainNextMedianTimePast");
    reference = mtp->time.to_datetime();
  }
  if (auto s = check_lock_time(tx, req.height, reference); !s.ok()) return err(s.error());

  // 6-7. Spent outputs, from the best chain and then from other mempool transactions.
  auto found = spent_outputs_of(tx, {state_, state_timeout_, mempool, mempool_timeout_, req.height});
  if (!found.ok()) return err(std::move(found).error());
  // These names refer into `found`, which must stay alive and unmoved until the outpoints are
  // moved into the response at the end.
  auto& [slots, spent, spent_mempool_outpoints] = found.value();
  const auto inputs = tx.inputs();

  // 8. Coinbase spend maturity and shielding.
  if (checks_.coinbase_spend_check) {
    if (auto s = checks_.coinbase_spend_check(tx, req.height, network_, spent); !s.ok()) return err(s.error());
  }

  // 9. Input standardness.
  const SpentOutputs outputs = compact(slots);
  // Scripts are matched to outputs by position, so one missing output would shift the later ones
  // onto the wrong inputs.
  if (outputs->size() != inputs.size())
    return err(TransactionError::with_text(
        TK::Other, "spent_outputs must align with transaction inputs for non-coinbase txs: inputs=" +
                       std::to_string(inputs.size()) + ", spent_outputs=" + std::to_string(outputs->size())));
  if (checks_.mempool_input_standardness) {
    if (auto s = checks_.mempool_input_standardness(tx, *outputs); !s.ok()) return err(s.error());
  }

  // 10. Signature operations.
  const std::uint32_t legacy = norla_script::legacy_sigop_count(tx);
  const std::uint32_t p2sh = norla_script::p2sh_sigop_count(tx, *outputs);
  const std::uint32_t sigops = saturating_add(legacy, p2sh);
  // A count equal to the limit still passes.
  if (sigops > kMaxStandardMempoolSigops) return err(TransactionError::non_standard_sigops(sigops));

  // 11. Miner fee.
  auto fee = miner_fee(tx, spent);
  if (!fee.ok()) return err(fee.error());

  // 12. Fee rules, except for zAVI transactions on the pinned network.
  const bool zavi = network_.is_production() && checks_.is_zavi_transaction && checks_.is_zavi_transaction(tx);
  if (!zavi) {
    const std::uint32_t unpaid = norla_chain::transaction::drp317_unpaid_actions(req.transaction, *fee);
    if (auto s = norla_chain::transaction::mempool_fee_check(unpaid, fee->value(), req.transaction.encoded_size);
        !s.ok())
      return err(TransactionError::from_drp317(s.error()));
  }

  // 13-14. Preparation and the asynchronous checks.
  auto prepared = precompute_transaction(shared, outputs, upgrade);
  if (!prepared.ok()) return err(prepared.error());
  if (!checks_.per_version_checks) return err(TransactionError::with_text(TK::Other, "no transaction checks"));
  // From here on the checks are running; step 15 asks the state in the meantime, so the two waits
  // overlap.
  auto checks = checks_.per_version_checks(shared, upgrade, *prepared, req.transaction.id);
  if (!checks.ok()) return err(checks.error());

  // 15. Nullifiers and anchors on the best chain, before the asynchronous checks are awaited.
  if (state_) {
    auto pending = state_->call(norla_state::request::Request::CheckBestChainTipNullifiersAndAnchors{req.transaction});
    auto answer = await_for(pending, state_timeout_);
    if (!answer) return err(convert_boxed_error(BoxError::from(ElapsedError{})));
    if (!answer->ok()) return err(convert_boxed_error(answer->error()));
    if (!answer->value().is<StateResponse::ValidBestChainTipNullifiersAndAnchors>())
      platform::panic("unexpected response to CheckBestChainTipNullifiersAndAnchors request");
  }

  // 16. The asynchronous checks.
  if (auto s = drain_checks(std::move(*checks)); !s.ok()) return err(s.error());

  // 17. The verified record.
  auto record = norla_chain::transaction::accepted_mempool_tx_new(req.transaction, *fee, legacy, p2sh, outputs, zavi);
  if (!record.ok()) return err(TransactionError::from_drp317(record.error()));

  // 18. Let the mempool collect the result soon.
  if (mempool) {
    // The caller has the result only after this function returns, so a poll made right now would
    // come too early. The task holds its own share of the mempool and touches nothing of the
    // verifier.
    poll_tasks_.run([mempool] {
      std::this_thread::sleep_for(kMempoolPollDelay);
      mempool->poll_verified_transactions();
    });
  }
  return MempoolResponse{std::move(*record), std::move(spent_mempool_outpoints)};
}

std::future<platform::Result<MempoolResponse, TransactionError>> MempoolTransactionVerifier::call(MempoolRequest req) {
  // Unlike the block verifier's call, this captures `this`, because the verifier has a mutex and
  // shared set-up state. The object must outlive the task.
  return std::async(std::launch::async, platform::log::in_current_span([this, req = std::move(req)] { return verify(req); }));
}

}  // namespace norla_consensus::transaction
