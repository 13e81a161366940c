#pragma once
// A type-erased, shared error value: what services answer when the caller cannot know the concrete error
// type. It keeps the value itself, so a receiver can recover known types (`downcast`) and otherwise shows
// the value's message and debug form.
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace norla_consensus {

namespace detail {
template <class E>
concept HasMessage = requires(const E& e) {
  { e.message() } -> std::convertible_to<std::string>;
};
template <class E>
concept HasDebug = requires(const E& e) {
  { e.debug() } -> std::convertible_to<std::string>;
};
template <class E>
concept HasDebugString = requires(const E& e) {
  { e.debug_string() } -> std::convertible_to<std::string>;
};
}  // namespace detail

class BoxError {
 public:
  // A plain text error (debug form: the text in quotes).
  static BoxError text(std::string message);

  template <class E>
    requires detail::HasMessage<E>
  static BoxError from(E e) {
    BoxError b;
    b.p_ = std::make_shared<const Model<std::decay_t<E>>>(std::move(e));
    return b;
  }

  // The wrapped value when it is of type E.
  template <class E>
  const E* downcast() const noexcept {
    if (!p_ || p_->type() != typeid(E)) return nullptr;
    return &static_cast<const Model<E>*>(p_.get())->value;
  }
  template <class E>
  bool is() const noexcept {
    return downcast<E>() != nullptr;
  }

  std::string message() const { return p_ ? p_->message() : std::string(); }
  std::string debug() const { return p_ ? p_->debug() : std::string("\"\""); }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual const std::type_info& type() const noexcept = 0;
    virtual std::string message() const = 0;
    virtual std::string debug() const = 0;
  };
  template <class E>
  struct Model final : Concept {
    explicit Model(E v) : value(std::move(v)) {}
    const std::type_info& type() const noexcept override { return typeid(E); }
    std::string message() const override { return value.message(); }
    std::string debug() const override {
      if constexpr (detail::HasDebug<E>) {
        return value.debug();
      } else if constexpr (detail::HasDebugString<E>) {
        return value.debug_string();
      } else {
        return "\"" + value.message() + "\"";
      }
    }
    E value;
  };
  std::shared_ptr<const Concept> p_;
};

// The text error carried by BoxError::text.
struct TextError {
  std::string text;
  std::string message() const { return text; }
  std::string debug() const;
};

inline BoxError BoxError::text(std::string message) { return from(TextError{std::move(message)}); }

// A service answered with a value of the wrong kind, or a broken invariant of a service contract.
[[noreturn]] void unreachable(const std::string& what);

}  // namespace norla_consensus
