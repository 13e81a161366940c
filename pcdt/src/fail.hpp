#pragma once
// Returning a role's typed error (not installed).
#include <utility>

#include "platform/result.hpp"

namespace pcdt::detail {

template <class E>
platform::Err<E> fail(E e) {
  return platform::err(std::move(e));
}

}  // namespace pcdt::detail
