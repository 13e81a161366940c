/*
 * Asks the state service to invalidate a block or to reconsider one, each named by its hash in
 * hex. Both functions parse the hash, send one request through `ask`, which blocks until the
 * answer arrives, and check that the answer is of the matching kind. Failures come back as an
 * `RpcError`, but an answer of the wrong kind panics.
 */
#include "norla_rpc/methods/mining/invalidate.hpp"

#include <exception>
#include <string>

#include "norla_rpc/methods/errors.hpp"
#include "platform/panic.hpp"

namespace norla_rpc {
namespace {

using norla_state::response::Response;

// Text that is not a valid hash gives code -8 with the parser's own message, before the state is
// asked anything.
platform::Result<norla_chain::block::Hash, RpcError> parse_block_hash(std::string_view text) {
  auto hash = norla_chain::block::Hash::from_hex(text);
  if (!hash.ok()) return platform::err(RpcError{-8, hash.error().message()});
  return *hash;
}

platform::Result<Response, RpcError> ask(norla_consensus::StateService& state, norla_state::Request request) {
  try {
    return misc_error<RpcError>(state.call(std::move(request)).get());
  } catch (const platform::Panic&) {
    // This clause must stay first: the next one would turn a panic that derives from
    // `std::exception` into an ordinary error.
    throw;
  } catch (const std::exception& e) {
    // The state dropped the request without an answer.
    return platform::err(RpcError{-1, e.what()});
  }
}

}  // namespace

platform::Status<RpcError> invalidate_block(norla_consensus::StateService& state, std::string_view block_hash) {
  auto hash = parse_block_hash(block_hash);
  if (!hash.ok()) return platform::err(hash.error());
  auto answer = ask(state, norla_state::Request::InvalidateBlock{*hash});
  if (!answer.ok()) return platform::err(answer.error());
  // The pointer is null when the answer is of another kind, so it is tested before the hash is
  // compared.
  const auto* invalidated = answer->get_if<Response::Invalidated>();
  if (invalidated == nullptr || invalidated->hash != *hash)
    platform::panic("assertion `left == right` failed: the state invalidated another block than requested");
  return {};
}

platform::Result<std::vector<norla_chain::block::Hash>, RpcError> reconsider_block(norla_consensus::StateService& state,
                                                                                  std::string_view block_hash) {
  auto hash = parse_block_hash(block_hash);
  if (!hash.ok()) return platform::err(hash.error());
  auto answer = ask(state, norla_state::Request::ReconsiderBlock{*hash});
  if (!answer.ok()) return platform::err(answer.error());
  const auto* reconsidered = answer->get_if<Response::Reconsidered>();
  if (reconsidered == nullptr)
    platform::panic("internal error: entered unreachable code: unmatched response to a reconsider block request");
  return reconsidered->hashes;
}

// Each hash becomes an array of its bytes as numbers, in stored order, not a hex string: bytes 1,
// 255 start as `[1,255`. An empty list gives `[]`.
void write_reconsidered_hashes(JsonWriter& w, const std::vector<norla_chain::block::Hash>& hashes) {
  w.begin_array();
  for (const auto& h : hashes) {
    w.begin_array();
    for (std::uint8_t b : h.bytes) w.uint(b);
    w.end_array();
  }
  w.end_array();
}

}  // namespace norla_rpc
