/*
 * Items of one batch wait on a shared outcome promise, which `flush` settles after putting a new
 * one in place for the next batch. The future returned by `flush` is separate from that outcome,
 * so items can succeed while their flush fails or stays open. The test and the verifier share one
 * record, which steers flushes and shows what was seen.
 */
#pragma once
// A batch verifier for tests: an item is valid when its value is not negative; a batch succeeds when all
// its items are valid. Flushes can be held open to model batches still running.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "batch_control/batch.hpp"

namespace batch_control::testing {

struct FakeItem {
  int value = 0;
  std::size_t weight = 1;
  std::size_t request_weight() const { return weight; }
};

struct FakeRecord {
  std::mutex mu;
  std::vector<std::vector<int>> flushed;  // the values of each flushed batch
  std::size_t items_seen = 0;
  // Holds back only the flush's own future; the items are answered at once.
  bool hold_flushes = false;
  bool fail_flushes = false;
  std::vector<std::shared_ptr<Promise<platform::Status<BoxedError>>>> held;

  std::size_t flush_count() {
    std::lock_guard l(mu);
    return flushed.size();
  }
  void release_held() {
    std::vector<std::shared_ptr<Promise<platform::Status<BoxedError>>>> h;
    {
      std::lock_guard l(mu);
      // Taken out first, because setting a promise runs its continuations on this thread, and they
      // may need `mu`.
      h.swap(held);
    }
    for (auto& p : h) p->set(platform::Status<BoxedError>());
  }
};

class FakeVerifier {
 public:
  using Item = FakeItem;
  using Response = platform::Unit;
  using Outcome = platform::Status<BoxedError>;
  static constexpr const char* kind = "batch_control::testing::FakeVerifier";

  explicit FakeVerifier(std::shared_ptr<FakeRecord> rec) : rec_(std::move(rec)) { fresh(); }

  Future<platform::Result<Response, BoxedError>> item(Item it) {
    {
      std::lock_guard l(rec_->mu);
      ++rec_->items_seen;
    }
    current_.push_back(it.value);
    Promise<platform::Result<Response, BoxedError>> p(
        [] { return platform::Result<Response, BoxedError>(platform::err(text_error("dropped"))); });
    auto out = p.future();
    auto shared = std::make_shared<decltype(p)>(std::move(p));
    // Runs when `flush` publishes the outcome. If the verifier goes without a flush, the promise
    // publishes an empty optional and the item fails with "no outcome".
    outcome_.future().then([shared](const std::optional<Outcome>& o) {
      if (o && o->ok()) {
        shared->set(platform::Unit{});
      } else {
        shared->set(platform::err(o ? o->error() : text_error("no outcome")));
      }
    });
    return out;
  }

  Future<platform::Status<BoxedError>> flush() {
    std::vector<int> values;
    values.swap(current_);
    bool valid = true;
    // One negative value fails the whole batch: 1 and -1 together fail both items. An empty batch
    // is valid.
    for (int v : values) valid = valid && v >= 0;
    auto old = std::make_shared<Promise<std::optional<Outcome>>>(std::move(outcome_));
    fresh();
    {
      std::lock_guard l(rec_->mu);
      rec_->flushed.push_back(values);  // recorded before the items learn their outcome
    }
    // Published without holding the record's lock, and before the failure switch is read, so that
    // switch cannot change what items learn.
    old->set(valid ? Outcome() : Outcome(platform::err(text_error("invalid item in batch"))));
    std::lock_guard l(rec_->mu);
    // Checked first, so a failing flush is never held.
    if (rec_->fail_flushes) return Future<Outcome>::ready(Outcome(platform::err(text_error("verifier broke"))));
    if (rec_->hold_flushes) {
      // A held flush dropped without release counts as a success.
      auto p = std::make_shared<Promise<Outcome>>([] { return Outcome(); });
      rec_->held.push_back(p);
      return p->future();
    }
    return Future<Outcome>::ready(Outcome());
  }

 private:
  void fresh() { outcome_ = Promise<std::optional<Outcome>>([] { return std::optional<Outcome>(); }); }
  std::shared_ptr<FakeRecord> rec_;
  std::vector<int> current_;
  Promise<std::optional<Outcome>> outcome_{[] { return std::optional<Outcome>(); }};
};

}  // namespace batch_control::testing
