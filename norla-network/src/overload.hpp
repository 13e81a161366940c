#pragma once

namespace norla_network {

// Combines lambdas into one visitor for std::visit.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace norla_network
