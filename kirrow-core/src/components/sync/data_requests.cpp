#include "kirrow_core/sync/data_requests.hpp"

#include <algorithm>

#include "platform/log.hpp"

namespace kirrow_core::sync {
namespace {

constexpr std::string_view kDataRequestsTarget = "kirrow_core::components::sync";

bool all_zero(const Hash32& h) {
  for (auto b : h)
    if (b != 0) return false;
  return true;
}

// Outcome of serving one entry: go on with the next one, or end the task.
using Served = SyncResult<platform::Unit>;

// Unspent outputs written in one store transaction. A wallet paid by every block asks again after each
// new block about every output it holds; one write lock and commit apiece kept the scan and the RPC
// readers waiting on the wallet's lock behind thousands of them.
constexpr std::size_t kUnspentBatch = 256;

class Pass {
 public:
  Pass(DataRequestView& view, DataRequestStore& store, std::optional<std::uint32_t> divergence)
      : view_(view), store_(store), divergence_(divergence) {}

  // Writes the unspent outputs not yet written. Called before every other write of the pass, so the
  // store still receives the answers in the order of the entries, and once the pass ends or stops.
  Served flush() {
    if (unspent_.empty()) return platform::Unit{};
    auto w = store_.write_outputs_unspent(unspent_, checked_);
    unspent_.clear();
    if (!w) return platform::err(SyncError::of_store(w.error()));
    return platform::Unit{};
  }

  Served serve(const DataRequestItem& r) {
    switch (r.kind) {
      case DataRequestItem::Kind::AddressHistory: return platform::Unit{};
      case DataRequestItem::Kind::TxStatus: return status(r.txid);
      case DataRequestItem::Kind::TxEnhancement: return enhance(r.txid);
      case DataRequestItem::Kind::OutputSpend: return spend(r.outpoint);
    }
    return platform::Unit{};
  }

 private:
  // A height the wallet's consensus rules may not cover: nothing found there is stored.
  bool beyond_divergence(std::optional<std::uint32_t> height) const {
    return divergence_ && height && *height >= *divergence_;
  }

  // Only the best chain and the mempool hold what the node may still mine: a transaction known only from
  // a block of a branch the node left is reported as not found, like one it never saw, so the wallet stops
  // counting it.
  ChainRes<TxChainStatus> locate(const Hash32& txid) {
    auto mined = view_.best_chain_height(txid);
    if (!mined) return platform::err(mined.error());
    if (*mined) return TxChainStatus{TxChainStatus::Kind::Mined, **mined};
    auto ids = view_.mempool_ids();
    if (!ids) return platform::err(ids.error());
    const std::string shown = display_hash(txid);
    for (const auto& id : *ids)
      if (id == shown) return TxChainStatus{TxChainStatus::Kind::NotInBestChain, 0};
    return TxChainStatus{TxChainStatus::Kind::NotFound, 0};
  }

  Served status(const Hash32& txid) {
    if (all_zero(txid)) return platform::Unit{};
    platform::log::info(kDataRequestsTarget, "Getting status of " + display_hash(txid));
    auto s = locate(txid);
    if (!s) {
      if (s.error().kind == ChainError::Kind::InvalidData) return platform::err(SyncError::of_chain(s.error()));
      platform::log::warn(kDataRequestsTarget, "Failed to get status of " + display_hash(txid) + " (will retry): " +
                                       s.error().message());
      return platform::Unit{};
    }
    if (s->kind == TxChainStatus::Kind::Mined && beyond_divergence(s->height)) return platform::Unit{};
    BRELM_TRY_VOID(flush());
    auto w = store_.write_tx_status(txid, *s);
    if (!w) return platform::err(SyncError::of_store(w.error()));
    return platform::Unit{};
  }

  Served store_fetched(const FetchedTx& tx) {
    if (beyond_divergence(tx.mined_height)) {
      platform::log::debug(kDataRequestsTarget, "Leaving " + display_hash(tx.txid) + " mined at " +
                                        std::to_string(*tx.mined_height) + ", at or above the consensus divergence");
      return platform::Unit{};
    }
    BRELM_TRY_VOID(flush());
    auto stored = store_.decrypt_and_store_tx(tx);
    if (!stored) return platform::err(SyncError::of_store(stored.error()));
    return platform::Unit{};
  }

  Served enhance(const Hash32& txid) {
    if (all_zero(txid)) return platform::Unit{};
    platform::log::info(kDataRequestsTarget, "Enhancing " + display_hash(txid));
    auto fetched = view_.fetch_transaction(txid);
    if (!fetched) {
      if (fetched.error().kind == ChainError::Kind::InvalidData)
        return platform::err(SyncError::of_chain(fetched.error()));
      platform::log::warn(kDataRequestsTarget, "Failed to enhance " + display_hash(txid) + " (will retry): " +
                                       fetched.error().message());
      return platform::Unit{};
    }
    if (!*fetched) {
      BRELM_TRY_VOID(flush());
      auto w = store_.write_tx_status(txid, TxChainStatus{TxChainStatus::Kind::NotFound, 0});
      if (!w) return platform::err(SyncError::of_store(w.error()));
      return platform::Unit{};
    }
    return store_fetched(**fetched);
  }

