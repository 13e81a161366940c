#pragma once
// The bridge from a typed error to a caller that still reports its errors as text: the error becomes its
// display text (`message()`), so packages move to typed errors one at a time while every text callers see
// stays the same.
//   BRELM_TRY(rights, platform::as_text_error(read_btc_spend_rights(bytes)));
#include <string>
#include <type_traits>
#include <utility>

#include "platform/result.hpp"

namespace platform {

template <class T, class E>
Result<T, std::string> as_text_error(Result<T, E>&& r) {
  if (!r.ok()) return err(std::string(r.error().message()));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(r).value();
}

}  // namespace platform
