// The batch service's cost per item: a verifier that does no work, batches of 64 flushed by weight.
#include <benchmark/benchmark.h>

#include <vector>

#include "batch_control/batch.hpp"

namespace {

using batch_control::BoxedError;
using batch_control::Future;
using batch_control::Promise;

// Holds each promise until flush, which answers them all at once. Only the service's worker thread
// calls these methods, so pending_ needs no lock.
class NullVerifier {
 public:
  using Item = int;
  using Response = platform::Unit;
  using Answer = platform::Result<Response, BoxedError>;
  Future<Answer> item(int) {
    auto p = std::make_shared<Promise<Answer>>([] { return Answer(platform::Unit{}); });
    pending_.push_back(p);
    return p->future();
  }
  Future<platform::Status<BoxedError>> flush() {
    for (auto& p : pending_) p->set(platform::Unit{});
    pending_.clear();
    return Future<platform::Status<BoxedError>>::ready(platform::Status<BoxedError>());
  }

 private:
  std::vector<std::shared_ptr<Promise<Answer>>> pending_;
};

void BM_BatchServiceOverheadPerItem(benchmark::State& state) {
  batch_control::Batch<NullVerifier> service(NullVerifier{}, batch_control::BatchSettings{});
  std::vector<Future<NullVerifier::Answer>> answers;
  answers.reserve(64);
  for (auto _ : state) {
    answers.clear();
    // 64 items of weight 1 reach the default weight limit exactly, so the last one triggers the
    // flush. With fewer, a round would wait for the 5 ms idle timer.
    for (int i = 0; i < 64; ++i) answers.push_back(service.oneshot(i));
    for (auto& a : answers) benchmark::DoNotOptimize(a.get().ok());
  }
  state.SetItemsProcessed(state.iterations() * 64);
}
// Part of the work runs on the service's worker thread, which the calling thread's CPU time would
// miss.
BENCHMARK(BM_BatchServiceOverheadPerItem)->UseRealTime();

}  // namespace
