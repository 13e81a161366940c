// Placeholders of the mining, generation and invalidation methods until their bodies land.
#include "norla_rpc/methods/node_rpc.hpp"

namespace norla_rpc {

// Parameters are decoded before any of these runs: `generate` with `[]` is answered with an
// invalid params error, and only a call such as `[3]` gets the outcome of method_not_built.
void NodeRpc::get_block_template(std::optional<GetBlockTemplateParameters>, Reply reply) { reply(method_not_built()); }
void NodeRpc::submit_block(HexData, std::optional<SubmitBlockParameters>, Reply reply) { reply(method_not_built()); }
void NodeRpc::get_mining_info(Reply reply) { reply(method_not_built()); }
// Either number is nullopt when omitted or null. The decoder fills in no default and lets negative
// numbers through, so both cases are for the body to settle.
void NodeRpc::get_network_sol_ps(std::optional<std::int32_t>, std::optional<std::int32_t>, Reply reply) {
  reply(method_not_built());
}
void NodeRpc::get_network_hash_ps(std::optional<std::int32_t>, std::optional<std::int32_t>, Reply reply) {
  reply(method_not_built());
}
void NodeRpc::get_block_subsidy(std::optional<std::uint32_t>, Reply reply) { reply(method_not_built()); }
void NodeRpc::invalidate_block(std::string, Reply reply) { reply(method_not_built()); }
void NodeRpc::reconsider_block(std::string, Reply reply) { reply(method_not_built()); }
void NodeRpc::generate(std::uint32_t, Reply reply) { reply(method_not_built()); }
void NodeRpc::generate_to_address(std::uint32_t, std::string, Reply reply) { reply(method_not_built()); }

}  // namespace norla_rpc
