#pragma once
// Boxed errors: a type-erased, shared error value with its text and debug forms, as it travels through the
// batch and fallback services. Callers recover the concrete type with `downcast`.
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace batch_control {

class Error {
 public:
  virtual ~Error() = default;
  // Display form.
  virtual std::string message() const = 0;
  // Debug form.
  virtual std::string debug() const = 0;
  // The cause in the error chain, if any.
  virtual std::shared_ptr<const Error> source() const { return nullptr; }
};

using BoxedError = std::shared_ptr<const Error>;

namespace detail {
template <class E>
std::string message_of(const E& e) {
  if constexpr (requires { e.message(); }) {
    return std::string(e.message());
  } else if constexpr (requires { to_string(e); }) {
    return std::string(to_string(e));
  } else if constexpr (std::is_convertible_v<const E&, std::string>) {
    return std::string(e);
  } else {
    static_assert(sizeof(E) == 0, "a boxed error needs message() or to_string()");
  }
}
template <class E>
std::string debug_of(const E& e) {
  if constexpr (requires { e.debug(); }) {
    return std::string(e.debug());
  } else if constexpr (requires { debug_string(e); }) {
    return std::string(debug_string(e));
  } else {
    return message_of(e);
  }
}
}  // namespace detail

// Any value with a text form, boxed.
template <class E>
class Boxed final : public Error {
 public:
  explicit Boxed(E value) : value_(std::move(value)) {}
  const E& value() const noexcept { return value_; }
  std::string message() const override { return detail::message_of(value_); }
  std::string debug() const override { return detail::debug_of(value_); }

 private:
  E value_;
};

template <class E>
BoxedError box(E value) {
  return std::make_shared<const Boxed<std::decay_t<E>>>(std::move(value));
}

// The boxed value when it is an E, else null.
template <class E>
const E* downcast(const BoxedError& e) {
  if (e == nullptr) return nullptr;
  if (auto* b = dynamic_cast<const Boxed<E>*>(e.get())) return &b->value();
  if constexpr (std::is_base_of_v<Error, E>) {
    return dynamic_cast<const E*>(e.get());
  } else {
    return nullptr;
  }
}

// A plain text error (the framework's own failures and foreign texts).
class TextError final : public Error {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  std::string message() const override { return text_; }
  std::string debug() const override;

 private:
  std::string text_;
};
BoxedError text_error(std::string text);

// The worker's permanent failure; clones share the inner error.
class ServiceError final : public Error {
 public:
  explicit ServiceError(BoxedError inner) : inner_(std::move(inner)) {}
  const BoxedError& inner() const noexcept { return inner_; }
  // "batching service failed: {inner}"
  std::string message() const override;
  // ServiceError { inner: ... }
  std::string debug() const override;
  std::shared_ptr<const Error> source() const override { return inner_; }

 private:
  BoxedError inner_;
};

// The worker went away without a recorded failure.
class Closed final : public Error {
 public:
  std::string message() const override { return "batch worker closed unexpectedly"; }
  std::string debug() const override { return "Closed"; }
};

}  // namespace batch_control
