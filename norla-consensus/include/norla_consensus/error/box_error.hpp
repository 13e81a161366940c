#pragma once
// A type-erased, shared error value: what services answer when the caller cannot know the concrete error
// type. It is a value wrapper over the batch layer's boxed error, so an error boxed on either side can be
// recovered (`downcast`) on the other; otherwise it shows the value's message and debug form.
#include <memory>
#include <string>
#include <utility>

#include "batch_control/error.hpp"

namespace norla_consensus {

class BoxError {
 public:
  BoxError() : p_(batch_control::text_error(std::string())) {}
  BoxError(batch_control::BoxedError boxed) : p_(boxed ? std::move(boxed) : batch_control::text_error({})) {}  // NOLINT

  // A plain text error (debug form: the text in quotes).
  static BoxError text(std::string message) { return BoxError(batch_control::text_error(std::move(message))); }
  template <class E>
  static BoxError from(E e) {
    return BoxError(batch_control::box(std::move(e)));
  }

  // The wrapped value when it is of type E.
  template <class E>
  const E* downcast() const noexcept {
    return batch_control::downcast<E>(p_);
  }
  template <class E>
  bool is() const noexcept {
    return downcast<E>() != nullptr;
  }

  std::string message() const { return p_->message(); }
  std::string debug() const { return p_->debug(); }
  const batch_control::BoxedError& boxed() const noexcept { return p_; }

 private:
  batch_control::BoxedError p_;
};

using batch_control::TextError;

// A service answered with a value of the wrong kind, or a broken invariant of a service contract.
[[noreturn]] void unreachable(const std::string& what);

}  // namespace norla_consensus
