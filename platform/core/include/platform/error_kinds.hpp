#pragma once
// An error of several kinds: one struct per kind, held in a std::variant, so a kind carries exactly the
// fields it needs and a caller cannot read a field of another kind.
//
// Each kind struct declares
//   static constexpr std::string_view kName = "SeedTooShort";   // the kind's name
//   std::string message() const;                                // the text shown to people
// and, when it has fields worth showing, `std::string debug() const` (for example
// "LengthInvalid { expected: 96, actual: 95 }"); without one its debug form is its name.
// ErrorKinds gives the name, message and debug form of whichever kind it holds.
#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace platform {

namespace detail {
template <class K>
concept HasDebug = requires(const K& k) {
  { k.debug() } -> std::convertible_to<std::string>;
};
}  // namespace detail

template <class... Kinds>
class ErrorKinds {
 public:
  using Variant = std::variant<Kinds...>;

  template <class K>
    requires(std::is_same_v<std::decay_t<K>, Kinds> || ...)
  ErrorKinds(K&& kind) : v_(std::forward<K>(kind)) {}  // NOLINT(google-explicit-constructor): a kind is an error
  // The first kind; only so that an error slot can be default-built (a Status holds one).
  ErrorKinds() = default;

  template <class K>
  bool is() const noexcept {
    return std::holds_alternative<K>(v_);
  }
  template <class K>
  const K* get_if() const noexcept {
    return std::get_if<K>(&v_);
  }
  const Variant& kind() const noexcept { return v_; }

  std::string_view name() const {
    return std::visit([](const auto& k) -> std::string_view { return std::decay_t<decltype(k)>::kName; }, v_);
  }
  std::string message() const {
    return std::visit([](const auto& k) { return std::string(k.message()); }, v_);
  }
  std::string debug() const {
    return std::visit(
        [](const auto& k) {
          if constexpr (detail::HasDebug<std::decay_t<decltype(k)>>)
            return std::string(k.debug());
          else
            return std::string(std::decay_t<decltype(k)>::kName);
        },
        v_);
  }

 private:
  Variant v_;
};

}  // namespace platform
