#pragma once
// The plain service interfaces the verifiers call: a request goes in, a future of the answer or of a boxed
// error comes out. The node adapts its state service and mempool to these; tests use in-memory fakes.
// Readiness is folded into the call: a service that cannot become ready answers with an error.
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "norla_chain/block/hash.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_chain/transaction/unmined.hpp"
#include "norla_chain/transparent/transparent.hpp"
#include "norla_consensus/block/mempool_reuse.hpp"
#include "norla_consensus/error/box_error.hpp"
#include "norla_state/request.hpp"
#include "norla_state/response.hpp"
#include "platform/result.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_consensus {

using StateRequest = norla_state::request::Request;
using StateResponse = norla_state::response::Response;
using StateResult = platform::Result<StateResponse, BoxError>;

class StateService {
 public:
  virtual ~StateService() = default;
  [[nodiscard]] virtual std::future<StateResult> call(StateRequest request) = 0;
  // The answer, waited for on the caller's thread: a service that would otherwise hand the wait to a thread of
  // its own, only to wake the caller from there, answers without that hand-off.
  [[nodiscard]] virtual StateResult call_and_wait(StateRequest request) { return call(std::move(request)).get(); }
};
using SharedStateService = std::shared_ptr<StateService>;

// The mempool's verified record of a transaction, and its answer for a block (with the tip each record was
// verified at), as the block verifier may reuse them.
using VerifiedMempoolTransaction = norla_chain::transaction::AcceptedMempoolTx;
using VerifiedTransactionMap = norla_consensus::block::mempool_reuse::MempoolSnapshot;

// What the verifiers ask of the mempool.
class MempoolService {
 public:
  virtual ~MempoolService() = default;
  // The output once a mempool transaction creates it.
  [[nodiscard]] virtual std::future<platform::Result<norla_chain::transparent::Output, BoxError>> unspent_output(
      norla_chain::transparent::OutPoint outpoint) = 0;
  // Asks the mempool to collect finished verifications; the answer is ignored.
  virtual void poll_verified_transactions() = 0;
  struct TxHashHasher {
  std::size_t operator()(const norla_chain::transaction::Hash& h) const noexcept {
    std::size_t v;
    std::memcpy(&v, h.bytes.data(), sizeof v);
    return v;
  }
};

// The mempool's verified records of the given transactions that extend `previous_block`.
  [[nodiscard]] virtual std::future<platform::Result<VerifiedTransactionMap, BoxError>> verified_transactions_for_block(
      std::vector<norla_chain::transaction::Hash> hashes, norla_chain::block::Hash previous_block) = 0;
};
using SharedMempoolService = std::shared_ptr<MempoolService>;

// The error a time-out gives.
struct ElapsedError {
  std::string message() const { return "deadline has elapsed"; }
  std::string debug() const { return "Elapsed(())"; }
};

// Waits at most `timeout` for the answer; none on a time-out (the request is abandoned).
template <class T>
std::optional<T> await_for(std::future<T>& f, std::chrono::nanoseconds timeout) {
  if (!f.valid()) return std::nullopt;
  if (f.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return f.get();
}

// An answer that is already there.
template <class T>
std::future<T> ready_future(T value) {
  std::promise<T> p;
  p.set_value(std::move(value));
  return p.get_future();
}

// A one-shot hand-over of a value from start-up to a verifier that keeps working without it until it
// arrives. The receiver looks without waiting.
template <class T>
class Handover {
 public:
  void send(T value) {
    Pending p;
    {
      platform::MutexLock g(m_);
      if (!closed_) value_ = std::move(value);
      closed_ = true;
      p = take_then();
    }
    cv_.notify_all();
    p.run();
  }
  // The sender gave up without a value.
  void close() {
    Pending p;
    {
      platform::MutexLock g(m_);
      const bool was_closed = std::exchange(closed_, true);
      if (!was_closed) p = take_then();
    }
    cv_.notify_all();
    p.run();
  }
  // Hands the value (none when the sender gave up) to `f` once the sender is done: at once when it already
  // is, else on the sending thread, so nothing has to wait for it. The value is taken, as by `wait_take`.
  void then(std::function<void(std::optional<T>)> f) {
    platform::UniqueMutexLock g(m_);
    if (!closed_) {
      then_ = std::move(f);
      return;
    }
    auto v = std::move(value_);
    value_.reset();
    g.unlock();
    f(std::move(v));
  }
  // Waits until the value arrives or the sender gives up; the value, once.
  std::optional<T> wait_take() {
    platform::UniqueMutexLock g(m_);
    cv_.wait(g, [&]() REQUIRES(m_) { return closed_; });
    auto v = std::move(value_);
    value_.reset();
    return v;
  }
  // The value, once; none while empty or when closed without one.
  std::optional<T> try_take() {
    platform::MutexLock g(m_);
    auto v = std::move(value_);
    value_.reset();
    return v;
  }
  bool closed() const {
    platform::MutexLock g(m_);
    return closed_;
  }
  // Waits at most `timeout` until the value arrived or the sender gave up; true when one of them happened.
  bool wait_closed_for(std::chrono::nanoseconds timeout) {
    platform::UniqueMutexLock g(m_);
    return cv_.wait_for(g, timeout, [&]() REQUIRES(m_) { return closed_; });
  }

 private:
  // A waiting `then` with the value it gets, run outside the lock.
  struct Pending {
    std::function<void(std::optional<T>)> f;
    std::optional<T> v;
    void run() {
      if (f) f(std::move(v));
    }
  };
  Pending take_then() REQUIRES(m_) {
    Pending p;
    if (!then_) return p;
    p.f = std::move(then_);
    then_ = nullptr;
    p.v = std::move(value_);
    value_.reset();
    return p;
  }

  mutable platform::Mutex m_;
  std::condition_variable_any cv_;
  std::optional<T> value_ GUARDED_BY(m_);
  bool closed_ GUARDED_BY(m_) = false;
  std::function<void(std::optional<T>)> then_ GUARDED_BY(m_);
};

}  // namespace norla_consensus
