#pragma once
// One read request through a fresh copy of the view's read service, and the response-kind check.
#include <string>
#include <string_view>

#include "kirrow_chain/chain_view.hpp"
#include "kirrow_chain/chain_view_request.hpp"
#include "norla_state/request.hpp"
#include "norla_state/response.hpp"
#include "norla_state/service/read.hpp"
#include "platform/panic.hpp"

namespace kirrow_chain {

struct ViewAccess {
  static ChainResult<norla_state::ReadResponse> request(const ChainView& view, norla_state::ReadRequest request);
};

[[nodiscard]] ChainResult<norla_state::ReadResponse> send_read_request(const ReadStateHandle& handle,
                                                                       norla_state::ReadRequest request);

// A response of another kind than the one asked for breaks the read service's contract.
template <class T>
const T& expect_response(const norla_state::ReadResponse& response, std::string_view request_name) {
  const T* r = response.get_if<T>();
  if (r == nullptr)
    platform::panic("unexpected response to " + std::string(request_name) + ": " + response.debug());
  return *r;
}

inline Hash32 to_hash32(const norla_chain::block::Hash& h) { return h.bytes; }
inline norla_chain::block::Hash to_node_hash(const Hash32& h) { return norla_chain::block::Hash{h}; }

}  // namespace kirrow_chain