  Served spend(const OutPointRef& o) {
    const std::string shown = outpoint_debug(o);
    auto warn = [&](const ChainError& e) {
      platform::log::warn(kDataRequestsTarget, "Failed to service spend query for " + shown + ": " + e.message());
    };
    auto unspent = view_.unspent_in_best_chain(o);
    if (!unspent) {
      warn(unspent.error());
      return platform::Unit{};
    }
    if (*unspent) {
      // Unspent at the tip means unspent at every height below it, so a check height below the
      // divergence is as true and stays within what this wallet interprets.
      std::uint32_t checked = view_.tip_height();
      if (divergence_) {
        if (*divergence_ == 0) return platform::Unit{};
        checked = std::min(checked, *divergence_ - 1);
      }
      checked_ = checked;
      unspent_.push_back(o);
      if (unspent_.size() >= kUnspentBatch) return flush();
      return platform::Unit{};
    }
    auto spender = view_.spending_transaction(o);
    if (!spender) {
      warn(spender.error());
      return platform::Unit{};
    }
    if (!*spender) {
      platform::log::debug(kDataRequestsTarget, "Spend of " + shown + " not yet resolvable; will retry");
      return platform::Unit{};
    }
    platform::log::info(kDataRequestsTarget, "Recovering spend of " + shown + " by " + display_hash(**spender));
    auto fetched = view_.fetch_transaction(**spender);
    if (!fetched) {
      // A node that times out or restarts is no reason to stop the wallet: the query stays queued.
      if (fetched.error().kind == ChainError::Kind::InvalidData)
        return platform::err(SyncError::of_chain(fetched.error()));
      warn(fetched.error());
      return platform::Unit{};
    }
    if (!*fetched) return platform::Unit{};
    return store_fetched(**fetched);
  }

  DataRequestView& view_;
  DataRequestStore& store_;
  std::optional<std::uint32_t> divergence_;
  // The outputs found unspent and not yet written, all checked as of `checked_` (one height a pass).
  std::vector<OutPointRef> unspent_;
  std::uint32_t checked_ = 0;
};

}  // namespace

std::string outpoint_debug(const OutPointRef& o) {
  return "OutPoint { hash: " + display_hash(o.txid) + ", n: " + std::to_string(o.index) + " }";
}

SyncResult<TaskEnd> data_requests(DataRequestChain& chain, DataRequestStore& store, SyncShared& shared,
                                  std::optional<std::uint32_t> divergence_height, const std::stop_token& stop,
                                  const TaskOptions& options) {
  const platform::log::Span span = platform::log::info_span(kDataRequestsTarget, "data_requests");
  const platform::log::SpanGuard entered = span.enter();
  const platform::Clock& clock = *options.clock;
  RetryBackoff backoff;
  WarnLimiter limiter;
  for (;;) {
    if (!shared.data_notify.wait(stop)) return TaskEnd{};
    std::unique_ptr<DataRequestView> view;
    // A node that is restarting or a view gone stale is retried; only invalid data ends the task.
    for (;;) {
      auto pinned = chain.pin();
      if (pinned) {
        view = std::move(*pinned);
        backoff.reset();
        break;
      }
      if (pinned.error().kind == ChainError::Kind::InvalidData)
        return platform::err(SyncError::of_chain(pinned.error()));
      const SyncError e = SyncError::of_chain(pinned.error());
      if (limiter.should_warn(e.cause(), clock.now()))
        platform::log::warn(kDataRequestsTarget, "Data requests could not pin a chain view; retrying: " + e.message());
      if (!clock.sleep_for(backoff.next(), stop)) return TaskEnd{};
    }
    auto requests = store.data_requests();
    if (!requests) return platform::err(SyncError::of_store(requests.error()));
    if (requests->empty()) {
      platform::log::debug(kDataRequestsTarget, "No transaction data requests, waiting for new work.");
    } else {
      platform::log::info(kDataRequestsTarget,
                          std::to_string(requests->size()) + " transaction data requests to service");
      Pass pass(*view, store, divergence_height);
      for (const auto& r : *requests) {
        if (stop.stop_requested()) {
          if (auto f = pass.flush(); !f) return platform::err(f.error());
          return TaskEnd{};
        }
        auto served = pass.serve(r);
        if (!served) {
          // What the pass found before the failure is still stored, as when each answer was written at once.
          (void)pass.flush();
          return platform::err(served.error());
        }
      }
      if (auto f = pass.flush(); !f) return platform::err(f.error());
    }
    if (options.on_pass) options.on_pass(BlockRef{{}, view->tip_height()});
  }
}

}  // namespace kirrow_core::sync
