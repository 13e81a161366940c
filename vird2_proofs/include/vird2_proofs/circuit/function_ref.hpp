#pragma once
// A non-owning reference to a callable: the region and table callbacks live on the caller's stack for
// exactly one call, so nothing is allocated to pass them.
#include <memory>
#include <type_traits>
#include <utility>

namespace vird2_proofs {

template <class Sig>
class FnRef;

template <class R, class... A>
class FnRef<R(A...)> {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FnRef> &&
                                              std::is_invocable_r_v<R, F&, A...>>>
  FnRef(F&& f) noexcept  // NOLINT: implicit from any matching callable
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, A... a) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...);
        }) {}

  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

}  // namespace vird2_proofs
