#pragma once
// Shared pieces of the chain method bodies: the legacy codes they answer with, error objects, and the
// one-variant reads of the state and the mempool.
#include <string>
#include <string_view>

#include "norla_rpc/methods/chain/services.hpp"
#include "norla_rpc/methods/errors.hpp"
#include "platform/panic.hpp"

namespace norla_rpc::chain::detail {

inline constexpr std::int32_t kMisc = -1;
inline constexpr std::int32_t kInvalidAddressOrKey = -5;
inline constexpr std::int32_t kInvalidParameter = -8;
inline constexpr std::int32_t kDeserialization = -22;
inline constexpr std::int32_t kVerifyRejected = -25;

inline ErrorObject error(std::int32_t code, std::string message) { return ErrorObject{code, std::move(message), std::nullopt}; }

// One read; a service failure becomes code -1 with its text, another answer kind a broken invariant whose
// panic message is `unmatched`.
template <class R>
MethodResult<R> read_as(const ChainServices& s, norla_state::ReadRequest request, std::string_view unmatched) {
  BRELM_TRY(answer, misc_error(s.read(std::move(request))));
  const auto* v = answer.template get_if<R>();
  if (v == nullptr) platform::panic(unmatched);
  return R(*v);
}

template <class R>
MethodResult<R> mempool_as(const ChainServices& s, norla_rpc::node::mempool::MempoolRequest request,
                           std::string_view unmatched) {
  BRELM_TRY(answer, misc_error(s.mempool(std::move(request))));
  auto* v = std::get_if<R>(&answer);
  if (v == nullptr) platform::panic(unmatched);
  return std::move(*v);
}

inline const ScriptAsm& assembly_of(const ChainServices& s, const ScriptAsm& fallback) {
  return s.assembly ? s.assembly : fallback;
}

}  // namespace norla_rpc::chain::detail
