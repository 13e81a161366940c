// Placeholders of the zAVI, address index, tree and address methods until their bodies land.
#include "norla_rpc/methods/node_rpc.hpp"

namespace norla_rpc {

// The request types arrive by value and belong to the method, so a body may move them, together
// with the reply, into work that outlasts this call.
void NodeRpc::get_zavi_state(GetZaviStateRequest, Reply reply) { reply(method_not_built()); }
void NodeRpc::get_zavi_address_balance(GetZaviAddressBalanceRequest, Reply reply) { reply(method_not_built()); }
void NodeRpc::get_address_wallet_summary(std::string, Reply reply) { reply(method_not_built()); }
void NodeRpc::get_address_balance(GetAddressBalanceRequest, Reply reply) { reply(method_not_built()); }
void NodeRpc::get_address_tx_ids(GetAddressTxIdsRequest, Reply reply) { reply(method_not_built()); }
void NodeRpc::get_address_utxos(GetAddressUtxosRequest, Reply reply) { reply(method_not_built()); }
void NodeRpc::z_get_treestate(std::string, Reply reply) { reply(method_not_built()); }
// The start index is within 0 to 65535, as decoding refuses more; the limit is nullopt when
// omitted or null.
void NodeRpc::z_get_subtrees_by_index(std::string, std::uint16_t, std::optional<std::uint16_t>, Reply reply) {
  reply(method_not_built());
}
// The decoder checks only that the address is a JSON string, so an empty or malformed one reaches
// these methods.
void NodeRpc::validate_address(std::string, Reply reply) { reply(method_not_built()); }
void NodeRpc::z_validate_address(std::string, Reply reply) { reply(method_not_built()); }
void NodeRpc::z_convert_tex(std::string, Reply reply) { reply(method_not_built()); }
void NodeRpc::z_list_unified_receivers(std::string, Reply reply) { reply(method_not_built()); }

}  // namespace norla_rpc
