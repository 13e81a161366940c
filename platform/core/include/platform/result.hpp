/*
 * Carries success or failure through return values, so a caller has to look before it uses the
 * outcome. A function returns either a plain value or `err(...)`, and both convert implicitly to
 * its Result. The caller tests ok() first, because taking the side that is not held panics. The
 * TRY macros do that test and pass the error outward, where the enclosing function's own Result
 * type is built from it.
 */
#pragma once
// Errors as values: a Result<T, E> holds either a T or an E. The toolchain has no std::expected.
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/panic.hpp"

namespace platform {

// Marks a value as the error side, so the choice never rests on its type: in a function returning
// Result<int, int>, `return 5` is a success and `return err(5)` a failure.
template <class E>
struct Err {
  E error;
};

template <class E>
Err<std::decay_t<E>> err(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}

struct Unit {
  friend bool operator==(Unit, Unit) { return true; }
};

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  // The is_same test keeps this template from taking a non-const Result lvalue, which it would
  // otherwise match better than the copy constructor.
  template <class U = T,
            class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                     !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class F>
  Result(Err<F> e) : v_(std::in_place_index<1>, std::move(e.error)) {}

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & {
    if (!ok()) panic("called value() on an error Result");
    return std::get<0>(v_);
  }
  const T& value() const& {
    if (!ok()) panic("called value() on an error Result");
    return std::get<0>(v_);
  }
  // The reference points into this Result, so it must not outlive it. Moving the value out leaves
  // the index alone: ok() stays true over a moved-from T.
  T&& value() && {
    if (!ok()) panic("called value() on an error Result");
    return std::get<0>(std::move(v_));
  }
  const E& error() const& {
    if (ok()) panic("called error() on an ok Result");
    return std::get<1>(v_);
  }
  E&& error() && {
    if (ok()) panic("called error() on an ok Result");
    return std::get<1>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // Copies the held value; the caller's fallback expression is evaluated even when it is not
  // needed.
  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
  }

  // Wraps the error as it passes outward.
  template <class F>
  Result<T, std::invoke_result_t<F, const E&>> map_error(F&& f) && {
    // A success is moved across untouched and `f` is not called.
    if (ok()) return std::get<0>(std::move(v_));
    return err(f(std::get<1>(v_)));
  }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class F>
  Result(Err<F> e) : e_(std::move(e.error)), ok_(false) {}

  bool ok() const noexcept { return ok_; }
  explicit operator bool() const noexcept { return ok_; }
  void value() const {
    if (!ok_) panic("called value() on an error Result");
  }
  const E& error() const& {
    if (ok_) panic("called error() on an ok Result");
    return e_;
  }
  E&& error() && {
    if (ok_) panic("called error() on an ok Result");
    return std::move(e_);
  }

 private:
  // Exists on success too, so E must be default-constructible here, unlike in the primary
  // template.
  E e_{};
  bool ok_ = true;
};

template <class E>
using Status = Result<void, E>;

}  // namespace platform

// Early return of the error of a Result expression.
#define BRELM_TRY_VOID(expr)                                  \
  do {                                                        \
    auto&& brelm_try_r_ = (expr);                             \
    if (!brelm_try_r_.ok())                                   \
      return ::platform::err(std::move(brelm_try_r_).error()); \
  } while (0)

// Two steps, so that __LINE__ expands to its number before ## pastes it. The name is unique per
// line: two BRELM_TRY in one scope need separate lines.
#define BRELM_TRY_CAT2_(a, b) a##b
#define BRELM_TRY_CAT_(a, b) BRELM_TRY_CAT2_(a, b)
// Declares `var` as the value of a Result expression, or returns its error.
#define BRELM_TRY(var, expr)                                                            \
  auto BRELM_TRY_CAT_(brelm_try_v_, __LINE__) = (expr);                                 \
  if (!BRELM_TRY_CAT_(brelm_try_v_, __LINE__).ok())                                     \
    return ::platform::err(std::move(BRELM_TRY_CAT_(brelm_try_v_, __LINE__)).error()); \
  auto var = std::move(BRELM_TRY_CAT_(brelm_try_v_, __LINE__)).value()
