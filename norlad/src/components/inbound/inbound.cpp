/*
 * Serves requests from peers through a service that moves from waiting for its handles to ready,
 * or to a lasting setup failure. poll_ready drives that change and, once ready, also collects
 * finished block downloads and reports the peers at fault, so it has to be called repeatedly. call
 * first applies the transaction gate, then sends the request to call_ready, or to the reduced
 * answers used while the service is not ready. Compact block checks take a further path through
 * call_compact and compact_answer, which bound them by a deadline and a shared set of permits.
 */
#include "norlad/components/inbound/inbound.hpp"

#include <chrono>
#include <utility>

#include "norlad/components/inbound/answers.hpp"
#include "norlad/components/inbound/compact.hpp"
#include "norlad/components/runtime/compact_match.hpp"
#include "platform/error_text.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"

namespace norlad::components::inbound {

namespace req = norla_network::req;
namespace rsp = norla_network::rsp;

namespace {
constexpr const char* kTarget = "norlad::components::inbound";

// Merges several lambdas into one visitor by inheriting their call operators. Overload resolution
// picks the handler, so a generic `const auto&` lambda takes only the alternatives that have no
// exact match.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

Answer nil() { return NetworkResponse(rsp::Nil{}); }

// AdvertiseCompactBlock belongs to this group although call_ready sends it to the block queue and
// not to compact_answer: before the service is ready, all of these get the STILL_STARTING error
// instead of an empty answer.
bool is_compact(const NetworkRequest& r) {
  return std::holds_alternative<req::AdvertiseCompactBlock>(r) || std::holds_alternative<req::CheckCompactHeader>(r) ||
         std::holds_alternative<req::CompactBlockTransactions>(r) || std::holds_alternative<req::CheckCompactBlock>(r);
}
}  // namespace

// Turns a failed download into a report only if there is both a failure and a peer to blame.
// Router and VerifyBlock failures keep their own score, and a score of 0 yields no report.
// HeightWindow scores 100; run_block_task attaches a peer to it only when the parent header
// contradicts the height, which is what the reason text says. Kind Other is dropped, and that
// includes the excused first offence from try_next_result.
std::optional<MisbehaviorReport> gossiped_block_report(const BlockDownloadResult& result) {
  if (!result.failure || !result.peer) return std::nullopt;
  const auto& f = *result.failure;
  std::uint32_t score = 0;
  std::string reason = "invalid gossiped block: ";
  switch (f.kind) {
    case BlockFailureKind::Router:
    case BlockFailureKind::VerifyBlock:
      score = f.score;
      break;
    case BlockFailureKind::HeightWindow:
      score = 100;
      reason += "parent header contradicts coinbase height: ";
      break;
    case BlockFailureKind::Other:
      return std::nullopt;
  }
  if (score == 0) return std::nullopt;
  return MisbehaviorReport{*result.peer, score, reason + f.message};
}

// Members are initialised in the order of their declaration, so tx_gate_armed_ must be declared
// before tx_gate_signal_, which reads it, and before network_, which moves from the parameter it
// queries. Off the production network the gate is never armed and a given signal is discarded.
Inbound::Inbound(std::size_t full_verify_concurrency_limit, std::future<InboundHandles> handles,
                 norla_chain::parameters::Network network, std::optional<std::future<bool>> tx_gate_signal,
                 std::shared_ptr<CompactRelayContext> compact_state, std::shared_ptr<const platform::Clock> clock,
                 std::shared_ptr<InboundState> open_state)
    : tx_gate_armed_(network.is_production()),
      tx_gate_signal_(tx_gate_armed_ ? std::move(tx_gate_signal) : std::nullopt),
      network_(std::move(network)),
      compact_state_(std::move(compact_state)),
      compact_permits_(std::make_shared<std::counting_semaphore<COMPACT_PERMITS>>(COMPACT_PERMITS)),
      clock_(std::move(clock)),
      open_state_(std::move(open_state)),
      phase_(AwaitingHandles{full_verify_concurrency_limit, std::move(handles)}) {}

// Never blocks on the handles. While they are pending it returns success and leaves the phase as
// it was, so success does not mean that the service is Ready; call checks the phase for itself.
platform::Status<InboundSetupError> Inbound::poll_ready() {
  // The phase is moved out so that the branches can assign phase_ while they still use the old
  // value. Each branch that returns must store a phase again. If one throws, the placeholder stays
  // behind and the next poll_ready panics.
  Phase old = std::exchange(phase_, Placeholder{});
  platform::Status<InboundSetupError> result;
  std::visit(Overloaded{
                 [&](AwaitingHandles& waiting) {
                   // A zero wait only tests the future. A future with no shared state is kept as
                   // pending too, because wait_for may not be called on it.
                   if (!waiting.handles.valid() ||
                       waiting.handles.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
                     phase_ = std::move(waiting);
                     return;
                   }
                   // Stays empty when get throws future_error, which is how a dropped sender is
                   // told apart from delivered handles.
                   std::optional<InboundHandles> got;
                   try {
                     got.emplace(waiting.handles.get());
                   } catch (const std::future_error&) {
                     // The sender was dropped without sending.
                   }
                   if (!got) {
                     platform::log::error(kTarget, "inbound setup failed", {{"error", HANDLES_CHANNEL_CLOSED}});
                     const InboundSetupError error = setup_error::HandlesClosed{};
                     // The error is kept in the phase, because the future has been used up and a
                     // later poll_ready could not find the cause again.
                     phase_ = SetupFailed{error};
                     result = platform::err(error);
                     return;
                   }
                   Ready ready;
                   ready.cached_peers =
                       std::make_unique<cached_peer_addr_response::CachedPeerAddrResponse>(got->address_book, clock_);
                   // The download queue can only be built now, as its factory arrives with the
                   // handles; the concurrency limit waited in the phase until this point.
                   ready.block_downloads = got->block_downloads(waiting.full_verify_concurrency_limit);
                   BRELM_ASSERT(ready.block_downloads != nullptr, "the block download factory returned no queue");
                   ready.mempool = std::move(got->mempool);
                   ready.state = std::move(got->state);
                   ready.misbehaviour = std::move(got->misbehaviour);
                   phase_ = std::move(ready);
                 },
                 [&](SetupFailed& failed) {
                   // The error is copied into the result before the phase moves back, so each
                   // later poll returns the same failure.
                   result = platform::err(failed.error);
                   phase_ = std::move(failed);
                 },
                 [&](Ready& ready) {
                   drain_downloads(ready);
                   phase_ = std::move(ready);
                 },
                 [&](Placeholder&) { platform::panic("incomplete previous Inbound initialization"); },
             },
             old);
  if (std::holds_alternative<Placeholder>(phase_)) platform::panic("inbound phase left as the set-up placeholder");
  return result;
}

// Runs until no finished task is left. Collecting a result also frees its queue and IP slots, so
// without regular draining new blocks would soon be turned away as FullQueue or PeerLimit.
void Inbound::drain_downloads(Ready& ready) {
  while (auto finished = ready.block_downloads->try_next_result()) {
    if (auto report = gossiped_block_report(*finished)) {
      // Best-effort: a full or closed channel loses the report.
      (void)ready.misbehaviour.try_send(std::move(*report));
    }
  }
}

// Decides whether transaction relay is still closed. An armed gate opens once, on a signal of
// true, and then stays open. An armed gate with no signal left refuses for good, which covers a
// signal that was never given, one whose sender went away and one that delivered false.
bool Inbound::gate_refuses() {
  if (!tx_gate_armed_) return false;
  if (!tx_gate_signal_) return true;
  auto& signal = *tx_gate_signal_;
  if (!signal.valid() || signal.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    // A future without shared state can never become ready, so it is dropped and later calls take
    // the short path above.
    if (!signal.valid()) tx_gate_signal_.reset();
    return true;
  }
  bool open = false;
  try {
    // get may be called only once and leaves the future invalid, hence the reset below whatever
    // the value was.
    open = signal.get();
  } catch (const std::future_error&) {
    // Sender gone without a signal: the gate stays shut for the life of the service.
  }
  tx_gate_signal_.reset();
  if (!open) return true;
  tx_gate_armed_ = false;
  return false;
}

// Does not advance the phase; only poll_ready does. A failed setup is therefore answered in the
// same way as one still pending.
Answer Inbound::call(NetworkRequest request) {
  const platform::log::Span span = platform::log::info_span(kTarget, "inbound");
  const platform::log::SpanGuard entered = span.enter();
  const bool tx_relay = std::holds_alternative<req::PushTransaction>(request) ||
                        std::holds_alternative<req::AdvertiseTransactionIds>(request);
  // The gate comes before the phase test, so refused transaction traffic gets the same empty
  // answer whether or not setup is done.
  if (tx_relay && gate_refuses()) return nil();
  if (auto* ready = std::get_if<Ready>(&phase_)) return call_ready(*ready, std::move(request));
  if (is_compact(request)) return platform::err(std::string(STILL_STARTING));
  return answer_before_setup(open_state_.get(), request);
}

// Block and header lookups are served from the already open state, if there is one. Everything
// else, and every request when state is null, gets the answer of a node that holds nothing.
Answer answer_before_setup(InboundState* state, const NetworkRequest& request) {
  // A "notfound" for a block the node holds keeps the asker from asking this peer for it again for a minute
  // or more, and a restarted node hears its follower's waiting block requests the moment it connects: the
  // follower would stand still for every block it asked for then.
  if (state != nullptr) {
    if (const auto* r = std::get_if<req::BlocksByHash>(&request)) return answer_blocks_by_hash(*state, *r);
    if (const auto* r = std::get_if<req::FindBlocks>(&request)) return answer_find_blocks(*state, *r);
    if (const auto* r = std::get_if<req::FindHeaders>(&request)) return answer_find_headers(*state, *r);
  }
  return answer_not_held(request);
}

// Data requests get one "missing" item per id, in the order asked: three hashes give three items.
// An empty list gives Nil, as do the kinds that the last handler catches, such as adverts.
Answer answer_not_held(const NetworkRequest& request) {
  // A peer's data request left unanswered holds that peer's connection until its request time-out (20 s);
  // a node that restarts often would then never answer the first requests of a new connection, and a peer
  // that asks it for blocks as soon as it connects would never be answered at all. Saying at once that
  // nothing is held frees the asker to ask again.
  return std::visit(
      Overloaded{
          [](const req::BlocksByHash& r) -> Answer {
            if (r.hashes.empty()) return nil();
            rsp::Blocks answer;
            for (const auto& hash : r.hashes) answer.items.push_back(norla_network::BlockItem::missing(hash));
            return NetworkResponse(std::move(answer));
          },
          [](const req::TransactionsById& r) -> Answer {
            if (r.ids.empty()) return nil();
            rsp::Transactions answer;
            for (const auto& id : r.ids) answer.items.push_back(norla_network::TransactionItem::missing(id));
            return NetworkResponse(std::move(answer));
          },
          [](const req::Peers&) -> Answer { return NetworkResponse(rsp::Peers{}); },
          [](const req::FindBlocks&) -> Answer { return NetworkResponse(rsp::BlockHashes{}); },
          [](const req::FindHeaders&) -> Answer { return NetworkResponse(rsp::BlockHeaders{}); },
          [](const req::MempoolTransactionIds&) -> Answer { return NetworkResponse(rsp::TransactionIds{}); },
          [](const auto&) -> Answer { return nil(); },
      },
      request);
}

// The compact handlers leave their parameter unnamed because they move the whole request onwards,
// including the alternative being visited. The panicking handlers mark kinds that must not reach
// this point from a peer; if the decoding ever lets one through, it surfaces as a broken
// invariant.
Answer Inbound::call_ready(Ready& ready, NetworkRequest request) {
  return std::visit(
      Overloaded{
          [&](req::Peers&) -> Answer {
            // Refreshing comes before reading, so that a list renewed now can already serve this
            // request.
            ready.cached_peers->try_refresh();
            Answer cached = ready.cached_peers->value();
            // No address to give is said with an empty list: a request left unanswered would hold the
            // asking peer's connection until its time-out.
            if (cached.ok() && std::holds_alternative<rsp::Nil>(cached.value())) return NetworkResponse(rsp::Peers{});
            return cached;
          },
          [&](req::Ping&) -> Answer { platform::panic("ping requests are handled internally"); },
          [&](req::BlocksByHash& r) { return answer_blocks_by_hash(*ready.state, r); },
          [&](req::CheckCompactHeader&) { return call_compact(ready, std::move(request)); },
          [&](req::CompactBlockTransactions&) { return call_compact(ready, std::move(request)); },
          [&](req::CheckCompactBlock&) { return call_compact(ready, std::move(request)); },
          [&](req::AdvertiseCompactBlock& r) -> Answer {
            // Any outcome but Queued is an error here, even AlreadyQueued, so the caller learns
            // that this advert started no download. A plain AdvertiseBlock ignores the outcome and
            // always gets Nil.
            if (ready.block_downloads->download_and_verify(r.hash, r.advertiser) != QueueOutcome::Queued)
              return platform::err(std::string(COMPACT_NOT_ADMITTED));
            return nil();
          },
          [&](req::BlockDownload&) -> Answer { platform::panic("peers never send outbound block downloads"); },
          [&](req::TransactionsById& r) { return answer_transactions_by_id(*ready.mempool, r); },
          [&](req::FindBlocks& r) { return answer_find_blocks(*ready.state, r); },
          [&](req::FindHeaders& r) { return answer_find_headers(*ready.state, r); },
          [&](req::PushTransaction& r) { return queue_pushed_transaction(*ready.mempool, std::move(r)); },
          [&](req::AdvertiseTransactionIds& r) { return queue_advertised_transaction_ids(*ready.mempool, r); },
          [&](req::AdvertiseBlock& r) -> Answer {
            (void)ready.block_downloads->download_and_verify(r.hash, r.advertiser);
            return nil();
          },
          [&](req::AdvertiseBlockToAll&) -> Answer {
            platform::panic("should always be decoded as `AdvertiseBlock` request");
          },
          [&](req::MempoolTransactionIds&) { return answer_mempool_transaction_ids(*ready.mempool); },
          [&](req::PollPeerSet&) -> Answer { platform::panic("peers never send peer set poll requests"); },
      },
      request);
}

Answer Inbound::call_compact(Ready& ready, NetworkRequest request) {
  if (!compact_state_) return platform::err(std::string(COMPACT_UNAVAILABLE));
  // The deadline counts from the call: an answer that comes later than it is dropped for the time-out.
  const auto deadline = clock_->now() + COMPACT_DEADLINE;
  Answer answer = compact_answer(ready, std::move(request));
  // Running work is not interrupted. The check comes afterwards and replaces a late answer, even a
  // successful one, with the time-out error.
  if (clock_->now() > deadline) return platform::err(std::string(DEADLINE_ELAPSED));
  return answer;
}

// Runs one compact check while holding a permit, which limits how many run at once. The wait for a
// permit uses the same time budget that call_compact measures, so a request that waited almost
// that long may still do its work and have the answer discarded.
Answer Inbound::compact_answer(Ready& ready, NetworkRequest request) {
  auto permits = compact_permits_;
  // Header checks are cheap to refuse and come first in a relay, so they never queue for a permit.
  const bool acquired = std::holds_alternative<req::CheckCompactHeader>(request)
                            ? permits->try_acquire()
                            : permits->try_acquire_for(COMPACT_DEADLINE);
  // A header check that finds no permit fails at once with NO_PERMITS; the other kinds have waited
  // and report the deadline instead.
  if (!acquired)
    return platform::err(std::string(std::holds_alternative<req::CheckCompactHeader>(request) ? NO_PERMITS : DEADLINE_ELAPSED));
  // Gives the permit back on every way out, including the early returns hidden in BRELM_TRY_VOID.
  // It is created only after a successful acquire, since releasing a permit that was not taken
  // would raise the limit.
  struct Release {
    std::shared_ptr<std::counting_semaphore<COMPACT_PERMITS>> p;
    ~Release() { p->release(); }
  } release{permits};
  auto& context = *compact_state_;

  // The null checks come first because the later steps dereference both the block and its header.
  // The first failing step ends the screening with its error.
  const auto screen_candidate = [&](const std::shared_ptr<const norla_network::CompactBlock>& c) -> platform::Status<ServiceError> {
    if (!c || !c->header) return platform::err(std::string(COMPACT_EMPTY));
    BRELM_TRY_VOID(platform::as_text_error(compact::check_candidate_structure(*c)));
    BRELM_TRY_VOID(context.screen_header(*c));
    BRELM_TRY_VOID(context.check_best_tip_header(*c->header));
    return {};
  };

  if (auto* r = std::get_if<req::CheckCompactHeader>(&request)) {
    BRELM_TRY_VOID(screen_candidate(r->block));
    return nil();
  }
  if (auto* r = std::get_if<req::CompactBlockTransactions>(&request)) {
    BRELM_TRY_VOID(screen_candidate(r->block));
    // With no short ids there is nothing to match, so the mempool is not consulted.
    if (r->block->short_ids.empty()) return NetworkResponse(rsp::CompactBlockTransactions{});
    auto ids = ready.mempool->transaction_ids();
    if (!ids) return platform::err(std::move(ids).error());
    // Matching works on ids alone, so full transactions are fetched only for those the block
    // refers to. Their combined size is checked before they are returned.
    const auto matched = norlad::components::runtime::match_mempool_short_ids(*r->block, std::move(ids).value());
    auto txs = ready.mempool->transactions_by_id(std::vector<UnminedId>(matched.begin(), matched.end()));
    if (!txs) return platform::err(std::move(txs).error());
    BRELM_TRY_VOID(platform::as_text_error(compact::check_candidates_size(txs.value())));
    return NetworkResponse(rsp::CompactBlockTransactions{std::move(txs).value()});
  }
  auto* r = std::get_if<req::CheckCompactBlock>(&request);
  // AdvertiseCompactBlock does not get this far, because call_ready answers it from the download
  // queue.
  if (!r) platform::panic("only compact requests enter compact screening");
  if (!r->block || !r->block->header) return platform::err(std::string(COMPACT_EMPTY));
  // The size is tested before the context's checks, so an oversized body costs no further work. A
  // body of exactly COMPACT_BYTE_LIMIT passes.
  if (r->block->dravo_serialized_size() > compact::COMPACT_BYTE_LIMIT)
    return platform::err(std::string(COMPACT_BODY_TOO_LARGE));
  BRELM_TRY_VOID(context.screen_block(*r->block));
  BRELM_TRY_VOID(context.check_best_tip_block_commitments(*r->block));
  return nil();
}

}  // namespace norlad::components::inbound
