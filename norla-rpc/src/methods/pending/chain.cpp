// Placeholders of the block, transaction and mempool methods until their bodies land.
#include "norla_rpc/methods/node_rpc.hpp"

namespace norla_rpc {

// These methods leave their arguments unread and reply before they return. A body put in their
// place may reply later, but must do so on each path, failures included, because
// MethodTable::call_blocking waits for it.
void NodeRpc::get_block(std::string, std::optional<std::uint8_t>, Reply reply) { reply(method_not_built()); }
void NodeRpc::get_block_header(std::string, std::optional<bool>, Reply reply) { reply(method_not_built()); }
void NodeRpc::get_block_hash(std::int32_t, Reply reply) { reply(method_not_built()); }
void NodeRpc::send_raw_transaction(std::string, std::optional<bool>, Reply reply) { reply(method_not_built()); }
// Verbosity and block hash are nullopt when the request omits them or gives null.
void NodeRpc::get_raw_transaction(std::string, std::optional<std::uint8_t>, std::optional<std::string>, Reply reply) {
  reply(method_not_built());
}
void NodeRpc::get_mempool_info(Reply reply) { reply(method_not_built()); }
void NodeRpc::get_raw_mempool(std::optional<bool>, Reply reply) { reply(method_not_built()); }
void NodeRpc::get_tx_out(std::string, std::uint32_t, std::optional<bool>, Reply reply) { reply(method_not_built()); }

}  // namespace norla_rpc
