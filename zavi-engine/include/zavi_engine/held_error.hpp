#pragma once
// An error of any kind type behind a shared handle. A kind holds one where the lower error's header is built
// on the kind's own (the private payment's error keeps the fee provider's, whose check of a received payment
// answers the private payment's error in turn), so the kind cannot name the type; `get_if` gives it back.
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace zavi_engine {

class HeldError {
 public:
  HeldError() = default;
  template <class E>
    requires(!std::is_same_v<std::decay_t<E>, HeldError>)
  explicit HeldError(E error) : held_(std::make_shared<const Held<E>>(std::move(error))) {}

  // The error when it is of type E.
  template <class E>
  const E* get_if() const noexcept {
    const auto* held = dynamic_cast<const Held<E>*>(held_.get());
    return held ? &held->error : nullptr;
  }
  std::string message() const { return held_ ? held_->message() : std::string(); }
  std::string debug() const { return held_ ? held_->debug() : std::string(); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual std::string message() const = 0;
    virtual std::string debug() const = 0;
  };
  template <class E>
  struct Held final : Base {
    explicit Held(E e) : error(std::move(e)) {}
    std::string message() const override { return error.message(); }
    std::string debug() const override { return error.debug(); }
    E error;
  };
  std::shared_ptr<const Base> held_;
};

}  // namespace zavi_engine
