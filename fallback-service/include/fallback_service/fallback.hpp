#pragma once
// Joins two services with the same request and response: every request goes to the first (a batch
// service); when its answer is an error, the same request is retried on the second (single-item
// verification), whose answer is final. The first service's errors never reach the caller.
#include <functional>
#include <memory>
#include <utility>

#include "batch_control/error.hpp"
#include "batch_control/future.hpp"
#include "platform/result.hpp"

namespace fallback_service {

using batch_control::BoxedError;
using batch_control::Future;
using batch_control::Promise;

// `First` has poll_ready()/ready()/call(Request) like batch_control::Batch; `Second` is a cloneable
// callable Request -> Future<Result<Response, BoxedError>>.
template <class First, class Second>
class Fallback {
 public:
  using Request = typename First::Item;
  using Answer = typename First::Answer;

  Fallback(First first, Second second) : first_(std::move(first)), second_(std::move(second)) {}

  // The first service's readiness; the second is always ready.
  auto poll_ready() { return first_.poll_ready(); }
  platform::Status<BoxedError> ready() { return first_.ready(); }

  Future<Answer> call(Request request) {
    Request copy = request;
    Future<Answer> first = first_.call(std::move(request));
    auto promise = std::make_shared<Promise<Answer>>(
        [] { return Answer(platform::err(batch_control::text_error("internal error: entered unreachable code"))); });
    Future<Answer> out = promise->future();
    first.then([promise, copy = std::move(copy), second = second_](const Answer& a) mutable {
      if (a.ok()) {
        promise->set(a);
        return;
      }
      Future<Answer> retry = second(std::move(copy));
      retry.then([promise](const Answer& b) { promise->set(b); });
    });
    return out;
  }

  // Readiness then call. A failed batch service still answers through the second service.
  Future<Answer> oneshot(Request request) {
    auto r = ready();
    if (!r.ok()) return Future<Answer>::ready(Answer(platform::err(std::move(r).error())));
    return call(std::move(request));
  }

 private:
  First first_;
  Second second_;
};

}  // namespace fallback_service
